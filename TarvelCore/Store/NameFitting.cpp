/*
 * Splits names at the last dot to place a suffix before the extension, and cuts only the stem when
 * the whole would pass the byte limit.
 */
#include "Store/NameFitting.h"

#include "Platform/UnicodeText.h"

namespace tarvel::NameFitting {

std::string_view pathExtension(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string insertingSuffix(std::string_view suffix, std::string_view name) {
    if (suffix.empty()) return std::string(name);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::string(name) + std::string(suffix);
    return std::string(name.substr(0, dot)) + std::string(suffix) + std::string(name.substr(dot));
}

std::string fit(std::string_view name, std::string_view suffix) {
    if (name.size() + suffix.size() <= kMaxNameBytes) return insertingSuffix(suffix, name);
    std::string_view ext = pathExtension(name);
    std::string_view stem = name;
    std::string tail(suffix);
    // The extension stays whole only if at least one byte is left for the stem; otherwise it is
    // cut as part of the stem. A 260-byte "….txt" with a 4-byte suffix has an 8-byte tail and 247
    // bytes of room.
    if (!ext.empty() && ext.size() + 1 + suffix.size() <= kMaxNameBytes - 1) {
        stem = name.substr(0, name.size() - ext.size() - 1);
        tail += "." + std::string(ext);
    }
    size_t room = tail.size() < kMaxNameBytes ? kMaxNameBytes - tail.size() : 0;
    return prefixFitting(stem, room) + tail;
}

}  // namespace tarvel::NameFitting
