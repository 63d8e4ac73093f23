#include "Platform/ProcessName.h"

#include "Platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>

namespace tarvel {

namespace {

constexpr size_t kCommMax = 15;
// "Tgid:" is the fourth line of a status text, well inside this.
constexpr size_t kStatusHead = 512;

std::optional<std::string> readHead(const std::string& path, size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!fd.valid()) return std::nullopt;
    std::string out(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd.get(), out.data() + got, limit - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace

std::optional<pid_t> tgidOfStatus(std::string_view status) {
    constexpr std::string_view key = "\nTgid:";
    const size_t at = status.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = status.substr(at + key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    pid_t tgid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), tgid);
    if (ec != std::errc() || end == rest.data() || tgid <= 0) return std::nullopt;
    if (end != rest.data() + rest.size() && *end != '\n') return std::nullopt;
    return tgid;
}

std::optional<std::string> commName(std::string_view comm) {
    if (const size_t nl = comm.find('\n'); nl != std::string_view::npos) comm = comm.substr(0, nl);
    if (comm.empty()) return std::nullopt;
    std::string out(comm.substr(0, kCommMax));
    for (char& c : out)
        if (c < 0x20 || c > 0x7e) c = '?';
    return out;
}

std::optional<std::string> processName(pid_t tid) {
    if (tid <= 0) return std::nullopt;
    // The kernel names the thread that asked; its process is the thread group.
    const std::optional<std::string> status = readHead("/proc/" + std::to_string(tid) + "/status", kStatusHead);
    if (!status) return std::nullopt;
    const std::optional<pid_t> tgid = tgidOfStatus(*status);
    if (!tgid) return std::nullopt;
    const std::optional<std::string> comm = readHead("/proc/" + std::to_string(*tgid) + "/comm", kCommMax + 2);
    if (!comm) return std::nullopt;
    return commName(*comm);
}

}  // namespace tarvel
