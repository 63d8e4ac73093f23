#include "Platform/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace tarvel {

namespace {

bool isBlank(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

bool isWhitespace(UChar32 c) {
    if (c < 0) return false;  // an invalid sequence is content
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmed(std::string_view text, bool (*drop)(UChar32)) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (!drop(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (!drop(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

}  // namespace

std::string trimWhitespace(std::string_view text) { return trimmed(text, isWhitespace); }

std::string trimBlanks(std::string_view text) { return trimmed(text, isBlank); }

std::string lowercased(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string repairedUTF8(std::string_view bytes) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool isValidUTF8(std::string_view bytes) { return repairedUTF8(bytes) == bytes; }

namespace {

// A character (grapheme cluster) iterator over UTF-8 text; its offsets are byte
// offsets. `ok` is false when ICU could not set it up.
struct CharacterBreaks {
    std::unique_ptr<UText, decltype(&utext_close)> text{nullptr, utext_close};
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks{nullptr, ubrk_close};
    bool ok = false;

    explicit CharacterBreaks(std::string_view utf8) {
        UErrorCode status = U_ZERO_ERROR;
        text.reset(utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
        breaks.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), text.get(), &status);
        ok = U_SUCCESS(status);
    }
};

}  // namespace

size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    CharacterBreaks characters(text);
    if (!characters.ok) return text.size();
    size_t count = 0;
    ubrk_first(characters.breaks.get());
    while (ubrk_next(characters.breaks.get()) != UBRK_DONE) ++count;
    return count;
}

std::string prefixFitting(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    CharacterBreaks characters(text);
    int32_t cut = 0;
    if (characters.ok) {
        // For UTF-8 text the iterator's offsets are byte offsets. ICU moves an offset
        // inside a character back to that character's start before looking, so start
        // from the last code point start at or before the limit and keep it when it
        // is a boundary itself.
        auto limit = static_cast<int32_t>(maxBytes);
        while (limit > 0 && (static_cast<uint8_t>(text[static_cast<size_t>(limit)]) & 0xC0) == 0x80) --limit;
        int32_t boundary = ubrk_isBoundary(characters.breaks.get(), limit) ? limit
                                                                           : ubrk_preceding(characters.breaks.get(), limit);
        if (boundary != UBRK_DONE && boundary > 0) cut = boundary;
    } else {
        // Without ICU's rules, at least never split a code point.
        cut = static_cast<int32_t>(maxBytes);
        while (cut > 0 && (static_cast<uint8_t>(text[static_cast<size_t>(cut)]) & 0xC0) == 0x80) --cut;
    }
    return std::string(text.substr(0, static_cast<size_t>(cut)));
}

}  // namespace tarvel
