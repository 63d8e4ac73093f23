/*
 * Holds the application's list of clouds and answers which cloud, folder or path belongs to an
 * identifier. The constructor builds one Cloud per configured id and copies the stored settings
 * into values that can be observed; the setters change those values first and the stored settings
 * second. Lookups by item go from the id's prefix to a provider and then to a cloud. Paths are
 * built by climbing the parent links in that cloud's store and joining the result to its folder
 * under the mount point.
 */
#include "Tarveldrive/Model/App/AppModel.h"

#include "DriveVolume/ShownNames.h"
#include "Dropbox/DropboxNames.h"
#include "Platform/Notices.h"
#include "SFTP/SFTPIdentity.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tarvel::app {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

CloudProvider providerOfItem(std::string_view id) {
    if (startsWith(id, SFTPIdentity::idPrefix) || startsWith(id, SFTPIdentity::rootPrefix)) return CloudProvider::sftp;
    if (startsWith(id, "id:") || startsWith(id, dropbox::rootPrefix) || startsWith(id, dropbox::aliasPrefix))
        return CloudProvider::dropbox;
    // Ids that match no known prefix are taken as Google's, so a new provider needs its test above
    // this line.
    return CloudProvider::google;
}

}  // namespace

AppModel::AppModel(AppModelParts parts) : parts_(std::move(parts)) {
    if (!parts_.queue || !parts_.background || !parts_.settings || !parts_.notify || !parts_.network ||
        !parts_.program || !parts_.drive)
        throw std::invalid_argument("the model needs its queue, background, settings, notices, network, program "
                                    "and drive");
    // Has to follow the check above, since it dereferences the queue.
    keyWork_ = std::make_unique<KeyQueue>(*parts_.queue);
    parts_.settings->defaults().registerDefaults({{"searchHotkeyEnabled", true}});
    try {
        parts_.paths.createDirectories();
    } catch (...) {
        // Later operations that need the folders fail on their own.
    }
    std::vector<std::shared_ptr<Cloud>> entries;
    for (const CloudID& id : parts_.settings->clouds()) entries.push_back(makeCloud(id));
    // The list is published once, complete, so an observer never sees it half filled.
    clouds.set(std::move(entries));
    syncPausedValue.set(parts_.settings->syncPaused());
    defaultCloudKey.set(parts_.settings->defaultCloud().key());
    onboardedValue.set(parts_.defaults.boolean("onboarded"));
}

AppModel::~AppModel() {
    // The order matters: jobs stop first, the drain then runs what is already queued, and only
    // after it does the alive flag turn false. On any thread but the queue's own the drain is
    // skipped.
    stopJobs();
    // Let the model's own tasks that already have their results finish while it stands.
    if (parts_.queue->isCurrent()) parts_.queue->drain();
    *alive_ = false;
    observations_.clear();
    networkWatch_.reset();
    for (const auto& c : clouds.get()) c->endObservation();
}

void AppModel::setSyncPaused(bool paused) {
    syncPausedValue.set(paused);
    try {
        parts_.settings->setSyncPaused(paused);
    } catch (const std::exception& e) {
        // A failed write is only logged: the new value stays in effect in this model, and the
        // change notice still goes out.
        appLog().error("could not store the sync pause: {}", pub(e.what()));
    }
    parts_.notify->post(Settings::changedNotification);
}

// A key that cannot be parsed falls back to Google.
CloudID AppModel::defaultCloud() const { return CloudID::fromKey(defaultCloudKey.get()).value_or(CloudID::google); }

void AppModel::setDefaultCloud(const CloudID& id) {
    defaultCloudKey.set(id.key());
    try {
        parts_.settings->setDefaultCloud(id);
    } catch (const std::exception& e) {
        appLog().error("could not store the default cloud: {}", pub(e.what()));
    }
}

bool AppModel::setupChecklistDone() const { return parts_.defaults.boolean("setupChecklistDone"); }

void AppModel::setSetupChecklistDone(bool value) { parts_.defaults.set("setupChecklistDone", value); }

std::shared_ptr<Cloud> AppModel::cloud(const CloudID& id) const {
    for (const auto& c : clouds.get())
        if (c->id().provider == id.provider && c->id().slot == id.slot) return c;
    // A cloud still being added is not in the list yet, but can be found here by its id.
    const auto& pending = adding.get();
    if (pending && pending->id().provider == id.provider && pending->id().slot == id.slot) return pending;
    return nullptr;
}

std::shared_ptr<Cloud> AppModel::makeCloud(const CloudID& id) const {
    // The drive refuses a damaged store without touching it, and so does the program:
    // the same check comes before the open, which would migrate the file.
    MetadataStore::Checked checked = MetadataStore::openChecked(parts_.paths.dbURL(id));
    if (checked.refused)
        appLog().error("the store of {} is {} and stays closed: {}", pub(id.key()), pub(checked.refused->state),
                       why(checked.refused->reason));
    // A refused store does not drop the cloud: it is still built and returned, carrying the
    // refusal, so the list keeps an entry for each configured id.
    std::shared_ptr<CloudAccount> account = parts_.makeAccount ? parts_.makeAccount(id, checked.store) : nullptr;
    auto cloud = std::make_shared<Cloud>(id, parts_.settings->displayName(id), checked.store, account);
    cloud->refusedStore = checked.refused;
    cloud->storeDamage.set(checked.refused);
    return cloud;
}

std::vector<std::shared_ptr<Cloud>> AppModel::connectedClouds() const {
    std::vector<std::shared_ptr<Cloud>> out;
    for (const auto& c : clouds.get())
        if (c->connected.get()) out.push_back(c);
    return out;
}

std::shared_ptr<Cloud> AppModel::defaultConnectedCloud() const {
    // Prefers the default cloud, then any connected one. With a disconnected default and a
    // connected second cloud, the second is returned; with none connected the result is the
    // disconnected first choice, or null without clouds, so callers must check both.
    std::shared_ptr<Cloud> first = cloud(defaultCloud());
    if (!first && !clouds.get().empty()) first = clouds.get().front();
    if (first && first->connected.get()) return first;
    for (const auto& c : clouds.get())
        if (c->connected.get()) return c;
    return first;
}

std::shared_ptr<Cloud> AppModel::cloudForItem(const std::string& itemId) const {
    CloudProvider provider = providerOfItem(itemId);
    std::vector<std::shared_ptr<Cloud>> candidates;
    for (const auto& c : connectedClouds())
        if (c->id().provider == provider) candidates.push_back(c);
    // The prefix only tells the provider, so the stores are asked just when two or more connected
    // clouds share it. If none of them holds the item, the first candidate is returned.
    if (candidates.size() >= 2)
        for (const auto& c : candidates)
            if (c->holdsItem(itemId)) return c;
    if (!candidates.empty()) return candidates.front();
    if (auto fallback = cloud(CloudID(provider))) return fallback;
    return defaultConnectedCloud();
}

std::filesystem::path AppModel::cloudFolder(const Cloud& c) const {
    std::filesystem::path mount = parts_.drive->mountPoint();
    return mount / parts_.settings->folderName(c.id());
}

std::string AppModel::itemPath(const Cloud& c, const std::optional<std::string>& itemId) const {
    if (!itemId || !c.store()) return "";
    std::optional<Account> row = c.store()->account();
    if (!row) return "";
    std::vector<std::string> names;
    std::string current = *itemId;
    // A parent chain longer than any real tree is a cycle in the store: stop
    // there rather than walk it for ever on the main queue.
    for (int depth = 0;; ++depth) {
        if (current == row->rootId) break;
        // Tested after the root check, so a chain of exactly maxPathDepth names that ends at the
        // root still passes.
        if (depth >= maxPathDepth) throw std::runtime_error("the folder chain of this item is too deep");
        std::optional<Item> item = c.store()->item(current);
        // An unknown parent ends the climb, and the path then starts at the topmost item found.
        if (!item) break;
        // Names go in at the front because the climb runs from the item upwards: c inside b inside
        // a gives "a/b/c".
        names.insert(names.begin(), item->shownAs ? *item->shownAs : ShownNames::displayName(item->name));
        if (!item->parentId) break;
        current = *item->parentId;
    }
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? "/" : "") + names[i];
    return joined;
}

std::filesystem::path AppModel::localPath(const Cloud& c, const std::optional<std::string>& itemId) const {
    std::filesystem::path base = cloudFolder(c);
    std::string relative = itemPath(c, itemId);
    // An empty relative path, as for the root or a cloud without a store, stands for the cloud's
    // folder itself.
    std::filesystem::path result = relative.empty() ? base : base / relative;
    std::string standardBase = base.lexically_normal().string();
    std::string standardResult = result.lexically_normal().string();
    while (standardBase.size() > 1 && standardBase.back() == '/') standardBase.pop_back();
    while (standardResult.size() > 1 && standardResult.back() == '/') standardResult.pop_back();
    // Both paths are compared in normalized form, so ".." parts are resolved before the test. The
    // added slash matters: without it a base of /m/Drive would also accept /m/Drive2/x. The
    // comparison is on text alone, so the file need not exist.
    if (standardResult == standardBase || startsWith(standardResult, standardBase + "/")) return result;
    throw std::system_error(ENOENT, std::generic_category(), "the item lies outside its cloud's folder");
}

std::vector<Upload> AppModel::allUploads() const {
    std::vector<Upload> out;
    // Returns copies grouped in the order of the cloud list; uploads of disconnected clouds are
    // left out.
    for (const auto& c : connectedClouds()) out.insert(out.end(), c->inFlight->begin(), c->inFlight->end());
    return out;
}

void AppModel::step(int64_t tick, std::string_view name) const {
    if (parts_.onJobStep) parts_.onJobStep(tick, name);
}

}  // namespace tarvel::app
