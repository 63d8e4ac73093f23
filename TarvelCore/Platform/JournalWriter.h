// The journal's native protocol, written by hand: one datagram per entry to the
// journal's socket ("/run/systemd/journal/socket" unless told otherwise), each field
// "NAME=value\n", or "NAME\n" + the value's length as 64-bit little-endian + value +
// "\n" when the value holds a newline. Entries carry MESSAGE, PRIORITY (syslog
// levels), SYSLOG_IDENTIFIER and the fields given. A field name is upper-case
// letters, digits and "_", not starting with "_" (those are the journal's own);
// other names are dropped. An entry larger than kMaxEntry is cut in its MESSAGE.
// Thread-safe: one socket, each entry one datagram.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvel {

class JournalWriter {
public:
    static constexpr const char* defaultSocket = "/run/systemd/journal/socket";
    // Well below the journal's datagram limit and any default socket buffer.
    static constexpr size_t kMaxEntry = 48 * 1024;

    explicit JournalWriter(std::string socketPath = defaultSocket, std::string identifier = "tarveldrive");
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Whether the socket took a connection at construction.
    bool available() const { return fd_ >= 0; }
    // Sends one entry; false when the journal did not take it.
    bool send(int priority, const std::string& message,
              const std::vector<std::pair<std::string, std::string>>& fields = {}) const;

    // The datagram of one entry (tests, and send itself).
    static std::string entry(const std::string& identifier, int priority, const std::string& message,
                             const std::vector<std::pair<std::string, std::string>>& fields);

private:
    std::string path_;
    std::string identifier_;
    sockaddr_un address_{};
    int fd_ = -1;
};

}  // namespace tarvel
