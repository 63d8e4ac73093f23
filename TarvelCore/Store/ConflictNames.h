// The name of a conflict copy: when two machines change the same file, the losing
// edit stays beside the winner under a name that says where and when it was made,
// e.g. "notes (conflict from studio 2025-01-31 09.05).txt".
//
// The time is local wall-clock time in the machine's current time zone, in a fixed
// form that no language setting changes, to the minute. Pure apart from reading the
// time zone; safe from any thread.
#pragma once

#include "Platform/Clock.h"

#include <string>
#include <string_view>

namespace tarvel::ConflictName {

// `name` with " (conflict from <host> yyyy-MM-dd HH.mm)" before its extension.
std::string make(std::string_view name, std::string_view host, SystemTime date);

}  // namespace tarvel::ConflictName
