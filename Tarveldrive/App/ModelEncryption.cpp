#include "Tarveldrive/App/ModelEncryption.h"

#include "Tarveldrive/Model/App/CoreCloudAccount.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"

namespace tarvel::app {

namespace {

// The cloud's encryption as its own keys read it, on background.
Task<EncryptionState> readState(Background& background, std::shared_ptr<Cloud> cloud) {
    std::shared_ptr<CloudAccount> account = cloud->account();
    auto* core = dynamic_cast<CoreCloudAccount*>(account.get());
    if (!core || !core->bootstrap()) throw std::runtime_error("this cloud isn't set up on this computer yet");
    std::stop_token stop = background.stopping();
    auto work = [account, core, stop] { return core->bootstrap()->encryptionState(stop); };
    co_return co_await background.run(work);
}

}  // namespace

std::unique_ptr<EncryptionStatus> makeEncryptionStatus(AppModel& model) {
    Background& background = model.background();
    return std::make_unique<EncryptionStatus>(EncryptionChecks{
        [&model] { return model.clouds.get(); },
        [&model] { return model.defaultConnectedCloud(); },
        [&model] { return !model.connecting.get().empty(); },
        [&background](std::shared_ptr<Cloud> cloud) { return readState(background, std::move(cloud)); },
        [&model](const Cloud& cloud) { return cloud.encryptionSettled(model.defaults()); },
        // An undecided cloud is shown as it reads; connecting it settles it.
        [&background](std::shared_ptr<Cloud> cloud) { return readState(background, std::move(cloud)); },
        [](std::exception_ptr error) { return readable(error); },
        nullptr,
        nullptr,
    });
}

}  // namespace tarvel::app
