// The command name of a running process, as procfs gives it, for telling which
// program read a file through the drive.
//
// A pure function over procfs; safe from any thread. It follows no link: it opens
// "/proc/<pid>/status" and "/proc/<tgid>/comm" only, reads a bounded amount of each,
// and answers none when the process has gone, procfs is not there or what it gives
// does not parse.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tarvel {

// The command name (at most 15 bytes, the kernel's limit) of the process that thread
// `tid` belongs to: the process's, not the thread's own, which programs rename at
// will. Bytes outside printable ASCII come back as '?'. None for `tid` <= 0.
std::optional<std::string> processName(pid_t tid);

// The parsed forms, apart for tests: the "Tgid:" of a status text, and a comm text
// cleaned as above.
std::optional<pid_t> tgidOfStatus(std::string_view status);
std::optional<std::string> commName(std::string_view comm);

}  // namespace tarvel
