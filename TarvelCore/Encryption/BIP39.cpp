/*
 * Converts between 32 bytes of entropy and 24 words by treating both as one run of 264 bits: 256
 * of entropy, then 8 of checksum, cut into groups of 11. phrase appends the checksum byte and
 * reads each group as a word index. entropy goes back: it lower-cases the text, splits it at white
 * space, looks the words up, packs their indexes into 33 bytes and compares the last byte with a
 * fresh checksum.
 */
#include "Encryption/BIP39.h"

#include "Encryption/CryptoError.h"
#include "Platform/Encoding.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <stdexcept>
#include <unordered_map>

namespace tarvel::BIP39 {

namespace detail {
// 2048 is 2 to the 11th, so any 11-bit index picks a word. A word's position is its value:
// reordering the list would change what existing phrases mean.
extern const char* const englishWords[2048];
}

namespace {

constexpr int wordCount = 24;
constexpr std::size_t entropySize = 32;
constexpr int bitsPerWord = 11;

using WipedUChars = std::vector<UChar, tarvel::detail::WipingAllocator<UChar>>;

const std::unordered_map<std::string_view, int>& indexOfWord() {
    static const std::unordered_map<std::string_view, int> table = [] {
        std::unordered_map<std::string_view, int> t;
        t.reserve(2048);
        for (int i = 0; i < 2048; ++i) t.emplace(detail::englishWords[i], i);
        return t;
    }();
    return table;
}

// The first byte of SHA-256(entropy): the phrase's checksum.
char checksum(std::string_view entropy) {
    std::string digest = sha256(entropy);
    char first = digest[0];
    tarvel::detail::wipe(digest.data(), digest.size());
    return first;
}

// The phrase lower-cased with the root locale's full mapping, as UTF-16. Bytes that
// are not UTF-8 become U+FFFD, which no word contains.
WipedUChars lowerCased(std::string_view phrase) {
    // Far beyond any phrase; keeps the lengths inside ICU's int32_t.
    if (phrase.size() > 65536) throw CryptoError(CryptoError::Kind::badPhrase);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &length, phrase.data(), static_cast<int32_t>(phrase.size()), 0xFFFD, nullptr,
                         &status);
    // With no destination the call only measures, so an overflow status is the expected result
    // here and not an error.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw CryptoError(CryptoError::Kind::badPhrase);
    WipedUChars utf16(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length, phrase.data(),
                         static_cast<int32_t>(phrase.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) throw CryptoError(CryptoError::Kind::badPhrase);

    WipedUChars lower(static_cast<std::size_t>(length) * 3 + 1);  // lower-casing can grow a string
    for (;;) {
        status = U_ZERO_ERROR;
        int32_t lowerLength =
            u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), length, "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lower = WipedUChars(static_cast<std::size_t>(lowerLength) + 1);
            continue;
        }
        if (U_FAILURE(status)) throw CryptoError(CryptoError::Kind::badPhrase);
        lower.resize(static_cast<std::size_t>(lowerLength));
        return lower;
    }
}

}  // namespace

SecureBytes phrase(const SecureBytes& entropy) {
    if (entropy.size() != entropySize) throw std::invalid_argument("a recovery phrase needs 32 bytes of entropy");
    SecureBytes bits(entropy.view());
    bits.push_back(checksum(entropy.view()));
    SecureBytes out;
    // A list word has at most 8 letters, so 24 words with their spaces fit in 216 bytes and the
    // phrase is built without reallocating.
    out.reserve(wordCount * 9);
    for (int w = 0; w < wordCount; ++w) {
        int index = 0;
        // Word w takes bits 11w to 11w + 10, highest first: word 1 is bits 11 to 21, the low five
        // bits of byte 1 and then the top six of byte 2.
        for (int b = w * bitsPerWord; b < (w + 1) * bitsPerWord; ++b)
            index = (index << 1) | ((bits.bytes()[b / 8] >> (7 - b % 8)) & 1);
        if (w > 0) out.push_back(' ');
        out.append(detail::englishWords[index]);
    }
    return out;
}

SecureBytes entropy(std::string_view text) {
    const WipedUChars lower = lowerCased(text);
    const auto& table = indexOfWord();

    // Words are read into a small buffer; a word no list word can be (longer than any
    // of them, or not ASCII) is refused without a lookup.
    std::array<int, wordCount> indexes{};
    std::array<char, 9> word{};
    std::size_t wordLength = 0;
    bool inWord = false, impossible = false, bad = false;
    int words = 0;
    auto finishWord = [&] {
        if (!inWord) return;
        // The count is tested before the store, so a 25th word marks the text bad instead of
        // writing past indexes.
        if (words < wordCount && !impossible) {
            auto it = table.find(std::string_view(word.data(), wordLength));
            if (it == table.end()) bad = true;
            else indexes[static_cast<std::size_t>(words)] = it->second;
        } else {
            bad = true;
        }
        ++words;
        inWord = impossible = false;
        wordLength = 0;
    };
    int32_t i = 0;
    const auto length = static_cast<int32_t>(lower.size());
    while (i < length && !bad) {
        UChar32 c;
        U16_NEXT(lower.data(), i, length, c);
        if (u_isUWhiteSpace(c)) {
            finishWord();
            continue;
        }
        inWord = true;
        if (c < 0x80 && wordLength < word.size()) word[wordLength++] = static_cast<char>(c);
        else impossible = true;
    }
    finishWord();
    // Wiped before the check below, so that a refused phrase leaves no letters behind either.
    tarvel::detail::wipe(word.data(), word.size());
    if (bad || words != wordCount) {
        tarvel::detail::wipe(indexes.data(), sizeof indexes);
        throw CryptoError(CryptoError::Kind::badPhrase);
    }

    SecureBytes bits(entropySize + 1);
    // The reverse of the loop in phrase. Word 23 fills bits 253 to 263, so its top three bits end
    // the entropy and its low eight are the checksum byte.
    for (int w = 0; w < wordCount; ++w) {
        for (int k = 0; k < bitsPerWord; ++k) {
            int b = w * bitsPerWord + k;
            if ((indexes[static_cast<std::size_t>(w)] >> (bitsPerWord - 1 - k)) & 1)
                bits.bytes()[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
        }
    }
    tarvel::detail::wipe(indexes.data(), sizeof indexes);
    const char expected = bits.data()[entropySize];
    bits.resize(entropySize);
    // Eight bits cannot catch every slip: about one in 256 wrong phrases made of list words passes
    // here, and is left for the unwrapping in KeyBundle::unlock to refuse.
    if (checksum(bits.view()) != expected) throw CryptoError(CryptoError::Kind::badChecksum);
    return bits;
}

}  // namespace tarvel::BIP39
