// The palette's rows: every builder reads the model and the palette afresh.
#include "Tarveldrive/Model/Palette/Palette.h"

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Palette/PaletteTexts.h"
#include "Tarveldrive/Model/Texts/ByteCount.h"
#include "Tarveldrive/Model/Texts/TimeLeftText.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace tarvel::app {

using palette::kSeparator;

namespace {

std::string str(std::string_view s) { return std::string(s); }

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Spaces and tabs only: a line break typed into the field stays part of the query.
std::string trimmedQuery(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool fileExists(const std::optional<std::string>& path) {
    if (!path) return false;
    std::error_code ec;
    return std::filesystem::exists(*path, ec);
}

PaletteRow makeRow(std::string id, std::string section, std::string icon, std::string title,
                   std::optional<std::string> subtitle, std::string primary, RowAction run) {
    PaletteRow row{.id = std::move(id),
                   .section = std::move(section),
                   .icon = std::move(icon),
                   .title = std::move(title),
                   .subtitle = std::move(subtitle),
                   .primary = std::move(primary),
                   .run = std::move(run)};
    return row;
}

}  // namespace

bool Palette::mounted() const { return host_.isMounted(); }

std::shared_ptr<Cloud> Palette::cloudByKey(const std::string& key) const {
    for (auto& c : model_.clouds.get())
        if (c->key() == key) return c;
    return nullptr;
}

std::vector<PaletteRow> Palette::statusRows() const {
    static const std::string section = "needs attention";
    std::vector<PaletteRow> out;
    auto connected = model_.connectedClouds();
    // A changed server key is trusted (or refused) in the server's sheet; a damaged
    // file is explained, and signed in again, in the settings.
    for (const auto& [key, t] : model_.troubles()) {
        auto c = key.empty() ? nullptr : cloudByKey(key);
        if (c && c->keyChange.get())
            out.push_back(makeRow("reconnect:" + key, section, "lock.fill", t.title, t.text, "reconnect",
                                  row::Reconnect{key}));
        else
            out.push_back(makeRow(key.empty() ? std::string("settingsdamage") : "damage:" + key, section,
                                  "exclamationmark.triangle.fill", t.title, t.text, "settings",
                                  row::OpenSettings{"general"}));
    }
    for (auto& c : connected) {
        if (!c->signedOut.get() || c->keyChange.get()) continue;
        std::string subtitle = c->id().provider == CloudProvider::sftp
                                   ? "the server refused tarvel drive. reconnect to see why."
                                   : Provider::shortName(c->id().provider) +
                                         " signed you out. files stay put, nothing syncs.";
        out.push_back(makeRow("reconnect:" + c->key(), section, "person.crop.circle.badge.exclamationmark",
                              "reconnect " + c->name.get(), subtitle, "reconnect", row::Reconnect{c->key()}));
    }
    for (auto& c : connected) {
        if (!c->storageFull()) continue;
        bool sftp = c->id().provider == CloudProvider::sftp;
        std::string subtitle = sftp ? "uploads paused: the server is full or over its quota. free space there (or "
                                      "empty \"Tarvel Drive Trash\") and they carry on."
                                    : "new uploads there are paused; your files are still there.";
        out.push_back(makeRow("storage:" + c->key(), section, "externaldrive.badge.exclamationmark",
                              c->name.get() + " storage is full", subtitle, sftp ? "open folder" : "get more storage",
                              row::GetStorage{c->key()}));
    }
    if (!connected.empty() && !mounted())
        out.push_back(makeRow("driveoff", section, "externaldrive.badge.xmark", "the drive isn't mounted",
                              "your files aren't in " + str(texts::fileManager) + " until it's on.", "turn on drive",
                              row::OpenSettings{"general"}));
    if (connected.empty())
        out.push_back(makeRow("connect", section, "person.crop.circle.badge.plus",
                              "connect google drive, dropbox or an sftp server",
                              "no cloud is connected on " + str(texts::thisComputer) + ".", "connect",
                              row::OpenSettings{"general"}));
    if (encryptionLocked.get())
        out.push_back(makeRow("unlock", section, "lock.fill", "unlock your files",
                              str(texts::thisComputer) + " needs your passphrase or recovery key.", "unlock",
                              row::OpenSettings{"general"}));
    if (model_.offline.get()) {
        out.push_back(makeRow("offline", section, "wifi.slash", "you're offline", "new files upload when you're back.",
                              "ok", row::Dismiss{}));
    } else if (!model_.waitingReads->empty()) {
        const auto& names = model_.waitingReads.get();
        std::string subtitle = names.front();
        if (names.size() > 1) subtitle += " and " + std::to_string(names.size() - 1) + " more";
        out.push_back(makeRow("waiting", section, "wifi.exclamationmark", "waiting for the network", subtitle, "ok",
                              row::Dismiss{}));
    }
    return out;
}

std::vector<Upload> Palette::uploadPairs(const Cloud& cloud) const {
    std::vector<Upload> going;
    std::vector<Upload> stopping;
    for (const auto& u : cloud.inFlight.get())
        (palette::beingCancelled(model_, u) ? stopping : going).push_back(u);
    going.insert(going.end(), stopping.begin(), stopping.end());
    if (going.size() > kUploadsPerCloud) going.resize(kUploadsPerCloud);
    return going;
}

PaletteRow Palette::uploadRow(const Upload& upload) const {
    bool mountedNow = mounted();
    bool off = palette::driveOff(model_, mountedNow);
    bool failed = upload.state == UploadState::failed;
    bool retry = failed && !upload.retryAt;
    PaletteRow row = makeRow("upload:" + upload.id, "uploading", "arrow.up", upload.name,
                             palette::uploadStatusText(upload, model_, mountedNow),
                             off ? "turn on drive" : retry ? "retry" : "show progress",
                             row::UploadRun{upload.id, off, retry});
    if (failed) {
        row.icon = "exclamationmark.triangle.fill";
        row.strong = true;
    } else if (upload.state == UploadState::paused || off) {
        row.icon = "pause.fill";
        row.strong = off;
    }
    row.accessory = AccessoryRing{palette::uploadFraction(upload.offset, upload.size)};
    if (fileExists(upload.localPath) && upload.state != UploadState::done && !palette::beingCancelled(model_, upload))
        row.cancel = row::AskCancel{upload};
    return row;
}

std::optional<PaletteRow> Palette::savingRow() const {
    const auto& names = model_.unsavedEditNames.get();
    if (names.empty()) return std::nullopt;
    bool full = model_.macDiskFull.get();
    PaletteRow row = makeRow(
        "saving", "uploading", full ? "exclamationmark.triangle.fill" : "pencil",
        names.size() == 1 ? names.front() : std::to_string(names.size()) + " files",
        full ? "can't be saved: " + str(texts::thisComputer) + "'s disk is full. free some space and it uploads by itself."
             : std::string("still being saved by an app. it uploads once that's done."),
        "show progress", row::ShowProgress{false});
    row.strong = full;
    return row;
}

PaletteRow Palette::itemRow(const Item& item, const std::string& section) const {
    std::vector<std::string> crumbs;
    auto cloud = model_.cloudForItem(item.driveId);
    if (item.parentId && cloud && cloud->store()) {
        try {
            if (auto parent = cloud->store()->item(*item.parentId)) crumbs.push_back(parent->name);
        } catch (const std::exception&) {
            // A parent that cannot be read leaves its crumb out.
        }
    }
    if (cloud && model_.connectedClouds().size() >= 2) crumbs.push_back(cloud->name.get());
    std::optional<std::string> subtitle;
    for (auto& c : crumbs) subtitle = subtitle ? *subtitle + kSeparator + c : c;
    PaletteRow row = makeRow("item:" + item.driveId, section, palette::kindIcon(item), item.name, subtitle,
                             item.isFolder ? "open in " + str(texts::fileManager) : std::string("open"),
                             row::OpenItem{item.driveId, item.name, item.isFolder});
    if (!item.isFolder) row.accessory = AccessoryText{byteCountText(item.size)};
    row.item = item;
    return row;
}

std::vector<PaletteRow> Palette::addFromRows() const {
    std::vector<PaletteRow> out;
    out.push_back(makeRow("add", "add", "plus", "add files from " + str(texts::thisComputer) + "\u2026",
                          "copy files into tarvel drive", "choose files", row::AddFiles{}));
    for (const auto& key : host_.addFromClouds()) {
        auto cloud = cloudByKey(key);
        if (!cloud) continue;
        std::string n = Provider::displayName(cloud->id().provider);
        out.push_back(makeRow("addfrom:" + key, "add", "tray.and.arrow.down.fill", "add files from " + n + "\u2026",
                              "already in your " + n + "? pick them and they move into tarvel drive", "choose files",
                              row::AddFrom{key}));
    }
    return out;
}

std::optional<PaletteRow> Palette::spaceRow(const Cloud& cloud) const {
    auto text = palette::spaceUsedText(cloud);
    const auto& about = cloud.about.get();
    if (!text || !about) return std::nullopt;
    PaletteRow row = makeRow("space:" + cloud.key(), "storage", "internaldrive.fill", cloud.name.get(), text,
                             "open in " + str(texts::fileManager), row::OpenDrive{cloud.key()});
    if (about->limit) row.accessory = AccessoryRing{double(about->usage) / double(std::max<int64_t>(*about->limit, 1))};
    return row;
}

std::vector<PaletteRow> Palette::spaceRows() const {
    std::vector<PaletteRow> out;
    for (auto& c : model_.connectedClouds())
        if (auto row = spaceRow(*c)) out.push_back(std::move(*row));
    return out;
}

std::vector<PaletteRow> Palette::actionRows() const {
    static const std::string section = "actions";
    std::vector<PaletteRow> out;
    bool paused = model_.syncPaused();
    bool inDock = host_.showInDock();
    bool typed = !trimmedQuery(query.get()).empty();

    auto finder = makeRow("finder", section, "folder.fill", "open tarvel drive in " + str(texts::fileManager),
                          std::nullopt, "open", row::OpenDrive{});
    finder.accessory = AccessoryKeys{str(texts::openDriveShortcut)};
    out.push_back(finder);
    out.push_back(makeRow("pause", section, paused ? "play.fill" : "pause.fill",
                          paused ? "resume syncing" : "pause syncing", std::nullopt, paused ? "resume" : "pause",
                          row::TogglePause{}));
    out.push_back(makeRow("uploads", section, "arrow.up.circle.fill", "show upload progress", std::nullopt, "show",
                          row::ShowProgress{true}));
    out.push_back(makeRow("tour", section, "sparkles", "take the tour again", "how tarvel drive works, in five pages",
                          "open", row::Tour{}));
    out.push_back(makeRow("dock", section, "dock.rectangle",
                          inDock ? "hide from " + str(texts::taskbar) : "show in " + str(texts::taskbar),
                          "tarvel drive stays in the tray either way", inDock ? "hide" : "show", row::ToggleDock{}));
    out.push_back(makeRow("feedback", section, "envelope.fill", "send feedback", std::nullopt, "open", row::Feedback{}));
    auto connected = model_.connectedClouds();
    for (auto& c : connected) {
        std::optional<std::string> subtitle = c->email.get();
        // Without an e-mail the space stands alone rather than behind a bare separator.
        if (auto space = palette::spaceUsedText(*c)) subtitle = subtitle ? *subtitle + kSeparator + *space : *space;
        auto account = makeRow("account:" + c->key(), section, "person.crop.circle.fill",
                               "your " + c->name.get() + " account", subtitle, "open", row::AccountPage{c->key()});
        account.accessory = AccessoryText{"\u2197"};
        out.push_back(account);
    }
    for (auto provider : {CloudProvider::google, CloudProvider::dropbox}) {
        bool any = std::any_of(connected.begin(), connected.end(),
                               [&](auto& c) { return c->id().provider == provider; });
        if (!any) continue;
        out.push_back(makeRow("addaccount:" + Provider::rawValue(provider), section, "person.crop.circle.badge.plus",
                              "add another " + Provider::displayName(provider) + " account\u2026", std::nullopt, "sign in",
                              row::AddAccount{provider}));
    }
    for (const auto& lesson : host_.lessons())
        out.push_back(makeRow("lesson:" + lesson.id, section, "pawprint.fill", "show me how: " + lesson.title,
                              lesson.pitch, "start", row::Lesson{lesson.id}));
    if (model_.updaterStarted.get())
        out.push_back(makeRow("update", section, "arrow.triangle.2.circlepath", "check for updates\u2026", std::nullopt,
                              "check", row::CheckUpdates{}));
    if (typed) {
        auto settings = makeRow("settings", section, "gearshape.fill", "settings", std::nullopt, "open",
                                row::OpenSettings{"general"});
        settings.accessory = AccessoryKeys{str(texts::settingsShortcut)};
        out.push_back(settings);
        auto quit = makeRow("quit", section, "power", "quit tarvel drive", std::nullopt, "quit", row::Quit{});
        quit.accessory = AccessoryKeys{str(texts::quitShortcut)};
        out.push_back(quit);
    }
    return out;
}

std::vector<PaletteRow> Palette::folderRows() const {
    std::vector<PaletteRow> out;
    for (const auto& folder : host_.folderRows())
        out.push_back(makeRow("folder:" + folder.id, "folders", "folder.fill", folder.name, std::nullopt,
                              "open in " + str(texts::fileManager), row::RevealItem{folder.id}));
    return out;
}

std::vector<PaletteRow> Palette::typedRows(const std::string& q) const {
    std::vector<PaletteRow> out;
    for (const auto& item : results.get()) out.push_back(itemRow(item, "files"));
    auto keep = [&](std::vector<PaletteRow> rows) {
        for (auto& r : rows)
            if (lowered(r.title).find(q) != std::string::npos) out.push_back(std::move(r));
    };
    keep(statusRows());
    keep(addFromRows());
    keep(actionRows());
    return out;
}

std::vector<PaletteRow> Palette::rows() const {
    std::string q = lowered(trimmedQuery(query.get()));
    if (!q.empty()) return typedRows(q);
    std::vector<PaletteRow> out = statusRows();
    for (auto& c : model_.connectedClouds())
        for (const auto& u : uploadPairs(*c)) out.push_back(uploadRow(u));
    if (auto saving = savingRow()) out.push_back(std::move(*saving));
    for (const auto& item : recent.get()) out.push_back(itemRow(item, "recent"));
    for (auto group : {&Palette::addFromRows, &Palette::spaceRows, &Palette::actionRows, &Palette::folderRows}) {
        auto part = (this->*group)();
        std::move(part.begin(), part.end(), std::back_inserter(out));
    }
    return out;
}

std::vector<PaletteSection> Palette::sections() const {
    std::vector<PaletteSection> out;
    auto list = rows();
    for (size_t i = 0; i < list.size(); ++i) {
        if (out.empty() || out.back().name != list[i].section) out.push_back({list[i].section, {}});
        out.back().rows.emplace_back(i, std::move(list[i]));
    }
    return out;
}

}  // namespace tarvel::app
