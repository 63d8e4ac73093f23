// One line of the command palette and what it does. A row is a plain value: its
// actions are values too (`RowAction`, run by `Palette::perform`), never closures, so
// a row list kept by a view after the model moved on can only ask for something by
// name (an upload id, a cloud key) and the dispatcher finds what is left of it, or
// nothing. Values; any thread.
#pragma once

#include "CloudAccess/CloudID.h"
#include "Store/Item.h"
#include "Store/Upload.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvel::app {

// What a row shows at its right.
struct AccessoryText {
    std::string text;
    friend bool operator==(const AccessoryText&, const AccessoryText&) = default;
};
struct AccessoryRing {
    double fraction = 0;  // 0 empty, 1 full; a cloud over its limit goes above 1
    friend bool operator==(const AccessoryRing&, const AccessoryRing&) = default;
};
struct AccessoryKeys {
    std::string keys;
    friend bool operator==(const AccessoryKeys&, const AccessoryKeys&) = default;
};
using Accessory = std::variant<std::monostate, AccessoryText, AccessoryRing, AccessoryKeys>;

namespace row {

// Each action names what it acts on; the dispatcher looks it up again.
struct OpenItem {          // close, then open a file or reveal a folder
    std::string driveId;
    std::string name;
    bool isFolder = false;
    friend bool operator==(const OpenItem&, const OpenItem&) = default;
};
struct RevealItem {        // close, then show it selected in the file manager
    std::string driveId;
    friend bool operator==(const RevealItem&, const RevealItem&) = default;
};
struct CopyLink {
    Item item;
    friend bool operator==(const CopyLink&, const CopyLink&) = default;
};
struct Reconnect {
    std::string cloudKey;
    friend bool operator==(const Reconnect&, const Reconnect&) = default;
};
struct GetStorage {        // a provider's storage page, or an sftp cloud's folder
    std::string cloudKey;
    friend bool operator==(const GetStorage&, const GetStorage&) = default;
};
struct OpenSettings {      // close, then the settings on a pane
    std::string pane;
    friend bool operator==(const OpenSettings&, const OpenSettings&) = default;
};
struct Dismiss {           // close, giving the keyboard back
    friend bool operator==(const Dismiss&, const Dismiss&) = default;
};
struct UploadRun {         // the conditions are those seen when the row was built
    std::string uploadId;
    bool driveOff = false;
    bool retry = false;
    friend bool operator==(const UploadRun&, const UploadRun&) = default;
};
struct AskCancel {
    Upload upload;
    friend bool operator==(const AskCancel&, const AskCancel&) = default;
};
struct ShowProgress {      // close, then the upload pill
    bool restoreFocus = false;
    friend bool operator==(const ShowProgress&, const ShowProgress&) = default;
};
struct AddFiles {
    friend bool operator==(const AddFiles&, const AddFiles&) = default;
};
struct AddFrom {
    std::string cloudKey;
    friend bool operator==(const AddFrom&, const AddFrom&) = default;
};
struct OpenDrive {         // a cloud's folder; an empty key is the default cloud
    std::string cloudKey;
    friend bool operator==(const OpenDrive&, const OpenDrive&) = default;
};
struct TogglePause {
    friend bool operator==(const TogglePause&, const TogglePause&) = default;
};
struct Tour {
    friend bool operator==(const Tour&, const Tour&) = default;
};
struct ToggleDock {
    friend bool operator==(const ToggleDock&, const ToggleDock&) = default;
};
struct Feedback {
    friend bool operator==(const Feedback&, const Feedback&) = default;
};
struct AccountPage {
    std::string cloudKey;
    friend bool operator==(const AccountPage&, const AccountPage&) = default;
};
struct AddAccount {
    CloudProvider provider = CloudProvider::google;
    friend bool operator==(const AddAccount&, const AddAccount&) = default;
};
struct Lesson {
    std::string id;
    friend bool operator==(const Lesson&, const Lesson&) = default;
};
struct CheckUpdates {
    friend bool operator==(const CheckUpdates&, const CheckUpdates&) = default;
};
struct Quit {
    friend bool operator==(const Quit&, const Quit&) = default;
};

}  // namespace row

using RowAction = std::variant<row::OpenItem, row::RevealItem, row::CopyLink, row::Reconnect, row::GetStorage,
                               row::OpenSettings, row::Dismiss, row::UploadRun, row::AskCancel, row::ShowProgress,
                               row::AddFiles, row::AddFrom, row::OpenDrive, row::TogglePause, row::Tour,
                               row::ToggleDock, row::Feedback, row::AccountPage, row::AddAccount, row::Lesson,
                               row::CheckUpdates, row::Quit>;

struct PaletteRow {
    std::string id;       // stable identity: "item:<drive id>", "upload:<id>", "quit", ...
    std::string section;  // "needs attention", "uploading", "files", ...
    std::string icon;     // a symbol name
    bool strong = false;
    std::string title;
    std::optional<std::string> subtitle;
    Accessory accessory;
    std::string primary;  // the main action's name in the action bar
    std::optional<Item> item;
    std::optional<RowAction> cancel;  // upload rows that can still be stopped
    RowAction run;
    friend bool operator==(const PaletteRow&, const PaletteRow&) = default;
};

// One entry of a row's action panel.
struct PaletteAction {
    std::string title;
    std::string icon;
    std::optional<std::string> keys;
    bool destructive = false;
    RowAction run;
    friend bool operator==(const PaletteAction&, const PaletteAction&) = default;
};

// Consecutive rows of one section, each with its position in the flat list.
struct PaletteSection {
    std::string name;
    std::vector<std::pair<size_t, PaletteRow>> rows;
};

}  // namespace tarvel::app
