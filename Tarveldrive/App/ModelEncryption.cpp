#include "Tarveldrive/App/ModelEncryption.h"

#include "Tarveldrive/Model/App/CoreCloudAccount.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"

namespace tarvel::app {

ModelEncryption::ModelEncryption(AppModel& model) : model_(model), choice_(EncryptionChoice::partsFor(model)) {}

Task<EncryptionState> ModelEncryption::readState(std::shared_ptr<Cloud> cloud) {
    // The cloud's encryption as its own keys read it, on background.
    Background& background = model_.background();
    std::shared_ptr<CloudAccount> account = cloud->account();
    auto* core = dynamic_cast<CoreCloudAccount*>(account.get());
    if (!core || !core->bootstrap()) throw std::runtime_error("this cloud isn't set up on this computer yet");
    std::stop_token stop = background.stopping();
    auto work = [account, core, stop] { return core->bootstrap()->encryptionState(stop); };
    co_return co_await background.run(work);
}

Task<EncryptionState> ModelEncryption::settleEncryption(std::shared_ptr<Cloud> cloud) {
    // Queued behind the other key work: the cloud takes a decided cloud's choice.
    co_return co_await choice_.followEncryption(std::move(cloud), EncryptionState::notSetUp);
}

std::string ModelEncryption::readable(std::exception_ptr error) { return tarvel::app::readable(error); }

bool ModelEncryption::shouldMount() {
    return !model_.connectedClouds().empty() && !model_.driveMounted() && !model_.updaterInstalling() && !model_.driveLeftOff() &&
           model_.readyToMount();
}

void ModelEncryption::startMount() { start(model_.mountIfReady()); }

}  // namespace tarvel::app
