// Test support: the real `tarveldrive` program started offscreen in a temporary home
// (HOME, TARVELDRIVE_HOME and its runtime folder), its standard error into a log file.
// Killed with SIGKILL when the test drops it still running. Not thread-safe.
#pragma once

#include "support/Eventually.h"
#include "support/ThreadReport.h"
#include "support/BuildPaths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarvel::testing {

class Program {
public:
    // `env` adds to (or overrides) the program's small environment. With `pendingSignal`
    // the program starts with that signal blocked and already sent: it arrives the moment
    // the program unblocks it, as early as a signal can reach it.
    Program(const std::filesystem::path& home, std::vector<std::string> args, const std::filesystem::path& log,
            std::vector<std::string> env = {}, int pendingSignal = 0) {
        std::vector<std::string> all = {"TARVELDRIVE_HOME=" + home.string(), "HOME=" + home.string(),
                                        "QT_QPA_PLATFORM=offscreen", "TARVELDRIVE_LOG_STDERR=1",
                                        "XDG_RUNTIME_DIR=" + (home / "xdg").string(), "PATH=/usr/bin:/bin"};
        for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "DBUS_SESSION_BUS_ADDRESS"})
            if (const char* value = std::getenv(passed)) all.push_back(std::string(passed) + "=" + value);
        for (auto& e : env) {
            const std::string key = e.substr(0, e.find('=') + 1);
            std::erase_if(all, [&](const std::string& a) { return a.rfind(key, 0) == 0; });
            all.push_back(e);
        }
        args.insert(args.begin(), TD_APP_PROGRAM);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : all) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (pendingSignal != 0) {
            spawnWithPending(pendingSignal, log, argv, envp);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, TD_APP_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The exit status once the program ended (waits with a limit; none past it, and
    // then what its threads are doing goes to the test's output).
    std::optional<int> exitStatus() {
        eventually([&] { return !running(); });
        if (!status_) {
            std::cerr << "the program did not end; its threads:\n"
                      << threadReport(pid_);
            return std::nullopt;
        }
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }
    bool running() {
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }
    pid_t pid() const { return pid_; }

private:
    // fork and exec, so the signal can be made pending in the child before exec (a
    // pending signal and the blocked mask both survive exec). Only async-signal-safe
    // calls between the two.
    void spawnWithPending(int signal, const std::filesystem::path& log, std::vector<char*>& argv,
                          std::vector<char*>& envp) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (err < 0 || out < 0 || ::dup2(err, 2) < 0 || ::dup2(out, 1) < 0) ::_exit(127);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, signal);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        ::kill(::getpid(), signal);
        ::execve(TD_APP_PROGRAM, argv.data(), envp.data());
        ::_exit(127);
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tarvel::testing
