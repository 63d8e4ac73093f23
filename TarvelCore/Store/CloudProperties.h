// The system's own metadata of a cloud file, kept in the file's application
// properties (a text-to-text map), and the name suffixes of a backend that carries
// its marks in file names. Constants and one pure test; safe from any thread.
#pragma once

#include <string_view>

namespace tarvel {

struct DriveFile;

namespace CloudProperties {

inline constexpr std::string_view encrypted = "tdEnc";      // "1": content and name are encrypted
inline constexpr std::string_view sealedSize = "tdSize";    // plain size, sealed with the name key
inline constexpr std::string_view mode = "tdMode";          // POSIX permission bits, base 8
inline constexpr std::string_view quarantine = "tdQuar";    // the quarantine value, "-" for empty
inline constexpr std::string_view link = "tdLink";          // present: a symbolic link; "real": held as one
inline constexpr std::string_view linkTarget = "tdTarget";  // the link's target (unencrypted links)
inline constexpr std::string_view deletedAt = "tdDeletedAt";  // when it went to the drive's trash
inline constexpr std::string_view foreign = "tdForeign";    // "1": not made by this system
inline constexpr std::string_view internalKeys[] = {"tdMeta", "tdManifest", "tdTrash", "tdRoot", "tdReadme"};

inline constexpr std::string_view linkSuffix = ".tdlink";      // a link stored as a plain file
inline constexpr std::string_view encryptedSuffix = ".tdenc";  // an encrypted file

// Whether the file is one of the drive's own bookkeeping files: one of internalKeys
// holds "1" (any other value does not hide it).
bool isHiddenInternal(const DriveFile& file);

}  // namespace CloudProperties
}  // namespace tarvel
