// What keeps a cloud from syncing beyond a sign-out, in the words the user sees
// wherever the cloud would show (the tray's tooltip, the palette's "needs attention"
// row, the cloud's settings row, a desktop notification): an SFTP server that shows
// another host key than the one trusted, a cloud store the drive found damaged and
// refused, and a shared settings file kept aside as damaged. Each names the cloud (or
// the file), what happened and what to do.
// Plain values and pure functions; thread-safe.
#pragma once

#include "Platform/DefaultsSuite.h"
#include "Store/StoreStatus.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarvel::app {

// A server's host key that no longer matches: both as OpenSSH public-key text.
struct KeyChange {
    std::string trusted;    // the key the saved login trusts (empty: unknown)
    std::string presented;  // the key the server shows now
    friend bool operator==(const KeyChange&, const KeyChange&) = default;
};

struct Trouble {
    std::string title;  // the row's title, naming the cloud
    std::string text;   // what happened and what to do
    std::string brief;  // a few words for the tray's tooltip and the palette's footer
    friend bool operator==(const Trouble&, const Trouble&) = default;
};

Trouble keyChangeTrouble(const std::string& cloudName, const KeyChange& change);
// `storeFile` is the refused store, `recovered` where staged copies no store owns are
// kept.
Trouble storeTrouble(const std::string& cloudName, const StoreStatus& status, const std::filesystem::path& storeFile,
                     const std::filesystem::path& recovered);
// `file` is the settings file left as it is.
Trouble settingsTrouble(const SuiteDamage& damage, const std::filesystem::path& file);

}  // namespace tarvel::app
