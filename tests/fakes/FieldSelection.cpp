/*
 * Turns the selection text into a tree of names, then walks that tree beside a JSON value to check
 * it or cut it down. parse() splits one level at its commas and calls itself for each
 * parenthesised part. add() unfolds a slash path into the same nesting and merges repeated names,
 * so both spellings end as one tree in items_. mismatch() and apply() only read that tree.
 */
#include "fakes/FieldSelection.h"

namespace tarvel::testing {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

FieldSelection FieldSelection::parse(std::string_view text) {
    FieldSelection selection;
    size_t i = 0;
    // The <= allows one more pass at the end of the text, so "" and "a," both reach the empty-name
    // check and throw.
    while (i <= text.size()) {
        // One item: a path, then an optional parenthesised selection.
        size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != '(' && text[i] != ')') ++i;
        std::string_view path = trim(text.substr(start, i - start));
        std::optional<FieldSelection> nested;
        if (i < text.size() && text[i] == '(') {
            int depth = 1;
            size_t open = ++i;
            while (i < text.size() && depth > 0) {
                if (text[i] == '(') ++depth;
                if (text[i] == ')') --depth;
                ++i;
            }
            if (depth != 0) throw Invalid("unbalanced parentheses");
            // Here i is one past the closing parenthesis, so the length leaves it out: in "d(e)"
            // open is 2 and i is 4, which gives "e".
            nested = parse(text.substr(open, i - 1 - open));
        }
        if (i < text.size() && text[i] == ')') throw Invalid("unbalanced parentheses");
        if (path.empty()) throw Invalid("empty field name");
        selection.add(path, std::move(nested));
        if (i >= text.size()) break;
        if (text[i] != ',') throw Invalid("expected a comma");
        ++i;
    }
    return selection;
}

void FieldSelection::add(std::string_view path, std::optional<FieldSelection> nested) {
    size_t slash = path.find('/');
    std::string name(trim(path.substr(0, slash)));
    if (name.empty()) throw Invalid("empty field name");
    if (slash != std::string_view::npos) {
        FieldSelection inner;
        // The nested part belongs to the last name of the path: "b/c(d)" becomes b holding c
        // holding d.
        inner.add(path.substr(slash + 1), std::move(nested));
        nested = std::move(inner);
    }
    auto it = items_.find(name);
    if (it == items_.end()) {
        items_.emplace(name, std::move(nested));
    } else if (it->second && nested) {
        // Two partial selections are united: "a(b),a(c)" selects both b and c.
        for (auto& [k, v] : nested->items_) it->second->add(k, v);
    } else {
        it->second.reset();  // the whole value wins over a part of it
    }
}

std::optional<std::string> FieldSelection::mismatch(const nlohmann::json& shape) const { return mismatch(shape, ""); }

std::optional<std::string> FieldSelection::mismatch(const nlohmann::json& shape, const std::string& prefix) const {
    for (const auto& [name, nested] : items_) {
        if (name == "*") {
            if (nested) return prefix + name;
            continue;
        }
        auto it = shape.find(name);
        if (it == shape.end()) return prefix + name;
        if (nested) {
            if (!it->is_object()) return prefix + name;
            if (auto inner = nested->mismatch(*it, prefix + name + "/")) return inner;
        }
    }
    return std::nullopt;
}

nlohmann::json FieldSelection::apply(const nlohmann::json& value) const {
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(apply(element));
        return out;
    }
    if (!value.is_object()) return value;
    // The wildcard wins over its neighbours: "*,a(b)" keeps a whole.
    if (items_.contains("*")) return value;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, nested] : items_) {
        auto it = value.find(name);
        if (it == value.end()) continue;
        out[name] = nested ? nested->apply(*it) : *it;
    }
    return out;
}

}  // namespace tarvel::testing
