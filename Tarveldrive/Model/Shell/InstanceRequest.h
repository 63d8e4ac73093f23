// What one launch of the program asks of the running copy: come forward, open
// "tarveldrive:" URLs, or one of the file manager's two verbs (copy a share link of
// files, add files from a cloud into a folder). Parsed from the command line, carried
// over the instance socket as one JSON line. A plain value; pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::app {

struct InstanceRequest {
    enum class Verb { activate, openURLs, copyLink, addFromCloud };
    Verb verb = Verb::activate;
    std::vector<std::string> args;  // URLs, files, or the one folder

    friend bool operator==(const InstanceRequest&, const InstanceRequest&) = default;

    // One line of JSON, without the line end.
    std::string encode() const;
    // None for anything that is not a request this program sends: wrong form, an
    // unknown verb, too many or too long arguments.
    static std::optional<InstanceRequest> decode(std::string_view line);

    static constexpr size_t kMaxArgs = 1024;
    static constexpr size_t kMaxArgLength = 8192;
    // A line longer than this is refused unread.
    static constexpr size_t kMaxLineBytes = 256 * 1024;
};

// The program's command line: tarveldrive [--autostart] [--copy-link FILE…]
// [--add-from-cloud DIR] [URL…].
struct LaunchArguments {
    bool autostart = false;
    InstanceRequest request;
    std::string error;  // not empty: the line is not understood; this text says why

    // `args` without the program name. Relative files and folders are made absolute
    // against `cwd`, since the running copy that gets them works elsewhere.
    static LaunchArguments parse(const std::vector<std::string>& args, const std::filesystem::path& cwd);
};

}  // namespace tarvel::app
