// What needs the user beyond a sign-out: a changed server key, a damaged store, a
// damaged settings file; read from the drive's status files and the settings suite,
// and told once by a desktop notification.
#include "Tarveldrive/Model/App/AppModel.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"

namespace tarvel::app {

std::optional<Trouble> AppModel::trouble(const Cloud& cloud) const {
    if (const auto& change = cloud.keyChange.get()) return keyChangeTrouble(cloud.name.get(), *change);
    if (const auto& damage = cloud.storeDamage.get())
        return storeTrouble(cloud.name.get(), *damage, parts_.paths.dbURL(cloud.id()),
                            parts_.paths.recoveredDir(cloud.id()));
    return std::nullopt;
}

std::optional<Trouble> AppModel::settingsFileTrouble() const {
    if (const auto& damage = settingsDamage.get()) return settingsTrouble(*damage, parts_.settings->defaults().file());
    return std::nullopt;
}

std::vector<std::pair<std::string, Trouble>> AppModel::troubles() const {
    std::vector<std::pair<std::string, Trouble>> out;
    if (auto settingsFile = settingsFileTrouble()) out.emplace_back("", std::move(*settingsFile));
    for (const auto& c : clouds.get())
        if (c->keyChange.get() && c->connected.get()) out.emplace_back(c->key(), *trouble(*c));
    for (const auto& c : clouds.get())
        if (c->storeDamage.get() && !(c->keyChange.get() && c->connected.get()))
            out.emplace_back(c->key(), *trouble(*c));
    return out;
}

std::string AppModel::badgeDetail() const {
    std::vector<std::pair<std::string, Trouble>> all = troubles();
    return all.empty() ? std::string() : all.front().second.brief;
}

Task<void> AppModel::refreshDamage() {
    std::vector<CloudID> ids;
    for (const auto& c : clouds.get()) ids.push_back(c->id());
    auto work = [ids, paths = parts_.paths, settings = parts_.settings] {
        std::vector<std::optional<StoreStatus>> statuses;
        for (const CloudID& id : ids) statuses.push_back(StoreStatus::read(paths.storeStatusURL(id)));
        return std::make_pair(statuses, settings->damage());
    };
    auto [statuses, damage] = co_await parts_.background->run(work);
    settingsDamage.set(damage);
    // The list may have changed while the files were read: match by key.
    for (const auto& c : clouds.get())
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == c->id()) c->storeDamage.set(statuses[i] ? statuses[i] : c->refusedStore);
    noteTroubles();
}

void AppModel::noteTroubles() {
    for (const auto& [key, t] : troubles()) {
        // Once per cloud and what it says (a second changed key is told again).
        if (!notifiedTroubles_.insert(key + "\n" + t.text).second) continue;
        appLog().info("told the user: {}", pub(key.empty() ? std::string("settings") : key));
        parts_.program->notifyDesktop(t.title, t.text);
    }
}

}  // namespace tarvel::app
