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

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::string precomposed(std::string_view text) { return utf8(nfc(text)); }

std::string foldName(std::string_view name) {
    icu::UnicodeString s = nfc(name);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return utf8(s);
}

}  // namespace tarvel
