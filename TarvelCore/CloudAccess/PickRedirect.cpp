#include "CloudAccess/PickRedirect.h"

#include "Platform/Url.h"

#include <map>

namespace tarvel::PickRedirect {

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

std::optional<Result> parse(std::string_view requestLine, std::string_view state) {
    auto pieces = split(requestLine, ' ');
    if (pieces.size() < 2 || pieces[0] != "GET") return std::nullopt;
    auto url = Url::parse("http://127.0.0.1" + pieces[1]);
    if (!url) return std::nullopt;

    std::map<std::string, std::string> items;
    if (url->query) {
        auto parsed = parseQuery(*url->query);
        if (!parsed) return std::nullopt;
        for (auto& item : *parsed) items.try_emplace(item.name, item.value.value_or(""));
    }
    auto s = items.find("state");
    if (s == items.end() || s->second != state) return std::nullopt;
    if (items.contains("error")) return Result{true, {}};
    auto ids = items.find("picked_file_ids");
    return Result{false, ids == items.end() ? std::vector<std::string>{} : split(ids->second, ',')};
}

}  // namespace tarvel::PickRedirect
