#include "Platform/JsonInput.h"

namespace tarvel::JsonInput {
using json = nlohmann::json;

json parse(std::string_view text, int maxDepth) {
    // The callback sees every array and object as it opens, with the number of
    // containers around it; the first one too deep ends the parse.
    try {
        return json::parse(text, [maxDepth](int depth, json::parse_event_t event, json&) {
            if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
                depth >= maxDepth)
                throw json::parse_error::create(101, 0, "nested deeper than " + std::to_string(maxDepth) + " levels",
                                                static_cast<const json*>(nullptr));
            return true;
        });
    } catch (const json::out_of_range& e) {
        // A number beyond what a double holds (1e400) is thrown as out of range; to
        // every caller it is text that is not JSON it can read.
        throw json::parse_error::create(101, 0, e.what(), static_cast<const json*>(nullptr));
    }
}

json parseOrDiscarded(std::string_view text, int maxDepth) {
    try {
        return parse(text, maxDepth);
    } catch (const json::exception&) {
        return json(json::value_t::discarded);
    }
}

}  // namespace tarvel::JsonInput
