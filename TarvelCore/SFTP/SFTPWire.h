// The SFTP version 3 wire format: building request packets and reading the server's
// replies (status, handle, data, names, attributes), as OpenSSH's sftp-server speaks
// it, with the statvfs@openssh.com, fsync@openssh.com and limits@openssh.com
// extensions.
//
// Everything read here is outside input: every length is checked against what is
// left of the packet before anything is copied or reserved, status messages are cut
// to a bounded length and repaired when they are not UTF-8, and a reply that does
// not parse throws SFTPWire::Malformed (the connection is then unusable). Pure
// functions and values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// File attributes as the server reports them; each part may be missing.
struct SFTPAttributes {
    std::optional<uint64_t> size;
    std::optional<uint32_t> uid;
    std::optional<uint32_t> gid;
    std::optional<uint32_t> permissions;  // POSIX mode, file-type bits included
    std::optional<uint32_t> atime;        // seconds since 1970, with mtime or not at all
    std::optional<uint32_t> mtime;

    bool isDirectory() const { return permissions && (*permissions & 0170000) == 0040000; }
    bool isSymlink() const { return permissions && (*permissions & 0170000) == 0120000; }
    friend bool operator==(const SFTPAttributes&, const SFTPAttributes&) = default;
};

// One entry of a NAME reply. `name` is the raw bytes the server sent.
struct SFTPName {
    std::string name;
    std::string longName;
    SFTPAttributes attributes;
    friend bool operator==(const SFTPName&, const SFTPName&) = default;
};

// The server answered a request with a status other than success.
class SFTPStatusError : public std::runtime_error {
public:
    SFTPStatusError(uint32_t code, std::string message);
    uint32_t code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    uint32_t code_;
    std::string message_;
};

// Disk space as statvfs@openssh.com reports it.
struct SFTPSpace {
    uint64_t blockSize = 0, fragmentSize = 0, blocks = 0, blocksFree = 0, blocksAvailable = 0;
    uint64_t files = 0, filesFree = 0, filesAvailable = 0, fsid = 0, flags = 0, nameMax = 0;
};

// What a server accepts, as limits@openssh.com states it: the largest packet
// (length field excluded), READ length and WRITE length it takes, and how many
// handles it keeps open. 0 where it states no limit.
struct SFTPLimits {
    uint64_t maxPacket = 0, maxRead = 0, maxWrite = 0, maxOpenHandles = 0;
    friend bool operator==(const SFTPLimits&, const SFTPLimits&) = default;
};

namespace SFTPWire {

enum Type : uint8_t {
    INIT = 1, VERSION = 2, OPEN = 3, CLOSE = 4, READ = 5, WRITE = 6, LSTAT = 7, FSTAT = 8, SETSTAT = 9,
    FSETSTAT = 10, OPENDIR = 11, READDIR = 12, REMOVE = 13, MKDIR = 14, RMDIR = 15, REALPATH = 16, STAT = 17,
    RENAME = 18, READLINK = 19, SYMLINK = 20, STATUS = 101, HANDLE = 102, DATA = 103, NAME = 104, ATTRS = 105,
    EXTENDED = 200, EXTENDED_REPLY = 201,
};
enum Status : uint32_t {
    OK = 0, EOF_ = 1, NO_SUCH_FILE = 2, PERMISSION_DENIED = 3, FAILURE = 4, BAD_MESSAGE = 5, NO_CONNECTION = 6,
    CONNECTION_LOST = 7, OP_UNSUPPORTED = 8,
};
// Open flags.
enum OpenFlags : uint32_t { READ_ = 1, WRITE_ = 2, APPEND = 4, CREAT = 8, TRUNC = 16, EXCL = 32 };

// The largest packet accepted from a server: a read answer of 255 KiB (what
// OpenSSH sends at most) fits with room to spare; anything bigger is refused rather
// than buffered.
inline constexpr uint32_t kMaxPacket = 4u << 20;
// Longest status message kept, in bytes.
inline constexpr size_t kMaxMessage = 1024;

class Malformed : public std::runtime_error {
public:
    explicit Malformed(const char* what) : std::runtime_error(what) {}
};

// Builds one packet: length, type, then fields.
class Packet {
public:
    explicit Packet(uint8_t type, size_t reserve = 64);
    Packet& u8(uint8_t v);
    Packet& u32(uint32_t v);
    Packet& u64(uint64_t v);
    Packet& string(std::string_view bytes);
    Packet& attributes(const SFTPAttributes& attributes);
    // The finished bytes (the length field filled in).
    std::string take();

private:
    std::string bytes_;
};

// Reads fields of one packet body; throws Malformed when a field runs past the end.
class Reader {
public:
    explicit Reader(std::string_view body) : rest_(body) {}
    uint8_t u8();
    uint32_t u32();
    uint64_t u64();
    std::string_view string();
    SFTPAttributes attributes();
    bool empty() const { return rest_.empty(); }
    size_t left() const { return rest_.size(); }

private:
    std::string_view take(size_t n);
    std::string_view rest_;
};

// The body of a STATUS reply as an error (its message bounded and repaired).
SFTPStatusError status(std::string_view body);
// The entries of a NAME reply body (after the request id).
std::vector<SFTPName> names(std::string_view body);
// The fields of a statvfs@openssh.com reply body (after the request id).
SFTPSpace space(std::string_view body);
// The fields of a limits@openssh.com reply body (after the request id).
SFTPLimits limits(std::string_view body);

}  // namespace SFTPWire
}  // namespace tarvel
