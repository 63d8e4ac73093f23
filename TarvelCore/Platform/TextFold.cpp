#include "Platform/TextFold.h"

#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tarvel {

namespace {

icu::UnicodeString nfc(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return s;
    icu::UnicodeString out = n->normalize(s, status);
    return U_FAILURE(status) ? s : out;
}

// ASCII text is its own canonical form, and folding it only lowers A to Z: the common
// case skips ICU.
bool isASCII(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::string precomposed(std::string_view text) { return isASCII(text) ? std::string(text) : utf8(nfc(text)); }

std::string foldName(std::string_view name) {
    if (isASCII(name)) {
        std::string out(name);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString s = nfc(name);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return utf8(s);
}

}  // namespace tarvel
