#include "Encryption/Base64URL.h"

#include "Encryption/CryptoError.h"
#include "Platform/Encoding.h"

namespace tarvel::Base64URL {

std::string encode(std::string_view bytes) { return base64urlEncode(bytes); }

std::string decode(std::string_view text) {
    // Map onto the standard alphabet and restore the padding, then decode strictly.
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard += '=';
    std::optional<std::string> bytes = base64Decode(standard);
    if (!bytes) throw CryptoError(CryptoError::Kind::badBase64);
    return std::move(*bytes);
}

}  // namespace tarvel::Base64URL
