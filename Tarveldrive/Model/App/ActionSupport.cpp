// The outside calls that the user's actions (open, add, share, cancel) share.
#include "Tarveldrive/Model/App/AppModel.h"

namespace tarvel::app {

std::filesystem::path AppModel::mountPoint() const {
    return parts_.drive->mountPoint();
}

bool AppModel::driveMounted() const { return parts_.drive->isMounted(); }

bool AppModel::driveLeftOff() const { return parts_.drive->leftOff(); }

Task<void> AppModel::mountIfReady() {
    if (!readyToMount()) co_return;
    auto work = [drive = parts_.drive] { drive->mountDrive(); };
    try {
        co_await parts_.background->run(work);
    } catch (...) {
        // The caller asks driveMounted() next and tells the user.
    }
}

void AppModel::track(const std::string& event, const nlohmann::json& properties) const {
    parts_.program->track(event, properties);
}

void AppModel::postNotice(const std::string& name) const {
    if (parts_.notify) parts_.notify->post(name);
}

}  // namespace tarvel::app
