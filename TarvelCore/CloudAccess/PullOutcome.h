// The sync signal the volume and the upload engine wait on: whether a change-feed pull
// that started at or after a moment has finished. The cloud's service stack binds it
// to its sync engine; a cloud without a change feed (SFTP) gives none. Lives here, below
// both of its users, so one translation unit can include them both.
#pragma once

#include "Platform/Clock.h"

#include <functional>
#include <stop_token>

namespace tarvel {

// In this order: the pull is fresh; none finished in time; the cloud is offline; the
// pull failed for another reason.
enum class PullOutcome { fresh, pending, offline, failed };

// Waits at most `within` for a pull that started at or after `since`. Must not throw.
using Pull = std::function<PullOutcome(SystemTime since, Duration within, std::stop_token stop)>;

}  // namespace tarvel
