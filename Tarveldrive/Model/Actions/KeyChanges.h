// The encryption card's key changes in the running program: new recovery words and a
// new passphrase, each one operation of the model's key queue. When its turn comes it
// takes the default connected cloud as the leader and every other connected cloud
// (signed-out ones too: one that cannot be reached comes back as left over), changes
// the leader's key file and gives the others the leader's wrappings on background
// (KeyRewrap). `afterwards` runs once a change has ended, however it ended, outside
// the key queue (a refresh of the encryption status queues key work of its own).
//
// Main queue only. REQUIRES: the model and the prompts outlive every change started.
#pragma once

#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Settings/EncryptionCard.h"

#include <functional>
#include <memory>

namespace tarvel::app {

std::shared_ptr<KeyOps> keyChangeOps(AppModel& model, ActionPrompts& prompts, std::function<void()> afterwards);

}  // namespace tarvel::app
