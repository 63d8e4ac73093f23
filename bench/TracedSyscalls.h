// The system calls of this process while a step runs, counted the way the write path
// is judged: durable syncs (fsync, fdatasync), opens of the settings file and of the
// notices, and unlinks that failed. For the mount benchmarks, whose drive is served by
// the benchmark's own process.
//
// Syncs are counted by perf(1) from the kernel's syscall tracepoints, which leave the
// threads to run as they would (syncs that threads share stay shared); opens and
// unlinks by strace(1), which stops every thread at every call and so is used only
// where timing cannot change the count. Needs perf, strace and root. Not thread-safe.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::bench {

struct SyscallCounts {
    long syncs = 0;          // fsync and fdatasync calls
    long settingsOpens = 0;  // opens of the settings file (com.tarveldrive.json)
    long noticeOpens = 0;    // opens of a file in the notices folder
    long failedUnlinks = 0;  // unlink calls that failed
};

namespace traced_detail {

inline pid_t spawn(std::vector<std::string> args) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Runs `step` while `tracer` (started with its output in `out`) records; the tracer
// is stopped with SIGINT afterwards.
inline void around(const std::vector<std::string>& tracer, const std::filesystem::path& out,
                   const std::function<void()>& step) {
    std::filesystem::remove(out);
    const pid_t pid = spawn(tracer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(out)) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) throw std::runtime_error(tracer[0] + " did not start");
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error(tracer[0] + " did not attach");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // attached everywhere by now
    try {
        step();
    } catch (...) {
        ::kill(pid, SIGINT);
        ::waitpid(pid, nullptr, 0);
        throw;
    }
    ::kill(pid, SIGINT);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace traced_detail

// The durable syncs of this process (every thread, also threads started meanwhile)
// while `step` runs; `work` is a folder for perf's files.
inline long countedSyncs(const std::filesystem::path& work, const std::function<void()>& step) {
    const std::filesystem::path data = work / "perf.data";
    traced_detail::around({"perf", "record", "-q", "-a", "-e", "syscalls:sys_enter_fsync", "-e",
                           "syscalls:sys_enter_fdatasync", "-o", data.string()},
                          data, step);
    const std::filesystem::path pids = work / "perf.pids";
    const std::string script = "perf script -i '" + data.string() + "' -F pid > '" + pids.string() + "' 2>/dev/null";
    if (std::system(script.c_str()) != 0) throw std::runtime_error("perf script failed");
    long n = 0;
    std::ifstream in(pids);
    long pid = 0;
    while (in >> pid)
        if (pid == ::getpid()) ++n;
    std::filesystem::remove(data);
    std::filesystem::remove(pids);
    return n;
}

// Opens of the settings and of the notices, and failed unlinks, of this process while
// `step` runs (strace attached to every thread; `syncs` is left 0).
inline SyscallCounts countedFileCalls(const std::filesystem::path& work, const std::function<void()>& step) {
    const std::filesystem::path log = work / "strace.log";
    traced_detail::around({"strace", "-f", "-qq", "-e", "trace=open,openat,unlink,unlinkat", "-o", log.string(),
                           "-p", std::to_string(::getpid())},
                          log, step);
    SyscallCounts c;
    std::ifstream in(log);
    std::string line;
    const auto has = [&](const char* s) { return line.find(s) != std::string::npos; };
    while (std::getline(in, line)) {
        // "<pid> name(args) = result", or "<pid> <... name resumed> ...) = result" for
        // the second half of a call another thread interrupted: an open counts at its
        // start, a result where it shows.
        if (!has("resumed>") && (has(" open(") || has(" openat("))) {
            if (has("com.tarveldrive.json")) ++c.settingsOpens;
            if (has("/notices/")) ++c.noticeOpens;
        }
        if ((has(" unlink(") || has(" unlinkat(") || has("unlink resumed>") || has("unlinkat resumed>")) &&
            has(" = -1 "))
            ++c.failedUnlinks;
    }
    std::filesystem::remove(log);
    return c;
}

}  // namespace tarvel::bench
