/*
 * Takes a batch of local paths through checks, a mount and a copy into the drive. addFiles settles
 * the cloud and refuses early through the prompts; addRun then continues as a coroutine that
 * mounts if needed, finds the local target, copies on background and reports failures through
 * summary. A refusal at any step ends the run before anything is copied.
 */
#include "Tarveldrive/Model/Actions/FileAdder.h"

#include "Tarveldrive/Model/Actions/PathParts.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <sys/stat.h>

#include <algorithm>

namespace tarvel::app {

namespace {

namespace fs = std::filesystem;

// Whether `target` is `item` or lies inside it.
bool holds(const fs::path& item, const fs::path& target) {
    // Compares part by part: {x, y} holds {x, y, z} but not {x, yz}. The size test comes first so
    // that std::equal never reads past the end of the shorter target.
    std::vector<std::string> a = pathParts(item), b = pathParts(target);
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::string lastComponent(const fs::path& p) {
    std::vector<std::string> parts = pathParts(p);
    return parts.empty() ? p.string() : parts.back();
}

int64_t sizeOf(const fs::path& p) {
    // Folders, missing paths and special files count as 0, so the total covers top-level regular
    // files only. It feeds nothing but the size bucket of the event.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

const std::string kGeneral = "general";

}  // namespace

void FileAdder::refuse(const std::string& title, const std::string& message, bool openSettings) {
    prompts_.showError(title, message);
    if (openSettings) prompts_.openSettings(kGeneral);
}

void FileAdder::addFiles(std::vector<fs::path> items, std::optional<RecentFolder> folder,
                         std::shared_ptr<Cloud> cloud, std::string source) {
    if (items.empty()) return;
    // The folder's own cloud replaces the one passed in. If none is found, the presence check
    // below refuses, as it does when the store throws.
    if (folder) cloud = model_.cloudForItem(folder->id);
    else if (!cloud) cloud = model_.defaultConnectedCloud();

    if (folder) {
        bool present = false;
        try {
            present = cloud && cloud->store() && cloud->store()->item(folder->id).has_value();
        } catch (const std::exception&) {
        }
        if (!present) {
            refuse("\u201c" + folder->name + "\u201d is gone",
                   "it was moved or deleted. drop the files on tarvel drive, or on another folder.", false);
            return;
        }
    }
    if (!cloud || !cloud->connected.get()) {
        refuse("connect a cloud first",
               "connect google drive, dropbox or an sftp server in settings \u203a general, then add the files again.",
               true);
        return;
    }
    // A cloud without an account row passes this check; only a row with the choice still open
    // stops the run.
    if (std::optional<Account> row = cloud->accountRow(); row && !row->encryptionChosen) {
        refuse("choose encryption for " + cloud->name.get() + " first",
               "turn it on or keep it off in settings \u203a general, then add the files again.", true);
        return;
    }
    // Set once all checks have passed, and kept even if the run later fails to mount the drive.
    model_.setDefaultCloud(cloud->id());
    start(addRun(std::move(cloud), std::move(folder), std::move(items), std::move(source)));
}

// The parameters are taken by value because the coroutine can outlive the call to addFiles;
// references could dangle after the first suspension.
Task<void> FileAdder::addRun(std::shared_ptr<Cloud> cloud, std::optional<RecentFolder> folder,
                             std::vector<fs::path> items, std::string source) {
    if (!model_.driveMounted()) co_await model_.mountIfReady();
    // Asked again because the awaited mount may not have succeeded.
    if (!model_.driveMounted()) {
        refuse("the drive isn't mounted, so nothing was added",
               "turn it on in settings \u203a general (if " + std::string(texts::thisComputer) +
                   " asks, allow the tarvel drive file system), then add the files again.",
               true);
        co_return;
    }
    fs::path target;
    try {
        target = model_.localPath(*cloud, folder ? std::optional<std::string>(folder->id) : std::nullopt);
    } catch (...) {
        refuse("couldn't add those files", readable(std::current_exception()), false);
        co_return;
    }
    // All items are checked before the first copy, so one bad item refuses the whole batch instead
    // of leaving half of it copied.
    for (const fs::path& item : items) {
        if (holds(item, target)) {
            refuse("\u201c" + lastComponent(item) + "\u201d can't go inside itself",
                   "pick a folder outside it, then add it again.", false);
            co_return;
        }
    }
    int64_t total = 0;
    for (const fs::path& item : items) total += sizeOf(item);
    model_.track("files_added", {{"count", int64_t(items.size())},
                                 {"size", AppModel::sizeBucket(total)},
                                 {"source", source},
                                 {"into_folder", folder.has_value()},
                                 {"provider", Provider::rawValue(cloud->id().provider)}});

    // The closure carries its own copies of the paths and uses neither the model nor the prompts,
    // which belong to the main queue.
    auto copy = [items, target] { return ItemCopier().copyItems(items, target); };
    std::vector<CopyFailure> failures = co_await model_.background().run(copy);

    // Recorded even when some or all copies failed. An error here is only logged, as the copying
    // is already over.
    if (folder && cloud->store()) {
        try {
            cloud->store()->touchRecentFolder(folder->id, folder->name, model_.queue().clock().wallNow());
        } catch (const std::exception& e) {
            appLog().error("could not record the recent folder: {}", pub(e.what()));
        }
    }
    if (failures.empty()) co_return;
    Summary s = summary(failures, items.size());
    prompts_.showError(s.title, s.message);
}

FileAdder::Summary FileAdder::summary(const std::vector<CopyFailure>& failures, size_t given) {
    constexpr size_t shown = 5;
    std::string lines;
    for (size_t i = 0; i < failures.size() && i < shown; ++i)
        lines += (i ? "\n" : "") + failures[i].name + ": " + readable(failures[i].error);
    if (failures.size() > shown) lines += "\nand " + std::to_string(failures.size() - shown) + " more";
    // A name with "/" lies inside a copied folder, so its top-level item was at least partly
    // added. With 3 given and failures "a.txt" and "docs/b.txt", topLevel is 1 and the closing
    // line appears; with 1 given and "a.txt" failed, 1 < 1 is false and it doesn't.
    size_t topLevel = size_t(std::count_if(failures.begin(), failures.end(),
                                           [](const CopyFailure& f) { return f.name.find('/') == std::string::npos; }));
    Summary s;
    s.title = failures.size() == 1 ? "1 item wasn't added" : std::to_string(failures.size()) + " items weren't added";
    s.message = lines;
    if (topLevel < given) s.message += "\n\neverything else was added.";
    return s;
}

}  // namespace tarvel::app
