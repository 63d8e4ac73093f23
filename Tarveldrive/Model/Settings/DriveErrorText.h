// The line the drive switch shows after a failed mount ("off · " comes before it).
//
// What the user can fix is told by the FUSE readiness probe, never guessed from the
// failure's words: libfuse's "fuse: device not found, try 'modprobe fuse' first"
// reads like a system still getting ready while it means the kernel lacks FUSE. A
// failed check gives its advice; otherwise the mount tool's own complaint is
// shortened to its first line, without the prefix built from the tool's path and
// without a leading "mount: ".
// Pure functions; any thread.
#pragma once

#include "Tarveldrive/Model/Ports/FuseProbe.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::app {

struct DriveFailureText {
    std::string line;
    // Whether the readiness guide should open (a check failed).
    bool openGuide = false;
};

// `message`: the readable text of the failure; `toolPath`: the program whose failure
// texts begin "<toolPath> failed (<status>): "; `readiness`: the probe taken after the
// failure (none when it could not be taken).
DriveFailureText driveErrorText(std::string_view message, std::string_view toolPath,
                                const std::optional<FuseReadiness>& readiness);

// The tool's complaint alone: the prefix removed (only at the very start, with one or
// more digits of status), the first non-empty line (the whole text when there is
// none), a leading "mount: " removed.
std::string shortenedFailure(std::string_view message, std::string_view toolPath);

}  // namespace tarvel::app
