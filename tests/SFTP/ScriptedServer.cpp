/*
 * Plays the server end of an SFTP stream in memory: bytes the client writes are cut into requests,
 * recorded and passed to the handler, and replies queue up until the client reads them.
 * ScriptedTransport forwards the client's reads and writes to the server it holds. An eventfd
 * stands in for socket readiness: raw() and hangUp() signal it after changing the state, and
 * take() drains it once nothing is queued. The mutex is released before the handler runs, because
 * the reply helpers lock it again.
 */
#include "SFTP/ScriptedServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarvel::testing {

using namespace SFTPWire;

namespace {
class ScriptedTransport final : public SFTPTransport {
public:
    explicit ScriptedTransport(std::shared_ptr<ScriptedServer> server) : server_(std::move(server)) {}
    long readSome(char* into, size_t capacity) override { return server_->take(into, capacity); }
    // Takes the whole buffer or fails. The handler runs inside this call, on the writing thread,
    // so a slow handler holds up the client.
    long writeSome(const char* from, size_t size) override {
        if (server_->hungUp()) return -1;
        server_->received(from, size);
        return static_cast<long>(size);
    }
    // Both descriptors are polled for reading only, since a write here never waits for room.
    void wait(int wakeFd, bool, int timeoutMs) override {
        pollfd fds[2] = {{server_->readyFd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
    }
    void closeChannel() override {}
    std::unique_ptr<SFTPTransport> openSibling() override {
        auto sibling = server_->makeSibling();
        if (!sibling) return nullptr;
        return std::make_unique<ScriptedTransport>(std::move(sibling));
    }

private:
    std::shared_ptr<ScriptedServer> server_;
};
}  // namespace

ScriptedServer::ScriptedServer(Handler handler, bool offerLimits)
    : handler_(std::move(handler)), offerLimits_(offerLimits) {
    // Non-blocking, so that take() can drain it even when no signal is pending.
    readyFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ScriptedServer::~ScriptedServer() { ::close(readyFd_); }

std::shared_ptr<ScriptedServer> ScriptedServer::makeSibling() {
    if (!siblingsAllowed_) return nullptr;
    // The sibling starts with siblings disallowed, so it opens none of its own unless a test
    // allows it.
    auto sibling = std::make_shared<ScriptedServer>(handler_, offerLimits_);
    std::lock_guard lock(mutex_);
    siblings_.push_back(sibling);
    return sibling;
}

std::vector<std::shared_ptr<ScriptedServer>> ScriptedServer::siblings() const {
    std::lock_guard lock(mutex_);
    return siblings_;
}

std::shared_ptr<SFTPClient> ScriptedServer::connect() { return SFTPClient::start(connectTransport()); }

std::unique_ptr<SFTPTransport> ScriptedServer::connectTransport() {
    // Requires the server to be owned by a shared_ptr already; otherwise shared_from_this throws.
    return std::make_unique<ScriptedTransport>(shared_from_this());
}

long ScriptedServer::take(char* into, size_t capacity) {
    std::lock_guard lock(mutex_);
    // The signal is cleared only when the queue is empty, so poll keeps returning while bytes
    // remain. Replies are queued before they are signalled, so none is left without a wake-up.
    if (toClient_.empty()) {
        uint64_t drained;
        [[maybe_unused]] auto n = ::read(readyFd_, &drained, sizeof drained);
        // 0 means nothing yet, -1 the end of the stream. Replies queued before a hang-up are still
        // delivered first.
        return hungUp_ ? -1 : 0;
    }
    size_t n = std::min(capacity, toClient_.size());
    toClient_.copy(into, n);
    toClient_.erase(0, n);
    return static_cast<long>(n);
}

bool ScriptedServer::hungUp() const {
    std::lock_guard lock(mutex_);
    return hungUp_;
}

void ScriptedServer::received(const char* from, size_t size) {
    std::vector<Request> arrived;
    {
        std::lock_guard lock(mutex_);
        fromClient_.append(from, size);
        // A packet is a 4-byte length, a type byte, a 4-byte id and the body, and one write may
        // hold several packets or part of one. For length 13 it waits for 17 bytes and takes 13 -
        // 5 = 8 body bytes from offset 9. An incomplete packet stays for the next call.
        while (fromClient_.size() >= 4) {
            uint32_t length = Reader(std::string_view(fromClient_).substr(0, 4)).u32();
            if (fromClient_.size() < 4 + length) break;
            Reader r(std::string_view(fromClient_).substr(4, length));
            Request request;
            request.type = r.u8();
            request.id = r.u32();  // INIT carries the version here
            request.body = std::string(std::string_view(fromClient_).substr(9, length - 5));
            fromClient_.erase(0, 4 + length);
            requests_.push_back(request);
            arrived.push_back(std::move(request));
        }
    }
    for (const auto& request : arrived) {
        // INIT is answered here and never reaches the handler, though requests() lists it.
        if (request.type == INIT) {
            Packet version(VERSION);
            version.u32(3).string("statvfs@openssh.com").string("2").string("fsync@openssh.com").string("1");
            if (offerLimits_) version.string("limits@openssh.com").string("1");
            raw(version.take());
            continue;
        }
        handler_(*this, request);
    }
}

void ScriptedServer::raw(std::string packet) {
    {
        std::lock_guard lock(mutex_);
        toClient_ += packet;
    }
    // The eventfd adds signals up, and one read in take() clears them all.
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(readyFd_, &one, sizeof one);
}

void ScriptedServer::status(uint32_t id, uint32_t code, const std::string& message) {
    // The empty string at the end is the language tag that an SFTP version 3 status carries after
    // its message.
    raw(Packet(STATUS).u32(id).u32(code).string(message).string("").take());
}
void ScriptedServer::handle(uint32_t id, const std::string& h) { raw(Packet(HANDLE).u32(id).string(h).take()); }
void ScriptedServer::data(uint32_t id, const std::string& bytes) { raw(Packet(DATA).u32(id).string(bytes).take()); }
void ScriptedServer::attrs(uint32_t id, const SFTPAttributes& a) { raw(Packet(ATTRS).u32(id).attributes(a).take()); }

void ScriptedServer::limits(uint32_t id, const SFTPLimits& l) {
    raw(Packet(EXTENDED_REPLY).u32(id).u64(l.maxPacket).u64(l.maxRead).u64(l.maxWrite).u64(l.maxOpenHandles).take());
}

void ScriptedServer::names(uint32_t id, const std::vector<SFTPName>& entries) {
    Packet p(NAME);
    p.u32(id).u32(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) p.string(e.name).string(e.longName).attributes(e.attributes);
    raw(p.take());
}

void ScriptedServer::hangUp() {
    {
        // From here on writes fail at once, while replies already queued can still be read.
        std::lock_guard lock(mutex_);
        hungUp_ = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(readyFd_, &one, sizeof one);
}

std::vector<ScriptedServer::Request> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace tarvel::testing
