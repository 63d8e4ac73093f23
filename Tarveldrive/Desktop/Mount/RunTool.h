// Runs a command-line tool to its end: argv only (never a shell), standard input and
// output inherited, standard error collected (the first 64 KiB kept, the rest read
// and dropped so the tool never blocks on a full pipe).
// A tool that outlasts its time limit gets SIGTERM, then SIGKILL 2 s later, and is
// reported as stopped. Thread-safe: every run has its own process and pipe.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvel::app {

struct ToolLimits {
    std::chrono::milliseconds time{std::chrono::seconds(30)};
    std::chrono::milliseconds grace{std::chrono::seconds(2)};  // SIGTERM to SIGKILL
};

// Runs `program` with `args` and returns once it exited with status 0. Throws
// MountError: "<program> failed (<status>): <standard error, trimmed>" for another
// status (a signal counts as 128 + its number), "<program> could not start: <reason>"
// when it can't be run, and "<program> didn't finish within <n> s and was stopped."
// after the time limit (rounded up to whole seconds).
void runTool(const std::filesystem::path& program, const std::vector<std::string>& args, ToolLimits limits = {});

// The text of a failed run, as runTool throws it.
std::string toolFailure(const std::filesystem::path& program, int status, std::string_view standardError);

}  // namespace tarvel::app
