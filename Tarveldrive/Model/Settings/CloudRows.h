// What the general pane's cloud cards show: one row per Google Drive, Dropbox and
// SFTP cloud with its status line and trailing buttons, the "add another account…"
// foot of a card, and the SFTP card's add row. Rows keep no state: they are worked
// out again from the clouds each time one of them changes.
//
// One connect at a time: while a connect runs, its cloud's button is busy (and still
// pressable, which moves its sign-in to the browser) and every other button that
// changes a cloud is disabled.
// Pure functions of their inputs; any thread.
#pragma once

#include "CloudAccess/CloudID.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

// What the rows read of one cloud.
struct CloudFacts {
    CloudID id;
    std::string name;
    std::optional<std::string> email;
    bool connected = false;
    bool signedOut = false;
    // What keeps it from syncing beyond a sign-out (a changed server key, a damaged
    // store), in the user's words; it is the row's status line.
    std::optional<std::string> trouble;
    bool live() const { return connected && !signedOut && !trouble; }
};

// The shared settings file kept aside as damaged, in the user's words: while it is,
// no cloud is listed, and the general pane says this first.
struct SettingsFileDamage {
    std::string title;
    std::string text;  // names the file, the copy kept and what to do
    friend bool operator==(const SettingsFileDamage&, const SettingsFileDamage&) = default;
};

// The clouds in the model's order, with the connect running and the default cloud.
struct CloudsState {
    std::vector<CloudFacts> clouds;
    std::optional<CloudID> reconnecting;
    CloudID defaultCloud;
    std::optional<SettingsFileDamage> settingsDamage;

    int connectedCount() const;
    bool connecting(const CloudID& id) const { return reconnecting && *reconnecting == id; }
};

struct RowButton {
    enum class Action { connect, rename, signOut, addAccount, addServer };
    Action action = Action::connect;
    std::string title;
    bool primary = false;  // the pill-shaped main button (else a plain one)
    bool busy = false;
    bool enabled = true;
    friend bool operator==(const RowButton&, const RowButton&) = default;
};

struct CloudRow {
    CloudID id;
    std::string title;
    std::optional<std::string> detail;
    bool first = false;
    bool oneLine = false;
    std::string tail;
    std::vector<RowButton> buttons;
};

struct CloudCard {
    std::vector<CloudRow> rows;
    // "add another account…" (Google Drive and Dropbox cards, while one is connected)
    // or "add server…" (the SFTP card, always).
    std::optional<RowButton> add;
    // The SFTP card's hint while it has no server.
    std::optional<std::string> hint;
    // Whether a hairline lies above the add row.
    bool addDivider = false;
};

inline constexpr const char* kDefaultMarker = " · default for drops";

// The status line of a cloud that is not live (and of a live one, as the default
// accounts show it).
std::string statusText(const CloudFacts& cloud, const CloudsState& state);

// The Google Drive or Dropbox card.
CloudCard accountCard(const CloudsState& state, CloudProvider provider);
// The SFTP servers card.
CloudCard serverCard(const CloudsState& state);

// The rename alert and the sign-out or remove confirmation.
struct SignOutDialog {
    std::string title;
    std::string button;
    std::string message;  // the unsynced-changes warning included
};
std::string renameTitle(const std::string& name);
inline constexpr const char* kRenameMessage = "its folder in your file manager takes the new name.";
// Whether "save" renames: the name holds more than spaces and tabs.
bool renameAccepted(const std::string& newName);

// Counts of changes the cloud has not received; none when they could not be read.
struct UnsyncedCounts {
    long long deletes = 0;
    long long creates = 0;
    long long meta = 0;
    long long refused = 0;  // not part of the warning
};
std::string signOutWarning(const CloudFacts& cloud, const std::optional<UnsyncedCounts>& counts);
SignOutDialog signOutDialog(const CloudFacts& cloud, const std::optional<UnsyncedCounts>& counts);

}  // namespace tarvel::app
