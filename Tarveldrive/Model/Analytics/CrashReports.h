// Turns the crash reports a crashed run left behind into "app_crash" analytics events.
//
// A report is one JSON file written by the crash handler at the moment of the crash:
//   {"crashed_version": text, "signal": integer, "termination_reason": text,
//    "exception_type": integer, "exception_code": integer (both optional),
//    "callStackTree": {"callStacks": [{"threadAttributed": true,
//        "callStackRootFrames": [frame]}]}}
// where a frame is {"binaryName", "offsetIntoBinaryTextSegment", "address",
// "binaryUUID", "subFrames": [frame]} with the crashing frame at the root.
// Each report becomes the event's properties: the numbers (-1 when absent), the
// termination reason's kind only, and at most 15 frame lines. Nothing is shown to
// the user, and no text of the user's (file and folder names, e-mail addresses,
// query values) is sent.
//
// Pure functions, safe from any thread, except sendPending (reads and deletes the
// files of one folder, and sends through the analytics: main thread only).
#pragma once

#include "Tarveldrive/Model/Analytics/Analytics.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::app::CrashReports {

inline constexpr size_t kMaxFrames = 15;
// Frames nest two levels each; a tree deeper than this is cut off as unreadable.
inline constexpr int kMaxTreeDepth = 128;
// A report larger than this is not one the handler wrote; it is deleted unread.
inline constexpr uintmax_t kMaxReportBytes = 1 << 20;

// The frame lines of a call-stack tree's JSON bytes: the chosen stack's first root
// frame, then its first sub-frame, and so on, at most kMaxFrames. Never fails.
std::vector<std::string> crashFrames(std::string_view callStackTree);

// The kind of a termination reason, the text before its first ':' ("SIGSEGV",
// "uncaught exception", "terminate called"); "other" for any text the crash handler
// does not write, "" for none. The rest (an exception's message) is never sent.
std::string reasonKind(std::string_view reason);

// The "app_crash" properties of one parsed report.
nlohmann::json properties(const nlohmann::json& report);

// Sends each report in `folder` (oldest name first) as an "app_crash" event of
// `analytics` with its properties, deleting each file once read. Unreadable or
// unparsable files are deleted without an event. A missing folder sends nothing.
void sendPending(const std::filesystem::path& folder, Analytics& analytics);

}  // namespace tarvel::app::CrashReports
