// A bound datagram socket standing in for the journal's native socket, and the
// journal's reading of a native datagram, for tests of what the logger sends.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

class FakeJournal {
public:
    explicit FakeJournal(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~FakeJournal() { ::close(fd_); }
    FakeJournal(const FakeJournal&) = delete;
    FakeJournal& operator=(const FakeJournal&) = delete;

    bool bound() const { return bound_; }
    // One waiting datagram; none when nothing waits.
    std::optional<std::string> receive() {
        std::string buf(256 * 1024, '\0');
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
    // Every waiting datagram's MESSAGE field.
    std::vector<std::string> messages() {
        std::vector<std::string> all;
        while (auto d = receive()) {
            auto fields = parse(*d);
            if (auto it = fields.find("MESSAGE"); it != fields.end()) all.push_back(it->second);
        }
        return all;
    }

    // The fields of a native datagram; empty when it is malformed.
    static std::multimap<std::string, std::string> parse(const std::string& d) {
        std::multimap<std::string, std::string> fields;
        size_t i = 0;
        while (i < d.size()) {
            const size_t nl = d.find('\n', i);
            if (nl == std::string::npos) return {};
            const std::string line = d.substr(i, nl - i);
            const size_t eq = line.find('=');
            if (eq != std::string::npos) {
                fields.emplace(line.substr(0, eq), line.substr(eq + 1));
                i = nl + 1;
                continue;
            }
            if (nl + 9 > d.size()) return {};
            uint64_t n = 0;
            for (int b = 7; b >= 0; --b) n = (n << 8) | static_cast<unsigned char>(d[nl + 1 + b]);
            if (n > d.size() || nl + 9 + n + 1 > d.size() || d[nl + 9 + n] != '\n') return {};
            fields.emplace(line, d.substr(nl + 9, n));
            i = nl + 9 + n + 1;
        }
        return fields;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

}  // namespace tarvel::testing
