/*
 * Packs request fields into big-endian bytes and unpacks reply bodies. A Packet starts with room
 * for its length, grows by chained calls and is finished by take(), which fills the length in. A
 * Reader moves a view forward through the body, and its field methods all end in Reader::take(),
 * where the bounds check sits. The functions that parse whole replies run a Reader over one body,
 * so the order of their calls is the order of the fields on the wire.
 */
#include "SFTP/SFTPWire.h"

#include "Platform/UnicodeText.h"

namespace tarvel {

SFTPStatusError::SFTPStatusError(uint32_t code, std::string message)
    : std::runtime_error("sftp status " + std::to_string(code)), code_(code), message_(std::move(message)) {}

namespace SFTPWire {

namespace {
constexpr uint32_t kSize = 0x1, kUidGid = 0x2, kPermissions = 0x4, kTimes = 0x8, kExtended = 0x80000000;
}

Packet::Packet(uint8_t type, size_t reserve) {
    bytes_.reserve(reserve + 5);
    // Room for the length, which is known only in take(); the 5 added to the reserve covers these
    // four bytes and the type.
    bytes_.append(4, '\0');
    bytes_.push_back(static_cast<char>(type));
}

Packet& Packet::u8(uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
}

Packet& Packet::u32(uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    bytes_.append(b, 4);
    return *this;
}

Packet& Packet::u64(uint64_t v) {
    u32(uint32_t(v >> 32));
    return u32(uint32_t(v));
}

Packet& Packet::string(std::string_view bytes) {
    u32(static_cast<uint32_t>(bytes.size()));
    bytes_.append(bytes);
    return *this;
}

Packet& Packet::attributes(const SFTPAttributes& a) {
    // uid and gid share one flag, and so do atime and mtime, so a half-set pair is left out
    // altogether. The conditions below must match these, or the receiver would take one field for
    // another.
    uint32_t flags = (a.size ? kSize : 0) | (a.uid && a.gid ? kUidGid : 0) | (a.permissions ? kPermissions : 0) |
                     (a.atime && a.mtime ? kTimes : 0);
    u32(flags);
    if (a.size) u64(*a.size);
    if (a.uid && a.gid) u32(*a.uid).u32(*a.gid);
    if (a.permissions) u32(*a.permissions);
    if (a.atime && a.mtime) u32(*a.atime).u32(*a.mtime);
    return *this;
}

std::string Packet::take() {
    // The length does not count its own four bytes: a type byte and one u32 make 9 bytes here and
    // a length of 5. The buffer is moved out, so a Packet is good for a single take().
    uint32_t length = static_cast<uint32_t>(bytes_.size() - 4);
    bytes_[0] = char(length >> 24);
    bytes_[1] = char(length >> 16);
    bytes_[2] = char(length >> 8);
    bytes_[3] = char(length);
    return std::move(bytes_);
}

// The returned view points into the body given to the Reader and must not outlive it.
std::string_view Reader::take(size_t n) {
    if (n > rest_.size()) throw Malformed("sftp reply ends inside a field");
    auto piece = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return piece;
}

uint8_t Reader::u8() { return static_cast<uint8_t>(take(1)[0]); }

uint32_t Reader::u32() {
    auto b = take(4);
    // Through uint8_t first, because a signed char of 0xFF would widen to 0xFFFFFFFF and set the
    // higher bits as well.
    return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 |
           uint32_t(uint8_t(b[3]));
}

uint64_t Reader::u64() {
    // Read in its own statement, because the operands of | have no fixed order of evaluation.
    uint64_t high = u32();
    return high << 32 | u32();
}

std::string_view Reader::string() { return take(u32()); }

SFTPAttributes Reader::attributes() {
    SFTPAttributes a;
    uint32_t flags = u32();
    if (flags & kSize) a.size = u64();
    if (flags & kUidGid) {
        a.uid = u32();
        a.gid = u32();
    }
    if (flags & kPermissions) a.permissions = u32();
    if (flags & kTimes) {
        a.atime = u32();
        a.mtime = u32();
    }
    if (flags & kExtended) {
        // Each pair is at least 8 bytes, so the count can never make us loop long
        // over a short packet.
        uint32_t count = u32();
        if (count > left() / 8) throw Malformed("sftp reply has more extended attributes than bytes");
        for (uint32_t i = 0; i < count; ++i) {
            // Name and value are read only to step past them.
            string();
            string();
        }
    }
    return a;
}

SFTPStatusError status(std::string_view body) {
    Reader r(body);
    uint32_t code = r.u32();
    std::string message;
    // Old servers send the code alone.
    if (!r.empty()) message = prefixFitting(repairedUTF8(r.string()), kMaxMessage);
    return SFTPStatusError(code, std::move(message));
}

std::vector<SFTPName> names(std::string_view body) {
    Reader r(body);
    // The count comes from the server and sizes the reserve below, so it is checked first: with 30
    // bytes left, 3 entries are refused.
    uint32_t count = r.u32();
    // An entry takes at least 12 bytes (two empty strings and the attribute flags).
    if (count > r.left() / 12) throw Malformed("sftp name reply counts more entries than it holds");
    std::vector<SFTPName> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        SFTPName entry;
        entry.name = std::string(r.string());
        entry.longName = std::string(r.string());
        entry.attributes = r.attributes();
        entries.push_back(std::move(entry));
    }
    return entries;
}

SFTPSpace space(std::string_view body) {
    Reader r(body);
    SFTPSpace s;
    // A body that is too short throws Malformed; bytes after the last field are ignored, here and
    // in limits().
    s.blockSize = r.u64();
    s.fragmentSize = r.u64();
    s.blocks = r.u64();
    s.blocksFree = r.u64();
    s.blocksAvailable = r.u64();
    s.files = r.u64();
    s.filesFree = r.u64();
    s.filesAvailable = r.u64();
    s.fsid = r.u64();
    s.flags = r.u64();
    s.nameMax = r.u64();
    return s;
}

SFTPLimits limits(std::string_view body) {
    Reader r(body);
    SFTPLimits l;
    l.maxPacket = r.u64();
    l.maxRead = r.u64();
    l.maxWrite = r.u64();
    l.maxOpenHandles = r.u64();
    return l;
}

}  // namespace SFTPWire
}  // namespace tarvel
