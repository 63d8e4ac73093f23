// The application's encryption summary over its running model: the clouds and their
// settled choices come from the model, each cloud's state from its own keys in the
// core (read on background), and failures read as the connect screens word them.
// Main queue only. REQUIRES: the model outlives the summary and every refresh it runs.
#pragma once

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Settings/EncryptionStatus.h"

#include <memory>

namespace tarvel::app {

std::unique_ptr<EncryptionStatus> makeEncryptionStatus(AppModel& model);

}  // namespace tarvel::app
