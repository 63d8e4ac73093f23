// Writes a crash report when the process dies of a fatal signal (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT, SIGTRAP) or an uncaught exception, in the JSON shape
// CrashReports reads, so the next launch can send it.
//
// Everything the handler needs is prepared by install: the alternate signal stack
// (a stack overflow still gets a report), the table of loaded modules (name without
// folder, load base, build id), the report folder's path and a fixed buffer. The
// handler itself only walks the stack, formats into that buffer and write()s it to a
// new file, then lets the signal take its default course (core dump, exit status).
// std::set_terminate keeps the uncaught exception's message as the termination
// reason before aborting.
//
// install is called once, early, on the main thread; modules loaded later are
// reported without a name.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvel::app::CrashHandler {

// Creates `folder` (0700) and arms the handler. False when the folder cannot be made
// or the path is too long; the process then runs without crash reports.
bool install(const std::filesystem::path& folder, std::string_view version);

}  // namespace tarvel::app::CrashHandler
