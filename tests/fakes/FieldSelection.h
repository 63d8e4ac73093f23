// The partial-answer selector of Google's JSON APIs (the "fields" parameter), as the
// fake Google Drive server reads it: "a,b/c,d(e,f(g))", where "b/c" is the same as
// "b(c)" and "*" selects every key of its level. A selection is checked against the
// shape of the resource (so a misspelt field is refused, as the real API does) and
// applied to an answer, element by element inside arrays. A plain value.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvel::testing {

class FieldSelection {
public:
    struct Invalid : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Throws Invalid on unbalanced parentheses or empty names.
    static FieldSelection parse(std::string_view text);

    // The first selected name the shape does not have ("files/sizee"); none when the
    // selection fits. `shape` is an object tree: a key with an object value can be
    // selected into, one with null cannot; arrays are described by their element.
    std::optional<std::string> mismatch(const nlohmann::json& shape) const;

    // The selected part of `value`; keys the value lacks are left out.
    nlohmann::json apply(const nlohmann::json& value) const;

private:
    // name → the nested selection, or none for the whole value.
    std::map<std::string, std::optional<FieldSelection>> items_;

    void add(std::string_view path, std::optional<FieldSelection> nested);
    std::optional<std::string> mismatch(const nlohmann::json& shape, const std::string& prefix) const;
};

}  // namespace tarvel::testing
