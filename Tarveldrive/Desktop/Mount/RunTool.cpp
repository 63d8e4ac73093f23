#include "Tarveldrive/Desktop/Mount/RunTool.h"

#include "Platform/UnicodeText.h"
#include "Tarveldrive/Model/Ports/MountControl.h"
#include "Platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvel::app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeptErrorBytes = 64 * 1024;


// Reads what is there now; false once the pipe reached its end or failed.
bool drain(int fd, std::string& kept) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t room = kKeptErrorBytes - std::min(kept.size(), kKeptErrorBytes);
            kept.append(buffer, std::min(static_cast<std::size_t>(n), room));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// The status of an ended child, or none while it runs.
std::optional<int> reaped(pid_t pid) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r != pid) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Ends a tool that outlasted its limit: SIGTERM, then SIGKILL after the grace.
void stop(pid_t pid, int pidfd, std::chrono::milliseconds grace) {
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (!reaped(pid)) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            reap(pid);
            return;
        }
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, pidfd >= 0 ? 1 : 0, pidfd >= 0 ? msUntil(deadline) : 20);
    }
}

}  // namespace

std::string toolFailure(const std::filesystem::path& program, int status, std::string_view standardError) {
    return program.string() + " failed (" + std::to_string(status) + "): " + trimWhitespace(repairedUTF8(standardError));
}

void runTool(const std::filesystem::path& program, const std::vector<std::string>& args, ToolLimits limits) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw MountError(program.string() + " could not start: " + std::strerror(errno));
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    // The calling thread may block or ignore signals; the tool (and a daemon it
    // leaves running) must still end on SIGTERM.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // A bare name is looked up in PATH; a path is run as it is.
    const bool bare = program.string().find('/') == std::string::npos;
    const int spawned = bare ? ::posix_spawnp(&pid, all[0].c_str(), &actions, &attributes, argv.data(), environ)
                             : ::posix_spawn(&pid, all[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw MountError(program.string() + " could not start: " + std::strerror(spawned));
    writeEnd.reset();
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    const auto deadline = Clock::now() + limits.time;
    std::string errors;
    bool open = true;
    std::optional<int> status;
    while (!(status = reaped(pid))) {
        if (Clock::now() >= deadline) {
            stop(pid, pidfd.get(), limits.grace);
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.time).count();
            throw MountError(program.string() + " didn't finish within " + std::to_string(seconds) +
                             " s and was stopped.");
        }
        pollfd p[2] = {{pidfd.get(), POLLIN, 0}, {open ? readEnd.get() : -1, POLLIN, 0}};
        // Without a pidfd, wake now and then to look for the exit.
        const int wait = pidfd.get() >= 0 ? msUntil(deadline) : std::min(msUntil(deadline), 20);
        if (::poll(p, 2, wait) > 0 && open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) open = drain(readEnd.get(), errors);
    }
    // A child it left running may hold the pipe a little longer (a daemon detaches
    // its standard error right after reporting); read until it lets go, briefly.
    const auto after = Clock::now() + limits.grace;
    while (open) {
        pollfd p{readEnd.get(), POLLIN, 0};
        const int left = msUntil(after);
        if (left == 0 || ::poll(&p, 1, left) <= 0) break;
        open = drain(readEnd.get(), errors);
    }
    if (*status != 0) throw MountError(toolFailure(program, *status, errors));
}

}  // namespace tarvel::app
