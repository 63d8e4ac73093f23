// An SFTP version 3 client over one byte stream (the "sftp" channel of an SSH
// connection), with any number of requests in flight.
//
// Requests are framed and numbered here and handed to one I/O thread per client,
// which alone touches the stream (libssh sessions are not thread-safe): it writes
// queued packets, reads replies and completes each request by its id. Blocking
// request calls wait for their reply; queueWrite returns a Reply at once, so writes
// can be pipelined. When the stream ends or closeSession is called, every request in
// flight and every later one fails with SFTPChannelError.
//
// A long write may be spread over sibling sessions: more SFTP channels of the same
// connection, each with its own server process and its own handle on the file (see
// writeTargets). They are opened only when a write asks for them, live as long as
// this client, and end with it.
//
// Reads may keep their file's handle open for the next read of the same path
// (keptRead; see SFTPHandles): a request of this client that changes a place
// (a write's OPEN, RENAME, REMOVE, RMDIR, SETSTAT, SYMLINK) first takes the handles
// of that place and of everything below it out of use, and the I/O thread closes
// handles that fell idle (it wakes once for that, not periodically).
//
// Thread-safe: any thread may send requests at once. Reply actions run on the I/O
// thread and must not block. Errors: SFTPStatusError for a status other than
// success, SFTPChannelError for a lost stream, SFTPWire::Malformed for a reply that
// does not parse (the stream is closed then).
// REQUIRES: made with start(); the transport's peer speaks SFTP version 3.
#pragma once

#include "Platform/Clock.h"
#include "SFTP/SFTPHandles.h"
#include "SFTP/SFTPReceiveBuffer.h"
#include "SFTP/SFTPTransport.h"
#include "SFTP/SFTPWire.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tarvel {

class SFTPClient : public std::enable_shared_from_this<SFTPClient> {
public:
    // The completion of one request.
    class Reply {
    public:
        using Action = std::function<void(std::exception_ptr error)>;
        // Runs `action` once when the request completes (at once, on this thread, when
        // it already has), with null on success or the request's error.
        void onComplete(Action action);
        // Waits for completion and for the completion action to have run; rethrows
        // the request's error. The reply must be a STATUS (any other type is taken as
        // success of a reply-bearing request).
        void wait();
        bool done() const;

    private:
        friend class SFTPClient;
        void complete(uint8_t type, std::string body, std::exception_ptr error);
        // Waits and returns (type, body) or throws the transport error.
        std::pair<uint8_t, std::string> await();

        mutable std::mutex mutex_;
        std::condition_variable changed_;
        // Where the bytes of a DATA answer go (set before the request is sent), and
        // how many came; the answer's body is then left empty.
        std::span<char> sink_;
        size_t sunk_ = 0;
        bool done_ = false;
        bool settled_ = false;  // done and the action (if any) has run
        uint8_t type_ = 0;
        std::string body_;
        std::exception_ptr error_;
        Action action_;
    };

    // A read handle of a path, kept open for the next read of the same path when
    // there is room: opened (READ only) when none is kept. A reused handle was opened
    // earlier: the file at the path may have been replaced since, which its user
    // checks (SFTPDrive compares the handle's attributes with the path's). Let go by
    // destruction; one let go while an exception unwinds, or marked with drop(), is
    // never handed out again and closes once its last user let go.
    class KeptRead {
    public:
        KeptRead(KeptRead&& other) noexcept;
        KeptRead& operator=(KeptRead&&) = delete;
        ~KeptRead();
        const std::string& handle() const { return handle_; }
        bool reused() const { return reused_; }
        void drop() { drop_ = true; }

    private:
        friend class SFTPClient;
        KeptRead(SFTPClient* client, std::string handle, bool reused, bool kept);
        SFTPClient* client_;
        std::string handle_;
        bool reused_;
        bool held_;  // among the kept handles (else closed on release)
        bool drop_ = false;
        int unwinding_;
    };
    // Throws as open() does.
    KeptRead keptRead(const std::string& path);
    // Handles open for keptRead (tests).
    size_t keptHandles() const { return kept_.open(); }

    // Sends INIT, reads the server's VERSION, starts the I/O thread and asks for the
    // server's limits when it offers them, timing that round trip on `clock`. Throws
    // SFTPChannelError when the stream ends first, Malformed for a bad answer.
    static std::shared_ptr<SFTPClient> start(std::unique_ptr<SFTPTransport> transport,
                                             Clock& clock = Clock::system());
    ~SFTPClient();
    SFTPClient(const SFTPClient&) = delete;
    // Directory reads under way at once for a listing that is waited on. OpenSSH answers
    // about 100 names (some 13 KB) per read: 16 at once carried a 10,000-entry folder at
    // ~4 MB/s over a 50 ms round trip; 64 read it in about two trips.
    static constexpr size_t kListingWindow = 64;
    SFTPClient& operator=(const SFTPClient&) = delete;

    std::string realpath(const std::string& path);
    SFTPAttributes stat(const std::string& path);
    SFTPAttributes lstat(const std::string& path);
    SFTPAttributes fstat(const std::string& handle);
    // The three in two steps, as queueRead / readDone: the request goes out at once.
    std::shared_ptr<Reply> queueStat(const std::string& path);
    std::shared_ptr<Reply> queueLstat(const std::string& path);
    std::shared_ptr<Reply> queueFstat(const std::string& handle);
    SFTPAttributes statDone(std::shared_ptr<Reply> reply);
    // An open file handle. `flags` from SFTPWire::OpenFlags.
    std::string open(const std::string& path, uint32_t flags, const SFTPAttributes& attributes = {});
    void close(const std::string& handle);
    // Up to `length` bytes at `offset`; fewer when the server sends fewer; empty at
    // the end of the file.
    std::string read(const std::string& handle, uint64_t offset, uint32_t length);
    // The same straight into `into` (at most 2^32 - 1 bytes asked): the I/O thread
    // copies the answer's bytes there, with no copy in between. Returns how many
    // arrived; 0 at the end of the file.
    size_t readInto(const std::string& handle, uint64_t offset, std::span<char> into);
    // readInto in two steps: queueRead sends the READ without waiting (`into` must
    // stay valid until the reply completed), readDone waits for its reply and returns
    // the count as readInto does.
    std::shared_ptr<Reply> queueRead(const std::string& handle, uint64_t offset, std::span<char> into);
    size_t readDone(const std::shared_ptr<Reply>& reply);
    // Where the pieces of a write on `handle` may go, up to `wanted` in all: this
    // session with `handle` first, then sibling sessions, each with its own handle on
    // the same file. The first call that wants more than one opens the sibling
    // sessions (blocking); each sibling's OPEN is sent without waiting, and the
    // sibling joins a later answer once its handle came back. Only handles opened
    // here for writing and not appending are spread; a sibling that cannot be opened
    // is left out. close(handle) closes the siblings' handles too.
    struct WriteTarget {
        SFTPClient* client;
        std::string handle;
    };
    std::vector<WriteTarget> writeTargets(const std::string& handle, size_t wanted);
    // Sends one WRITE without waiting for anything; its reply completes the result.
    std::shared_ptr<Reply> queueWrite(const std::string& handle, uint64_t offset, std::string_view bytes);
    void write(const std::string& handle, uint64_t offset, std::string_view bytes);
    // Every NAME reply of the folder's listing, in order (opens, reads to the end,
    // closes), with up to `window` reads under way at once (more than one costs reads
    // past the end, each answered EOF).
    std::vector<std::vector<SFTPName>> readDirectory(const std::string& path, size_t window = 1);
    // A plain RENAME: the server refuses an existing target.
    void rename(const std::string& from, const std::string& to);
    void remove(const std::string& path);
    void mkdir(const std::string& path, const SFTPAttributes& attributes = {});
    void rmdir(const std::string& path);
    std::string readlink(const std::string& path);
    // OpenSSH's argument order: the link's target first, then the link's path.
    void symlink(const std::string& target, const std::string& link);
    void setstat(const std::string& path, const SFTPAttributes& attributes);
    // statvfs@openssh.com and fsync@openssh.com (SFTPStatusError OP_UNSUPPORTED
    // when the server lacks them).
    SFTPSpace statvfs(const std::string& path);
    void fsync(const std::string& handle);
    // Has the server start flushing the file at `path` to its disk through a sibling
    // session, without waiting: that session's server process flushes while this one
    // goes on taking writes, so a later fsync here finds little left to wait for. One
    // flush of a path at a time (one asked meanwhile is dropped); nothing reports
    // whether it happened. The first call opens the sibling sessions (blocking); does
    // nothing without them or without fsync@openssh.com.
    void flushBehind(const std::string& path);
    bool hasExtension(const std::string& name) const { return extensions_.count(name) > 0; }
    // What the server stated through limits@openssh.com when the session started;
    // empty when it does not offer the extension or refused the request.
    const std::optional<SFTPLimits>& limits() const { return limits_; }
    // The shorter of two answers to the limits request, with nothing else in flight:
    // the link's round trip as the session started. Zero without limits.
    Duration roundTrip() const { return roundTrip_; }

    // Ends the SFTP session; returns at once. Requests in flight fail.
    void closeSession();
    // False once the stream ended or the session was closed.
    bool isOpen() const { return open_.load(); }

private:
    SFTPClient(std::unique_ptr<SFTPTransport> transport, Clock& clock);
    // Handshake and I/O thread, without the limits request.
    static std::shared_ptr<SFTPClient> launch(std::unique_ptr<SFTPTransport> transport,
                                              Clock& clock = Clock::system());
    // Takes the kept handles of `path` (and below) out of use; closes those free.
    void changing(const std::string& path);
    // Sends CLOSE for each without waiting for the answers.
    void closeQuietly(const std::vector<std::string>& handles);
    // The sibling sessions, opened on the first call (up to `count`).
    std::vector<std::shared_ptr<SFTPClient>> siblings(size_t count);
    std::shared_ptr<Reply> send(uint8_t type, const std::function<void(SFTPWire::Packet&)>& fields, size_t reserve = 64,
                                std::span<char> sink = {});
    void sendStatus(uint8_t type, const std::function<void(SFTPWire::Packet&)>& fields);
    std::string expect(uint8_t type, std::shared_ptr<Reply> reply);
    SFTPAttributes attributesOf(std::shared_ptr<Reply> reply);
    std::string oneName(std::shared_ptr<Reply> reply);
    std::string expectHandle(std::shared_ptr<Reply> reply);
    template <typename F>
    auto parsed(F&& parse) -> decltype(parse());
    std::vector<std::vector<SFTPName>> listing(const std::string& path, size_t window);
    void handshake();
    std::optional<SFTPLimits> askLimits();
    void loop();
    // One round of writing, reading and writing again; false when the stream ended.
    // `dispatching`: answers go to their requests (the I/O thread); without it the round
    // ends after the first read (the handshake, before that thread exists).
    bool pump(bool dispatching);
    bool writeQueued();  // false when the stream ended
    void dispatch(std::string_view packet);
    void failAll(std::exception_ptr error);
    void wake();

    std::unique_ptr<SFTPTransport> transport_;
    Clock& clock_;
    SFTPHandles kept_;
    std::set<std::string> extensions_;
    std::optional<SFTPLimits> limits_;
    Duration roundTrip_{0};
    int wakeFd_ = -1;
    std::atomic<bool> open_{true};
    std::atomic<bool> closing_{false};

    std::mutex mutex_;  // guards nextId_, pending_, outgoing_
    uint32_t nextId_ = 1;
    std::map<uint32_t, std::shared_ptr<Reply>> pending_;
    std::deque<std::string> outgoing_;

    // A handle opened for writing, with its siblings' handles (answered or not).
    struct Spread {
        std::string path;
        bool asked = false;  // the siblings' OPENs were sent
        std::vector<std::pair<std::shared_ptr<SFTPClient>, std::shared_ptr<Reply>>> opening;
        std::vector<std::pair<std::shared_ptr<SFTPClient>, std::string>> opened;
    };
    std::mutex openingMutex_;  // held while sibling sessions open; guards siblingsTried_
    std::mutex spreadMutex_;   // guards spread_, siblings_
    std::map<std::string, Spread> spread_;
    std::vector<std::shared_ptr<SFTPClient>> siblings_;
    bool siblingsTried_ = false;
    std::set<std::string> flushing_;  // paths flushBehind has under way; spreadMutex_

    // I/O thread only. Received bytes land straight in `incoming_`; [incomingStart_,
    // incomingEnd_) is what is not dispatched yet.
    std::deque<std::string> writing_;
    size_t writtenOfFront_ = 0;
    SFTPReceiveBuffer incoming_;
    size_t incomingStart_ = 0;
    size_t incomingEnd_ = 0;
    std::thread thread_;
};

}  // namespace tarvel
