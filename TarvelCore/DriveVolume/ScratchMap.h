// The scratch copies of one volume, by key, with two indexes kept in step: the keys
// of each folder, and the keys under each folder and shown name ("name key": the
// folder key, one NUL, the cloud's NameRule key of the shown name). Several keys may
// share a name key (names that differ only in composition, or in case where the
// cloud folds it).
// Every change goes through set(); iteration order is unspecified.
// A plain value; not thread-safe (the volume's lock guards it).
#pragma once

#include "DriveVolume/Scratch.h"
#include "Store/NameRule.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvel {

class ScratchMap {
public:
    using Keys = std::set<std::string>;

    explicit ScratchMap(NameRule names) : names_(names) {}

    // The copy of a key, or nullptr.
    const Scratch* find(const std::string& key) const;
    bool contains(const std::string& key) const { return all_.count(key) != 0; }
    bool empty() const { return all_.empty(); }
    size_t size() const { return all_.size(); }

    // Makes `value` the key's copy, or removes the key for none.
    void set(const std::optional<Scratch>& value, const std::string& key);
    // The key's former copy, after removing it.
    std::optional<Scratch> removeValue(const std::string& key);

    // The (key, copy) pairs of a folder.
    std::vector<std::pair<std::string, Scratch>> children(const std::string& folder) const;
    // The keys under a folder and shown-name key (names_.key of the shown name).
    const Keys* byName(const std::string& folder, const std::string& shownKey) const;
    // The folder's key set, or nullptr.
    const Keys* byParent(const std::string& folder) const;

    static std::string nameKey(const std::string& folder, const std::string& shownKey);
    // The name key a copy is indexed under.
    std::string nameKeyOf(const Scratch& s) const;

    auto begin() const { return all_.begin(); }
    auto end() const { return all_.end(); }

private:
    NameRule names_;
    std::unordered_map<std::string, Scratch> all_;
    std::unordered_map<std::string, Keys> byParent_;
    std::unordered_map<std::string, Keys> byName_;
};

}  // namespace tarvel
