#include "DriveVolume/Scratch.h"

#include "Platform/Encoding.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace tarvel {

namespace {

using ordered = nlohmann::ordered_json;
using json = nlohmann::json;

template <typename T>
void putOptional(ordered& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

// A key's value of the wanted kind; a missing key leaves `out` alone; another kind
// rejects the sidecar.
struct Reader {
    const json& j;
    bool ok = true;

    const json* find(const char* key) const {
        auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    }
    void text(const char* key, std::optional<std::string>& out) {
        if (const json* v = find(key)) {
            if (v->is_string()) out = v->get<std::string>();
            else ok = false;
        }
    }
    void integer(const char* key, std::optional<int64_t>& out) {
        if (const json* v = find(key)) {
            // An unsigned value above the signed range would wrap: refuse it.
            if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX))
                out = v->get<int64_t>();
            else
                ok = false;
        }
    }
    void flag(const char* key, bool& out) {
        if (const json* v = find(key)) {
            if (v->is_boolean()) out = v->get<bool>();
            else ok = false;
        }
    }
};

}  // namespace

std::string Scratch::sidecarJSON() const {
    ordered j = ordered::object();
    j["parent"] = parent;
    j["name"] = name;
    putOptional(j, "target", target);
    putOptional(j, "base", base);
    putOptional(j, "baseHash", baseHash);
    j["dirty"] = dirty;
    putOptional(j, "upload", upload);
    putOptional(j, "staging", staging ? staging : queuedStage);
    j["rewritten"] = rewritten;
    putOptional(j, "root", root);
    putOptional(j, "mode", mode);
    putOptional(j, "quarantine", quarantine);
    ordered attrs = ordered::object();
    for (const auto& [k, v] : xattrs) attrs[k] = base64Encode(v);
    j["xattrs"] = std::move(attrs);
    j["unlinked"] = unlinked;
    putOptional(j, "linkTarget", linkTarget);
    if (accessed)
        j["accessed"] = std::chrono::duration_cast<std::chrono::nanoseconds>(accessed->time_since_epoch()).count();
    if (closed) j["closed"] = true;
    if (synced) j["synced"] = true;
    // Names come from the cloud and may hold bytes that are not UTF-8; replace them
    // rather than fail, so a sidecar can always be written.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Scratch> Scratch::fromSidecar(std::string_view text) {
    json j = JsonInput::parseOrDiscarded(text);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    Reader r{j};
    Scratch s;
    std::optional<std::string> parent, name;
    r.text("parent", parent);
    r.text("name", name);
    const json* dirty = r.find("dirty");
    if (!parent || !name || !dirty || !dirty->is_boolean()) return std::nullopt;
    s.parent = std::move(*parent);
    s.name = std::move(*name);
    s.dirty = dirty->get<bool>();
    r.text("target", s.target);
    r.integer("base", s.base);
    r.text("baseHash", s.baseHash);
    r.text("upload", s.upload);
    r.text("staging", s.staging);
    r.flag("rewritten", s.rewritten);
    r.text("root", s.root);
    r.integer("mode", s.mode);
    r.text("quarantine", s.quarantine);
    r.flag("unlinked", s.unlinked);
    r.text("linkTarget", s.linkTarget);
    r.flag("closed", s.closed);
    r.flag("synced", s.synced);
    std::optional<int64_t> accessed;
    r.integer("accessed", accessed);
    if (accessed)
        s.accessed = SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(*accessed)));
    if (const json* attrs = r.find("xattrs")) {
        if (!attrs->is_object()) return std::nullopt;
        for (const auto& [k, v] : attrs->items()) {
            if (!v.is_string()) return std::nullopt;
            std::optional<std::string> bytes = base64Decode(v.get<std::string>());
            if (!bytes) return std::nullopt;
            s.xattrs[k] = std::move(*bytes);
        }
    }
    if (!r.ok) return std::nullopt;
    return s;
}

std::filesystem::path Scratch::sidecarURL() const {
    std::filesystem::path p = url;
    p += std::string(sidecarExtension);
    return p;
}

std::filesystem::path Scratch::spareURL() const {
    std::filesystem::path p = sidecarURL();
    p += std::string(spareExtension);
    return p;
}

}  // namespace tarvel
