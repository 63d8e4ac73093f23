#include "Store/NameFitting.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace tarvel::NameFitting {

namespace {

// Removes whole characters from the end of `stem` until it is at most `maxBytes`.
std::string cutToBytes(std::string_view stem, size_t maxBytes) {
    if (stem.size() <= maxBytes) return std::string(stem);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(stem.data(), static_cast<int32_t>(stem.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> chars(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        // Without character boundaries, fall back to code points.
        std::string out(stem.substr(0, maxBytes));
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
        return out;
    }
    chars->setText(text);
    for (int32_t end = chars->last(); end != icu::BreakIterator::DONE; end = chars->previous()) {
        std::string out;
        text.tempSubString(0, end).toUTF8String(out);
        if (out.size() <= maxBytes) return out;
    }
    return {};
}

}  // namespace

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
    if (!ext.empty() && ext.size() + 1 + suffix.size() <= kMaxNameBytes - 1) {
        stem = name.substr(0, name.size() - ext.size() - 1);
        tail += "." + std::string(ext);
    }
    size_t room = tail.size() < kMaxNameBytes ? kMaxNameBytes - tail.size() : 0;
    return cutToBytes(stem, room) + tail;
}

}  // namespace tarvel::NameFitting
