/*
 * Rebuilds a URL from the request line, gathers its query into a name-to-value map and checks the
 * state first, so neither an error nor picked ids count without a match.
 */
#include "CloudAccess/PickRedirect.h"

#include "CloudAccess/LoopbackListener.h"
#include "Platform/Strings.h"
#include "Platform/Url.h"

#include <map>

namespace tarvel::PickRedirect {

std::optional<Result> parse(std::string_view requestLine, std::string_view state) {
    auto target = LoopbackListener::getTarget(requestLine);
    if (!target) return std::nullopt;
    auto url = Url::parse("http://127.0.0.1" + *target);
    if (!url) return std::nullopt;

    std::map<std::string, std::string> items;
    if (url->query) {
        auto parsed = parseQuery(*url->query);
        if (!parsed) return std::nullopt;
        // try_emplace keeps the first of repeated names, so "state=a&state=b" is compared as "a";
        // a name without a value is stored as empty text.
        for (auto& item : *parsed) items.try_emplace(item.name, item.value.value_or(""));
    }
    auto s = items.find("state");
    if (s == items.end() || s->second != state) return std::nullopt;
    if (items.contains("error")) return Result{true, {}};
    auto ids = items.find("picked_file_ids");
    return Result{false, ids == items.end() ? std::vector<std::string>{} : splitNonEmpty(ids->second, ',')};
}

}  // namespace tarvel::PickRedirect
