// The update feed: one JSON document that carries the newest release, signed with the
// publisher's Ed25519 key so that a feed served by anyone else is never believed.
//
//   {"signed": "<release JSON as text>", "signature": "<base64 of the 64-byte
//    Ed25519 signature over the UTF-8 bytes of that text>"}
//   release: {"version": "0.2.0", "build": 12, "url": "https://…", "notes": "…"}
//
// The signature is checked over the exact text before the release is parsed; any
// malformed, oversized or unsigned document gives nothing. Pure functions; safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::app {

struct UpdateRelease {
    std::string version;  // shown to the user
    int64_t build = 0;    // compared with this build's number
    std::string url;      // https page of the release
    std::string notes;
    friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

namespace UpdateFeed {

inline constexpr size_t kMaxDocumentBytes = 256 * 1024;
inline constexpr size_t kMaxVersionLength = 64;
inline constexpr size_t kMaxNotesLength = 8192;

// The release of a correctly signed document; `publicKey` is the publisher's raw
// 32-byte Ed25519 key in standard base64.
std::optional<UpdateRelease> read(std::string_view document, std::string_view publicKey);

// The document for `release` signed with a raw 32-byte Ed25519 private key (the
// publisher's tool and the tests).
std::string sign(const UpdateRelease& release, std::string_view privateKey);

}  // namespace UpdateFeed

}  // namespace tarvel::app
