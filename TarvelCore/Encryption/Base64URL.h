// The text form of wrapped keys, salts and sealed names and sizes: unpadded URL-safe
// Base64 (RFC 4648 section 5).
//
// Decoding is lenient about form and strict about content: padded and unpadded text
// and the standard alphabet ("+", "/") are accepted too, while whitespace, any other
// character and a length of 4k + 1 are refused.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvel::Base64URL {

// Never emits "=", "+" or "/". 16 bytes give 22 characters, 32 give 43, 60 give 80.
std::string encode(std::string_view bytes);

// Throws CryptoError badBase64 for text that does not decode.
std::string decode(std::string_view text);

}  // namespace tarvel::Base64URL
