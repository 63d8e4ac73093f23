// One add-from run once its checks passed: the approval and encryption notes, the
// notice (silenced per provider), the start and finish counters the tutorial watches,
// the provider's flow, and then the summary or the "nothing was added" alert. A
// cancelled flow ends silently, and so does one where nothing was picked.
//
// Main queue only (the counters too). The blocking look at the full-access session
// runs on the Background.
#pragma once

#include "Tarveldrive/Model/Connect/AddFrom.h"
#include "Tarveldrive/Model/Connect/DropboxPick.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvel::app {

// What a run asks of the program, implemented whole. Main queue only.
class AddFromProgram {
public:
    struct Answer {
        bool proceed = false;   // "choose files…"
        bool hideNext = false;  // "don't show this again" ticked
    };
    virtual ~AddFromProgram() = default;
    // The notice, asked modally.
    virtual Answer askNotice(const AddFrom::Notice& notice) = 0;
    virtual void showError(const std::string& title, const std::optional<std::string>& text) = 0;
    // Shows the summary (and plays its sound when it asks for one).
    virtual void showSummary(const AddFrom::Summary& summary) = 0;
    // Tells the file system to look at the clouds' changes now.
    virtual void postSignal() = 0;
    virtual void track(const std::string& event, const nlohmann::json& properties) = 0;
};

// REQUIRED, all three; they outlive every run started with them.
struct AddFromPorts {
    Background* background = nullptr;
    Defaults* defaults = nullptr;
    AddFromProgram* program = nullptr;
};

struct AddFromRequest {
    CloudProvider provider = CloudProvider::google;
    std::string displayName;
    bool encrypted = false;
    std::optional<std::string> cloudEmail;
    // The full-access session of a Dropbox run; none for Google Drive.
    std::shared_ptr<FullAccess> fullAccess;
    // The provider's flow: none when nothing was picked.
    std::function<Task<std::optional<AddFrom::Outcome>>()> flow;
};

namespace AddFrom {

// Runs that passed the notice, and runs that reached the summary.
int64_t starts();
int64_t finishes();

Task<void> run(AddFromPorts ports, AddFromRequest request);

}  // namespace AddFrom

}  // namespace tarvel::app
