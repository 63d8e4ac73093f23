/*
 * Lays out log entries as datagrams and sends them to a Unix socket. The constructor fills in the
 * address and opens the sending socket only when a probe connects; otherwise fd_ stays -1 and send
 * returns false at once. For each entry, send has the static builder put the whole datagram
 * together, then hands it to the kernel in one call. No member changes after construction, so
 * sends need no lock.
 */
#include "Platform/JournalWriter.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvel {

namespace {

bool validName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name.front() == '_') return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

void addField(std::string& out, const std::string& name, const std::string& value) {
    if (value.find('\n') == std::string::npos) {
        out += name;
        out += '=';
        out += value;
        out += '\n';
        return;
    }
    out += name;
    out += '\n';
    uint64_t n = value.size();
    // Lowest byte first whatever the host's byte order: a length of 300 goes out as 44, 1 and six
    // zero bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    out += value;
    out += '\n';
}

}  // namespace

JournalWriter::JournalWriter(std::string socketPath, std::string identifier)
    : path_(std::move(socketPath)), identifier_(std::move(identifier)) {
    // The array must also hold the ending zero, so a path exactly as long as it is refused too.
    if (path_.empty() || path_.size() >= sizeof address_.sun_path) return;
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, path_.c_str(), path_.size() + 1);
    // A missing journal shows as a refused connection. Sends are addressed each
    // time rather than connected: a restarted journal makes a new socket.
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return;
    const bool there = ::connect(probe, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0;
    ::close(probe);
    if (there) fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

JournalWriter::~JournalWriter() {
    if (fd_ >= 0) ::close(fd_);
}

std::string JournalWriter::entry(const std::string& identifier, int priority, const std::string& message,
                                 const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string head;
    addField(head, "PRIORITY", std::to_string(priority));
    addField(head, "SYSLOG_IDENTIFIER", identifier);
    // The three names set here are skipped, so a caller's field cannot give them a second value.
    for (const auto& [name, value] : fields)
        if (validName(name) && name != "MESSAGE" && name != "PRIORITY" && name != "SYSLOG_IDENTIFIER")
            addField(head, name, value.size() > 1024 ? value.substr(0, 1024) : value);
    // The message goes last, cut so the whole entry fits one datagram.
    const size_t room = kMaxEntry > head.size() + 32 ? kMaxEntry - head.size() - 32 : 0;
    // The 32 bytes held back cover what surrounds the value, at most 7 + 1 + 8 + 1 = 17. After a
    // 100-byte head, room is 49152 - 132 = 49020.
    addField(head, "MESSAGE", message.size() > room ? message.substr(0, room) : message);
    return head;
}

bool JournalWriter::send(int priority, const std::string& message,
                         const std::vector<std::pair<std::string, std::string>>& fields) const {
    if (fd_ < 0) return false;
    const std::string datagram = entry(identifier_, priority, message, fields);
    ssize_t n;
    // Only an interrupting signal repeats the call; any other error leaves n at -1, which the
    // comparison below turns into false.
    while ((n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address_), sizeof address_)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(datagram.size());
}

}  // namespace tarvel
