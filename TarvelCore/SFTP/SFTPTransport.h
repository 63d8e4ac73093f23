// The byte stream an SFTP client speaks over: the channel of an SSH connection, or
// (for tests) the pipes of a local sftp-server. Only the client's I/O thread calls
// these, one at a time; no call blocks except wait and openSibling.
// Siblings (more streams on the same connection) are driven by their own clients'
// threads: a transport that shares state with its siblings guards it itself.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>

namespace tarvel {

// The SFTP session or the connection under it is gone: closed, dropped, or never
// opened. Requests in flight and later requests fail with it.
class SFTPChannelError : public std::runtime_error {
public:
    explicit SFTPChannelError(const char* what = "the sftp channel is closed") : std::runtime_error(what) {}
};

class SFTPTransport {
public:
    virtual ~SFTPTransport() = default;
    // Bytes read into `into` (up to `capacity`); 0 when none are ready; -1 when the
    // stream has ended or failed.
    virtual long readSome(char* into, size_t capacity) = 0;
    // Bytes taken from `from`; 0 when none can be taken now; -1 when the stream failed.
    virtual long writeSome(const char* from, size_t size) = 0;
    // Waits until the stream may be readable (or writable, with `wantWrite`), until
    // `wakeFd` is readable, or until `timeoutMs` passed (a negative one: no limit).
    virtual void wait(int wakeFd, bool wantWrite, int timeoutMs) = 0;
    // Ends the SFTP stream (the SSH connection, if any, stays).
    virtual void closeChannel() = 0;
    // Another SFTP stream to the same server and file system (another channel of the
    // same connection), ready for its own client's handshake; null when none can be
    // opened. Blocks while it opens; callable from any thread.
    virtual std::unique_ptr<SFTPTransport> openSibling() { return nullptr; }
};

}  // namespace tarvel
