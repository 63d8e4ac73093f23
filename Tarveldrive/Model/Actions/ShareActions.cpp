#include "Tarveldrive/Model/Actions/ShareActions.h"

#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/ShownNames.h"
#include "Platform/Url.h"
#include "Tarveldrive/Model/Actions/PathParts.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"

#include <system_error>

namespace tarvel::app {

namespace {

namespace fs = std::filesystem;

std::string shownName(const Item& item) {
    return "\u201c" + (item.shownAs ? *item.shownAs : ShownNames::displayName(item.name)) + "\u201d";
}

struct Pair {
    Item item;
    std::shared_ptr<Cloud> cloud;
};

}  // namespace

std::optional<fs::path> ShareActions::localPath(const std::string& file) {
    // A NUL would cut the path short where the system reads it.
    if (file.find('\0') != std::string::npos) return std::nullopt;
    if (file.starts_with("/")) return fs::path(file);
    std::optional<Url> url = Url::parse(file);
    if (!url || (url->scheme != "file" && url->scheme != "FILE")) return std::nullopt;
    if (!url->host.empty() && url->host != "localhost") return std::nullopt;
    std::optional<std::string> path = percentDecode(url->path);
    if (!path || !path->starts_with("/") || path->find('\0') != std::string::npos) return std::nullopt;
    return fs::path(*path);
}

Task<std::string> ShareActions::shareLink(Item item, std::shared_ptr<Cloud> cloud) {
    if (!cloud) cloud = model_.cloudForItem(item.driveId);
    if (!cloud || !cloud->store()) throw std::system_error(ENOENT, std::generic_category(), "no database");
    std::optional<Account> row = cloud->store()->account();
    if (!row) throw std::system_error(ENOENT, std::generic_category(), "no account");
    if (cloud->id().provider == CloudProvider::sftp) throw std::runtime_error(sftpRefusal);
    std::shared_ptr<CloudAccount> account = cloud->account();
    if (!account) throw std::system_error(ENOENT, std::generic_category(), "no account services");
    std::string rootId = row->rootId;
    std::stop_token stop = model_.background().stopping();
    auto work = [account, item, rootId, stop] { return account->shareLink(item, rootId, stop); };
    co_return co_await model_.background().run(work);
}

Confirmation ShareActions::confirmation(const std::vector<Item>& items) {
    std::string names;
    for (size_t i = 0; i < items.size() && i < namedInConfirmation; ++i) names += (i ? ", " : "") + shownName(items[i]);
    if (items.size() > namedInConfirmation)
        names += " and " + std::to_string(items.size() - namedInConfirmation) + " more";
    std::string object = items.size() != 1         ? "these"
                         : items.front().isFolder ? "this folder and everything in it"
                                                  : "this file";
    Confirmation c;
    c.message = "share " + names + "?";
    c.informative = "anyone with the link can open " + object + ".";
    c.buttons = {items.size() == 1 ? "copy link" : "copy links", "cancel"};
    c.returnButton = 1;
    return c;
}

Task<void> ShareActions::copyShareLinks(std::vector<std::string> files) {
    std::vector<std::string> mount = pathParts(model_.mountPoint());
    const size_t m = mount.size();
    std::vector<Pair> pairs;
    for (const std::string& file : files) {
        std::optional<fs::path> path = localPath(file);
        std::vector<std::string> c = path ? pathParts(*path) : std::vector<std::string>{};
        std::string last = c.empty() ? file : c.back();
        std::shared_ptr<Cloud> cloud;
        std::string folderName;
        if (c.size() > m && std::equal(mount.begin(), mount.end(), c.begin())) {
            for (const std::shared_ptr<Cloud>& candidate : model_.connectedClouds()) {
                if (model_.settings().folderName(candidate->id()) == c[m]) {
                    cloud = candidate;
                    folderName = c[m];
                    break;
                }
            }
        }
        if (!cloud || !cloud->store()) {
            prompts_.showAlert(last + " isn't in tarvel drive");
            co_return;
        }
        if (c.size() <= m + 1) {
            prompts_.showAlert("pick a file or folder inside " + folderName);
            co_return;
        }
        if (cloud->id().provider == CloudProvider::sftp) {
            prompts_.showError(last + " can't be shared", sftpRefusal);
            co_return;
        }
        std::optional<Item> item;
        try {
            item = DriveVolume::item(std::vector<std::string>(c.begin() + long(m) + 1, c.end()), *cloud->store());
        } catch (const std::exception&) {
        }
        if (!item) {
            prompts_.showAlert(last + " isn't in your " + folderName + " yet. try again once it has uploaded.");
            co_return;
        }
        pairs.push_back({std::move(*item), cloud});
    }
    if (pairs.empty()) co_return;

    std::vector<Item> items;
    for (const Pair& p : pairs) items.push_back(p.item);
    if (prompts_.confirm(confirmation(items)) != 0) co_return;

    std::vector<std::string> links;
    auto copy = [&] {
        if (links.empty()) return;
        std::string text;
        for (size_t i = 0; i < links.size(); ++i) text += (i ? "\n" : "") + links[i];
        desktop_.copyText(text);
        desktop_.playSound("Pop");
    };
    for (const Pair& p : pairs) {
        std::exception_ptr failure;
        try {
            links.push_back(co_await shareLink(p.item, p.cloud));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            copy();
            prompts_.showError("couldn't make a link for \u201c" + p.item.name + "\u201d", readable(failure));
            co_return;
        }
    }
    copy();
}

}  // namespace tarvel::app
