// Bounded fan-out for the SFTP drive: link resolutions of a listing and the pieces
// of a ranged read. Work items start in index order with at most `width` running at
// once, each on its own thread (threads are kept between fan-outs) bound to the
// caller's progress clock (so data moved by any of them keeps the caller's time
// limit from firing). The first failure stops
// new starts, waits for the running items and is rethrown; the token passed to the
// items is stopped then, and when the caller's token is. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

namespace tarvel::SFTPDriveTasks {

void boundedEach(size_t count, int width, std::stop_token stop,
                 const std::function<void(size_t index, std::stop_token stop)>& work);

}  // namespace tarvel::SFTPDriveTasks
