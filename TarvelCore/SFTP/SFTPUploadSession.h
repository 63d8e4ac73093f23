// The record of one SFTP upload (it goes into a hidden staging file first and is
// moved onto its final name when the last byte arrived) and the URL form in which it
// travels through the upload engine: "sftp-upload:" + base64url of its JSON.
// A plain value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

struct SFTPUploadSession {
    std::string part;    // staging file name, in `parent`
    std::string parent;  // id of the receiving folder
    std::string name;    // final name as stored on the server
    std::optional<std::string> target;  // id of the file it replaces
    bool rename = false;                // the replaced file's name differs from `name`
    std::optional<int64_t> base;        // change signature the edit started from
    std::optional<bool> fresh;          // new files: encrypted content, not the key file
    std::optional<std::string> from;    // the replaced file's current name, with rename
    std::optional<int64_t> mtime;       // modification time to give the placed file (seconds since 1970)

    std::string json() const;
    std::string url() const;
    // Throws DriveError uploadSessionExpired for anything that is not such a URL.
    static SFTPUploadSession fromURL(std::string_view url);

    friend bool operator==(const SFTPUploadSession&, const SFTPUploadSession&) = default;
};

}  // namespace tarvel
