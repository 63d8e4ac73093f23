// Waits for the drive to be mounted at, or unmounted from, one folder: the demo
// server lives exactly as long as the mount it serves. Woken by the kernel whenever
// the process's mount table changes (/proc/self/mountinfo is pollable), so it costs
// nothing while it waits. Call from one thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace tarvel::demo {

enum class WatchEnd { reached, stopped, timedOut };

// Returns `reached` once the folder is (`mounted` true) or is no longer (false) the
// drive's mount, `stopped` once `stopFd` is readable, `timedOut` after `limit` (none:
// no limit). `mountPoint` must be absolute and resolved.
WatchEnd waitForMount(const std::filesystem::path& mountPoint, bool mounted, int stopFd,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace tarvel::demo
