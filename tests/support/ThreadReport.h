// What each thread of a process is doing, for a test's failure message when a
// process does not end: its name, state, the kernel function it waits in and, where
// readable (root), its kernel stack; and, where gdb is installed, every thread's own
// stack. Tells a thread blocked on a FUSE request from one waiting for a lock or idling
// in its event loop, and which lock or join it waits on.
#pragma once

#include "support/CommandOutput.h"

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvel::testing {

namespace detail {
inline std::string readProcFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace detail

// A thread's state as the kernel shows it ('R' running, 'S' sleeping, 'D' waiting
// uninterruptibly...); '?' when it is gone.
inline char threadState(pid_t pid, pid_t tid) {
    const std::string stat = detail::readProcFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

inline std::string threadReport(pid_t pid) {
    namespace fs = std::filesystem;
    auto read = detail::readProcFile;
    std::ostringstream out;
    std::error_code ec;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
        std::string comm = read(it->path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        const std::string tid = it->path().filename().string();
        const char state = threadState(pid, static_cast<pid_t>(std::stol(tid)));
        out << (tid == std::to_string(pid) ? "main thread " : "thread ") << tid << " (" << comm << ") " << state << " in "
            << read(it->path() / "wchan") << "\n";
        std::istringstream stack(read(it->path() / "stack"));
        for (std::string line; std::getline(stack, line);) out << "    " << line << "\n";
    }
    // The program's own frames: gdb attaches, prints and detaches (batch mode, no
    // init files), leaving the process as it was.
    out << testing::commandOutput("command -v gdb >/dev/null && timeout 60 gdb -nx -batch -p " + std::to_string(pid) +
                                  " -ex 'thread apply all bt 30' 2>&1");
    return out.str();
}

}  // namespace tarvel::testing
