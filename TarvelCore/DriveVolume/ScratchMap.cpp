#include "DriveVolume/ScratchMap.h"

#include "DriveVolume/ShownNames.h"

namespace tarvel {

namespace {

void drop(std::unordered_map<std::string, ScratchMap::Keys>& index, const std::string& at, const std::string& key) {
    auto it = index.find(at);
    if (it == index.end()) return;
    it->second.erase(key);
    if (it->second.empty()) index.erase(it);
}

}  // namespace

const Scratch* ScratchMap::find(const std::string& key) const {
    auto it = all_.find(key);
    return it == all_.end() ? nullptr : &it->second;
}

std::string ScratchMap::nameKey(const std::string& folder, const std::string& shownKey) {
    std::string k = folder;
    k += '\0';
    k += shownKey;
    return k;
}

std::string ScratchMap::nameKeyOf(const Scratch& s) const {
    return nameKey(s.parent, names_.key(ShownNames::displayName(s.name)));
}

void ScratchMap::set(const std::optional<Scratch>& value, const std::string& key) {
    std::optional<Scratch> old;
    if (auto it = all_.find(key); it != all_.end()) {
        old = std::move(it->second);
        all_.erase(it);
        drop(byParent_, old->parent, key);
    }
    if (value) {
        all_[key] = *value;
        byParent_[value->parent].insert(key);
    }
    bool sameName = (!old && !value) ||
                    (old && value && old->name == value->name && old->parent == value->parent);
    if (sameName) {
        // Same folder and name: the name index already holds the key.
        return;
    }
    if (old) drop(byName_, nameKeyOf(*old), key);
    if (value) byName_[nameKeyOf(*value)].insert(key);
}

std::optional<Scratch> ScratchMap::removeValue(const std::string& key) {
    auto it = all_.find(key);
    if (it == all_.end()) return std::nullopt;
    Scratch s = it->second;
    set(std::nullopt, key);
    return s;
}

std::vector<std::pair<std::string, Scratch>> ScratchMap::children(const std::string& folder) const {
    std::vector<std::pair<std::string, Scratch>> out;
    const Keys* keys = byParent(folder);
    if (!keys) return out;
    for (const std::string& k : *keys)
        if (const Scratch* s = find(k)) out.emplace_back(k, *s);
    return out;
}

const ScratchMap::Keys* ScratchMap::byName(const std::string& folder, const std::string& shownKey) const {
    auto it = byName_.find(nameKey(folder, shownKey));
    return it == byName_.end() ? nullptr : &it->second;
}

const ScratchMap::Keys* ScratchMap::byParent(const std::string& folder) const {
    auto it = byParent_.find(folder);
    return it == byParent_.end() ? nullptr : &it->second;
}

}  // namespace tarvel
