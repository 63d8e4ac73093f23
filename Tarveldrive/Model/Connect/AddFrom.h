// Adding files from a connected cloud: the rules that do not depend on the provider.
// Which clouds offer it, which cloud owns a folder chosen in the file manager, the
// checks of the target folder (with their alerts), the notes and the notice before
// the browser opens, and the summary once the moves are over.
//
// Pure functions apart from the injected item lookup; safe from any thread.
#pragma once

#include "CloudAccess/CloudID.h"
#include "Store/Item.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvel::app::AddFrom {

// What a provider flow gives back when something was picked: every picked file is
// moved, already in place, or named in one note (in pick order).
struct Outcome {
    int64_t moved = 0;
    int64_t already = 0;
    std::vector<std::string> notes;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The failure of a run whose target folder went away after the notice.
inline constexpr const char* kTargetGone =
    "the folder you were adding to was moved or deleted meanwhile. your files are where they were; pick a folder and "
    "try again.";
// The label of a picked file in a note.
std::string label(const std::string& name);

// "google drive", "dropbox", "sftp server".
std::string providerWord(CloudProvider provider);

// Only the default Google Drive account with the picker's client id, and the default
// Dropbox account with the full-access app key, offer it; and only while connected.
bool offers(const CloudID& id, bool connected, const std::string& googlePickerClientID,
            const std::string& dropboxFullAppKey);

struct Alert {
    std::string title;
    std::optional<std::string> text;
    friend bool operator==(const Alert&, const Alert&) = default;
};

// A cloud as the folder search sees it, in the model's order.
struct CloudEntry {
    std::string folderName;
    bool connected = false;
    bool offers = false;
};

// The index of the connected cloud whose folder holds `folder` (below `mountPoint`),
// or the alert to show.
std::variant<size_t, Alert> findCloud(const std::filesystem::path& mountPoint, const std::filesystem::path& folder,
                                      const std::vector<CloudEntry>& clouds);

// The account and sign-in checks; none when the run may go on.
std::optional<Alert> accountCheck(const std::string& word, bool hasAccount, bool signedOut);

struct Target {
    std::string folderId;                // the cloud id of the target folder
    std::optional<std::string> itemId;   // none: the cloud's own top folder
    std::string displayName;             // "docs › reports"
    friend bool operator==(const Target&, const Target&) = default;
};

// The store's item at a path below the cloud's folder; none (or a throw) when there
// is none.
using ItemLookup = std::function<std::optional<Item>(const std::vector<std::string>& components)>;

// Works out the target folder of a run. `folder` none: the cloud's own folder.
std::variant<Target, Alert> target(const std::filesystem::path& cloudFolder,
                                   const std::optional<std::filesystem::path>& folder, const std::string& folderName,
                                   const std::string& rootId, const ItemLookup& lookup);

// The extra notes of the notice, in order.
std::vector<std::string> runNotes(CloudProvider provider, bool needsApproval, bool encrypted);

struct Notice {
    std::string message;
    std::string informative;
    friend bool operator==(const Notice&, const Notice&) = default;
};
// The user-defaults key that hides the notice of a provider.
std::string noticeHiddenKey(const std::string& word);
// The notice to show; none when it is hidden and there is no extra note.
std::optional<Notice> notice(const std::string& word, const std::string& displayName,
                             const std::vector<std::string>& notes, bool hidden);

struct Summary {
    std::string title;
    std::string text;  // lines joined by line feeds
    bool pop = false;  // play the system sound
    friend bool operator==(const Summary&, const Summary&) = default;
};
Summary summary(int64_t moved, int64_t already, const std::vector<std::string>& notes,
                const std::string& displayName);

}  // namespace tarvel::app::AddFrom
