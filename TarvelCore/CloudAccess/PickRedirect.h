// Reads the loopback redirect of the Google file picker: decides from the request's
// first line whether it is the redirect the application waits for (right method and
// state) and what it carries. Stale, foreign and malformed requests are not errors:
// they give none, and the listener keeps waiting. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

namespace PickRedirect {

struct Result {
    // True when the picker reported an error (the pick ends as cancelled; the error
    // text is not passed on). Otherwise `ids` holds the picked files' ids in order.
    bool cancelled = false;
    std::vector<std::string> ids;
    friend bool operator==(const Result&, const Result&) = default;
};

// `requestLine` is the first line without its line end; `state` the one the
// application put into the picker's request.
std::optional<Result> parse(std::string_view requestLine, std::string_view state);

}  // namespace PickRedirect

}  // namespace tarvel
