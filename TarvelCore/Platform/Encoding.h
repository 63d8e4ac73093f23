// Byte encodings and digests shared by the core: base64 (standard and unpadded
// base64url), lower-case hex, SHA-256 and MD5 (OpenSSL). Pure functions; safe from
// any thread. Decoders return none on any character or length that is not valid.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

std::string base64Encode(std::string_view bytes);                       // with "=" padding
std::optional<std::string> base64Decode(std::string_view text);         // padding required
std::string base64urlEncode(std::string_view bytes);                    // "-" "_", no padding
std::optional<std::string> base64urlDecode(std::string_view text);      // no padding accepted
std::string hexEncode(std::string_view bytes);
std::optional<std::string> hexDecode(std::string_view text);

std::string sha256(std::string_view bytes);  // 32 raw bytes
std::string md5(std::string_view bytes);     // 16 raw bytes

}  // namespace tarvel
