// The application's encryption summary over its running model: the clouds and their
// settled choices come from the model, each cloud's state from its own keys in the
// core (read on background), an undecided cloud settles by following a decided one
// (through the model's key work), failures read as the connect screens word them,
// and a refresh that leaves the drive ready to mount mounts it.
// Main queue only. REQUIRES: the model and the mount outlive the summary and every
// refresh it runs.
#pragma once

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Onboarding/EncryptionChoice.h"
#include "Tarveldrive/Model/Settings/EncryptionStatus.h"

#include <memory>

namespace tarvel::app {

class ModelEncryption final : public EncryptionChecks {
public:
    explicit ModelEncryption(AppModel& model);

    EncryptionStatus& status() { return status_; }

    std::vector<std::shared_ptr<Cloud>> clouds() override { return model_.clouds.get(); }
    std::shared_ptr<Cloud> defaultConnectedCloud() override { return model_.defaultConnectedCloud(); }
    bool connectRunning() override { return !model_.connecting.get().empty(); }
    Task<EncryptionState> readState(std::shared_ptr<Cloud> cloud) override;
    bool settled(const Cloud& cloud) override { return cloud.encryptionSettled(model_.defaults()); }
    Task<EncryptionState> settleEncryption(std::shared_ptr<Cloud> cloud) override;
    std::string readable(std::exception_ptr error) override;
    bool shouldMount() override;
    void startMount() override;

private:
    AppModel& model_;
    EncryptionChoice choice_;
    EncryptionStatus status_{*this};
};

}  // namespace tarvel::app
