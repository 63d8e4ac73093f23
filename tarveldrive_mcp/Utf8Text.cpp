#include "tarveldrive_mcp/Utf8Text.h"

#include <glib.h>

#include <cstdint>
#include <cstring>

namespace tarvel::mcp {

namespace {

// Length of the well-formed sequence at `i`, or 0 when the bytes there are not one.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t n;
    std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return n;
}

// How many bytes of an invalid sequence to replace by one U+FFFD: the maximal
// prefix that could have started a valid sequence, at least one byte.
std::size_t invalidLength(std::string_view s, std::size_t i) {
    std::size_t k = 1;
    while (k < 4 && i + k < s.size()) {
        std::string_view prefix = s.substr(i, k + 1);
        // A prefix is viable when completing it with continuation bytes could be valid.
        std::string probe(prefix);
        while (probe.size() < 4) probe.push_back(static_cast<char>(0x80));
        std::size_t n = sequenceLength(probe, 0);
        if (n == 0 || n < k + 1) break;
        ++k;
    }
    return k;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Plain ASCII, eight bytes at a time: most text is, and reads are 4 MiB.
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        std::size_t n = sequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string toValidUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = sequenceLength(text, i);
        if (n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalidLength(text, i);
        }
    }
    return out;
}

bool isBlank(std::string_view line) {
    // Walked by length, not to the first NUL: a line holding a NUL is not blank.
    const std::string valid = toValidUtf8(line);
    const char* end = valid.data() + valid.size();
    for (const char* p = valid.data(); p < end; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c != '\t' && g_unichar_type(c) != G_UNICODE_SPACE_SEPARATOR) return false;
    }
    return true;
}

namespace {

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

std::string foldCase(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
        return out;
    }
    std::string composed = nfc(text);
    gchar* folded = g_utf8_casefold(composed.data(), static_cast<gssize>(composed.size()));
    std::string out(folded);
    g_free(folded);
    return nfc(out);
}

}  // namespace

std::string nfc(std::string_view text) {
    // Plain ASCII is its own composed form: most names are, and lists and
    // searches of large folders compare every one.
    if (isAscii(text)) return std::string(text);
    std::string valid = toValidUtf8(text);
    gchar* normal = g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()), G_NORMALIZE_NFC);
    if (normal == nullptr) return valid;
    std::string out(normal);
    g_free(normal);
    return out;
}

bool containsIgnoringCase(std::string_view name, std::string_view query) {
    return FoldedQuery(query).foundIn(name);
}

FoldedQuery::FoldedQuery(std::string_view query) : folded_(foldCase(query)) {}

bool FoldedQuery::foundIn(std::string_view name) const { return foldCase(name).find(folded_) != std::string::npos; }

}  // namespace tarvel::mcp
