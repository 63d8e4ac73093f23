// How cloud names become the names a user sees in the mounted drive, and back.
//
// On this platform the POSIX name is the shown name, so only what a POSIX name
// cannot hold is changed: a "/" of a cloud name (Google Drive allows it) shows as
// U+2215 DIVISION SLASH and maps back; U+0000 is dropped; an empty name shows as
// "_", "." and ".." get "_" in front; names are cut to 255 bytes of UTF-8 on
// character boundaries. ":" is an ordinary character.
// Matching: the drive keeps names unique in a folder under the cloud's NameRule
// (names that fold alike are one name only where the cloud folds case), while a
// lookup needs the asked name to be canonically equal (NFC) to the shown name, as
// the kernel's name cache is case-sensitive.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvel::ShownNames {

// U+2215 DIVISION SLASH in UTF-8: how a cloud "/" shows.
inline constexpr std::string_view kSlashStandIn = "\xE2\x88\x95";

// The plain shown name of a cloud name (at most 255 bytes, never empty, "." or "..").
std::string displayName(std::string_view cloudName);

// The cloud name a shown name stands for: "_" gives "", "_." and "_.." lose the
// "_", and U+2215 becomes "/".
std::string nameFromShown(std::string_view shown);

// `name` with `suffix` before its extension, cut to 255 bytes (see NameFitting).
std::string fit(std::string_view name, std::string_view suffix);

// Names the desktop's own housekeeping makes, never looked up in the cloud: AppleDouble
// files ("._*") and the fixed list below, compared case-sensitively. `atDriveRoot`
// adds the desktop trash folders (".Trash", ".Trash-<uid>") that file managers probe
// at the top of a mount, so they fall back to deleting through the drive's own trash.
bool isSystemJunk(std::string_view name, bool atDriveRoot = false);

// Item::fold (NFC, then case folding).
std::string fold(std::string_view name);
// Canonical composition (NFC).
std::string canonical(std::string_view name);

// Whether two shown names are the same name for a lookup: canonically equal.
bool sameName(std::string_view a, std::string_view b);

}  // namespace tarvel::ShownNames
