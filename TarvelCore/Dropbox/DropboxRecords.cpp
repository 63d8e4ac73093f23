/*
 * Decodes Dropbox's JSON answers into plain records and digs tags and values out of its nested
 * unions. Listing::fromJSON builds a page by running DropboxMeta::fromJSON on each entry, and both
 * reject a wrong kind by throwing. The two searchers, tagPath and deepValue, do not throw on an
 * odd shape: they stop and return what they have, or null. byteCount is the one gate for sizes and
 * offsets, whether read from a record or found by deepValue.
 */
#include "Dropbox/DropboxRecords.h"

#include "CloudRecords/JsonFields.h"

namespace tarvel::dropbox {

namespace {

using json = nlohmann::json;

// An optional value of a fixed kind: missing or null is absent, another kind throws.
std::optional<std::string> optionalText(const json& j, const char* key) {
    return json_fields::optional<std::string>(j, key);
}

std::optional<int64_t> optionalCount(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    auto count = byteCount(&*it);
    // byteCount only says none, so a present but negative, fractional or oversized value is turned
    // into an exception here instead of passing as absent.
    if (!count) throw json::type_error::create(302, std::string(key) + " must be a byte count", &*it);
    return count;
}

}  // namespace

std::optional<int64_t> byteCount(const json* value) {
    if (!value) return std::nullopt;
    // is_number_integer also holds for unsigned values, so those are settled first, with the limit
    // checked before the cast: 9223372036854775808 gives none, not a negative count.
    if (value->is_number_unsigned()) {
        uint64_t v = value->get<uint64_t>();
        if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (value->is_number_integer()) {
        int64_t v = value->get<int64_t>();
        if (v < 0) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::string requiredText(const json& j, const char* key) {
    const auto& value = j.at(key);
    if (!value.is_string()) throw json::type_error::create(302, std::string(key) + " must be text", &value);
    return value.get<std::string>();
}

DropboxMeta DropboxMeta::fromJSON(const json& j) {
    if (!j.is_object()) throw json::type_error::create(302, "metadata must be an object", &j);
    DropboxMeta m;
    m.tag = optionalText(j, ".tag");
    m.id = optionalText(j, "id");
    m.name = requiredText(j, "name");
    m.path_lower = optionalText(j, "path_lower");
    m.rev = optionalText(j, "rev");
    m.size = optionalCount(j, "size");
    m.content_hash = optionalText(j, "content_hash");
    m.server_modified = optionalText(j, "server_modified");
    m.client_modified = optionalText(j, "client_modified");
    return m;
}

json DropboxMeta::toJSON() const {
    // Absent fields are left out, not written as null; a record made by fromJSON reads back equal.
    json j = json::object();
    if (tag) j[".tag"] = *tag;
    if (id) j["id"] = *id;
    j["name"] = name;
    if (path_lower) j["path_lower"] = *path_lower;
    if (rev) j["rev"] = *rev;
    if (size) j["size"] = *size;
    if (content_hash) j["content_hash"] = *content_hash;
    if (server_modified) j["server_modified"] = *server_modified;
    if (client_modified) j["client_modified"] = *client_modified;
    return j;
}

Listing Listing::fromJSON(const json& j) {
    Listing l;
    // One undecodable entry throws and fails the whole page, so no cursor is handed out that would
    // skip past it.
    for (const auto& e : json_fields::array(j, "entries")) l.entries.push_back(DropboxMeta::fromJSON(e));
    l.cursor = requiredText(j, "cursor");
    const auto& more = j.at("has_more");
    if (!more.is_boolean()) throw json::type_error::create(302, "has_more must be a boolean", &more);
    l.has_more = more.get<bool>();
    return l;
}

std::string tagPath(const json& value) {
    std::string path;
    const json* current = &value;
    // Iterative, so a deeply nested answer cannot exhaust the stack.
    while (current->is_object()) {
        auto tag = current->find(".tag");
        if (tag == current->end() || !tag->is_string()) break;
        const std::string& t = tag->get_ref<const std::string&>();
        if (!path.empty()) path += '/';
        path += t;
        // A union keeps its payload under a key named by its tag. A batch entry tagged "success"
        // has its fields beside the tag instead, so without a "success" key the walk ends here
        // with exactly "success", which settleBatch compares against.
        auto inner = current->find(t);
        if (inner == current->end()) break;
        current = &*inner;
    }
    return path;
}

// The result points into `value`, which must outlive it; a stored null comes back as a pointer to
// JSON null, not as nullptr. An object's own key wins over its children, and a whole branch is
// searched before its sibling: for "k", {"a":{"x":{"k":1}},"b":{"k":2}} gives 1. Siblings go in
// key order, since nlohmann::json sorts object keys.
const json* deepValue(std::string_view key, const json& value) {
    // Depth first with an explicit stack (outside input must not recurse unbounded).
    std::vector<const json*> stack{&value};
    while (!stack.empty()) {
        const json* v = stack.back();
        stack.pop_back();
        if (!v->is_object()) continue;
        if (auto it = v->find(key); it != v->end()) return &*it;
        // Push in reverse so the first value is searched first.
        std::vector<const json*> children;
        for (const auto& [k, child] : v->items())
            if (child.is_object()) children.push_back(&child);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return nullptr;
}

}  // namespace tarvel::dropbox
