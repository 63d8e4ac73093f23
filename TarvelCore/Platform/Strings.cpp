#include "Platform/Strings.h"

namespace tarvel {

std::vector<std::string> splitNonEmpty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        size_t end = text.find(separator);
        if (end == std::string_view::npos) end = text.size();
        if (end > 0) pieces.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return pieces;
}

}  // namespace tarvel
