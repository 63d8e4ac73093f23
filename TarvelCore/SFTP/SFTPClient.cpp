#include "SFTP/SFTPClient.h"

#include "Platform/KeptThreads.h"
#include "Platform/ThreadName.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cstring>
#include <utility>

namespace tarvel {

using namespace SFTPWire;

namespace {
// Large enough that one read call drains a whole window of replies; libssh also
// widens the channel's receive window to the size asked for, so 24 reads of 64 KiB
// in flight are never held back by the window.
constexpr size_t kScratch = 4u << 20;

uint32_t idOf(std::string_view body) {
    Reader r(body);
    return r.u32();
}
}  // namespace

// ---- Reply

void SFTPClient::Reply::onComplete(Action action) {
    std::unique_lock lock(mutex_);
    if (!done_) {
        action_ = std::move(action);
        return;
    }
    auto error = error_;
    if (!error && type_ == STATUS) {
        try {
            auto s = status(std::string_view(body_).substr(4));
            if (s.code() != OK) error = std::make_exception_ptr(s);
        } catch (...) {
            error = std::current_exception();
        }
    }
    lock.unlock();
    action(error);
}

void SFTPClient::Reply::complete(uint8_t type, std::string body, std::exception_ptr error) {
    Action action;
    std::exception_ptr outcome = error;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        type_ = type;
        body_ = std::move(body);
        error_ = error;
        action = std::move(action_);
        action_ = nullptr;
        if (action && !outcome && type_ == STATUS) {
            try {
                auto s = status(std::string_view(body_).substr(4));
                if (s.code() != OK) outcome = std::make_exception_ptr(s);
            } catch (...) {
                outcome = std::current_exception();
            }
        }
    }
    // Waiters wake only after the action ran, so a writer that awaited every piece
    // finds every slot given back.
    if (action) action(outcome);
    std::lock_guard lock(mutex_);
    settled_ = true;
    changed_.notify_all();
}

bool SFTPClient::Reply::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

std::pair<uint8_t, std::string> SFTPClient::Reply::await() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return settled_; });
    if (error_) std::rethrow_exception(error_);
    return {type_, std::move(body_)};
}

void SFTPClient::Reply::wait() {
    auto [type, body] = await();
    if (type != STATUS) return;
    auto s = status(std::string_view(body).substr(4));
    if (s.code() != OK) throw s;
}

// ---- set-up and teardown

SFTPClient::SFTPClient(std::unique_ptr<SFTPTransport> transport, Clock& clock)
    : transport_(std::move(transport)), clock_(clock), kept_(clock), incoming_(2 * kScratch) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw SFTPChannelError("could not make the sftp wake-up event");
}

std::shared_ptr<SFTPClient> SFTPClient::launch(std::unique_ptr<SFTPTransport> transport, Clock& clock) {
    std::shared_ptr<SFTPClient> client(new SFTPClient(std::move(transport), clock));
    client->handshake();
    client->thread_ = std::thread([raw = client.get()] {
        nameThisThread("td-sftp");
        raw->loop();
    });
    return client;
}

std::shared_ptr<SFTPClient> SFTPClient::start(std::unique_ptr<SFTPTransport> transport, Clock& clock) {
    auto client = launch(std::move(transport), clock);
    // Asked twice: the shorter of the two round trips, so that one delayed answer
    // does not make a short link look long.
    for (int i = 0; i < 2 && client->hasExtension("limits@openssh.com"); ++i) {
        Duration sent = clock.uptime();
        client->limits_ = client->askLimits();
        if (!client->limits_) break;
        Duration trip = std::max(Duration(0), clock.uptime() - sent);
        client->roundTrip_ = i == 0 ? trip : std::min(client->roundTrip_, trip);
    }
    return client;
}

std::optional<SFTPLimits> SFTPClient::askLimits() {
    try {
        return parsed([&] {
            return SFTPWire::limits(
                expect(EXTENDED_REPLY, send(EXTENDED, [](Packet& p) { p.string("limits@openssh.com"); })));
        });
    } catch (const SFTPStatusError&) {
        return std::nullopt;  // offered but refused: the plain sizes hold
    }
}

SFTPClient::~SFTPClient() {
    closing_ = true;
    wake();
    bool onOwnThread = false;
    if (thread_.joinable()) {
        // The last owner may be a reply action on the I/O thread itself.
        onOwnThread = thread_.get_id() == std::this_thread::get_id();
        if (onOwnThread) thread_.detach();
        else thread_.join();
    }
    // The siblings' threads may still take in packets for this stream and wake it:
    // they end, and the transport stops waking, before the wake-up event goes.
    siblings_.clear();
    if (!onOwnThread) transport_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Runs on the caller's thread before the I/O thread exists.
void SFTPClient::handshake() {
    writing_.push_back(Packet(INIT).u32(3).take());
    for (;;) {
        if (!pump(false)) throw SFTPChannelError("the sftp server ended the session before it answered");
        const std::string_view pending(incoming_.data() + incomingStart_, incomingEnd_ - incomingStart_);
        if (pending.size() < 4) {
            transport_->wait(wakeFd_, !writing_.empty(), 1000);
            continue;
        }
        uint32_t size = Reader(pending.substr(0, 4)).u32();
        if (size > kMaxPacket || size < 5) throw Malformed("the sftp server's version answer is malformed");
        if (pending.size() < 4 + size) {
            transport_->wait(wakeFd_, !writing_.empty(), 1000);
            continue;
        }
        std::string_view packet = pending.substr(4, size);
        incomingStart_ += 4 + size;
        Reader r(packet);
        if (r.u8() != VERSION) throw Malformed("the sftp server did not answer with its version");
        if (r.u32() < 3) throw Malformed("the sftp server speaks an older version");
        while (!r.empty()) {
            std::string name(r.string());
            r.string();
            if (extensions_.size() < 64) extensions_.insert(std::move(name));
        }
        return;
    }
}

void SFTPClient::closeSession() {
    closing_ = true;
    wake();
    std::lock_guard lock(spreadMutex_);
    for (auto& sibling : siblings_) sibling->closeSession();
}

void SFTPClient::wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

// ---- the I/O thread

void SFTPClient::loop() {
    while (!closing_) {
        bool alive;
        try {
            alive = pump(true);
        } catch (...) {
            failAll(std::current_exception());
            break;
        }
        if (!alive) break;
        bool wantWrite, idle;
        {
            std::lock_guard lock(mutex_);
            wantWrite = !writing_.empty() || !outgoing_.empty();
            idle = !wantWrite && pending_.empty();
        }
        if (closing_) break;
        // With nothing asked and nothing to send, only the server, a new request (which
        // wakes us) or a kept handle falling idle brings work: a connection kept open
        // costs no wake-ups beyond that one. With requests out, a look every second.
        int timeoutMs = idle ? -1 : 1000;
        if (auto expiry = kept_.nextExpiry()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*expiry - clock_.uptime()).count();
            const int ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
        transport_->wait(wakeFd_, wantWrite, timeoutMs);
        uint64_t drained;
        [[maybe_unused]] auto n = ::read(wakeFd_, &drained, sizeof drained);
        if (closing_) break;
        closeQuietly(kept_.expire());
    }
    open_ = false;
    try {
        transport_->closeChannel();
    } catch (...) {
    }
    failAll(std::make_exception_ptr(SFTPChannelError()));
}

bool SFTPClient::writeQueued() {
    while (!writing_.empty()) {
        const std::string& front = writing_.front();
        long n = transport_->writeSome(front.data() + writtenOfFront_, front.size() - writtenOfFront_);
        if (n < 0) return false;
        if (n == 0) break;
        writtenOfFront_ += static_cast<size_t>(n);
        if (writtenOfFront_ == front.size()) {
            writing_.pop_front();
            writtenOfFront_ = 0;
        }
    }
    return true;
}

bool SFTPClient::pump(bool dispatching) {
    {
        std::lock_guard lock(mutex_);
        while (!outgoing_.empty()) {
            writing_.push_back(std::move(outgoing_.front()));
            outgoing_.pop_front();
        }
    }
    if (!writeQueued()) return false;
    for (;;) {
        // Room for a whole window of answers after what is pending: the pending part
        // (less than one packet) moves to the front once the room runs short, so the
        // buffer stays within two windows and one packet.
        if (incoming_.size() - incomingEnd_ < kScratch) {
            if (incomingStart_ > 0) {
                std::memmove(incoming_.data(), incoming_.data() + incomingStart_, incomingEnd_ - incomingStart_);
                incomingEnd_ -= incomingStart_;
                incomingStart_ = 0;
            }
            if (incoming_.size() - incomingEnd_ < kScratch) incoming_.resize(incomingEnd_ + 2 * kScratch);
        }
        long n = transport_->readSome(incoming_.data() + incomingEnd_, incoming_.size() - incomingEnd_);
        if (n < 0) return false;
        if (n == 0) break;
        incomingEnd_ += static_cast<size_t>(n);
        if (!dispatching) return true;  // the handshake reads one answer
        while (incomingEnd_ - incomingStart_ >= 4) {
            const std::string_view pending(incoming_.data() + incomingStart_, incomingEnd_ - incomingStart_);
            uint32_t size = Reader(pending.substr(0, 4)).u32();
            if (size > kMaxPacket || size < 5) throw Malformed("the sftp server sent a packet of a wrong size");
            if (pending.size() < 4 + size) break;
            dispatch(pending.substr(4, size));
            incomingStart_ += 4 + size;
        }
        if (incomingStart_ == incomingEnd_) incomingStart_ = incomingEnd_ = 0;
    }
    // Reading may have taken in a window adjustment of the channel (with or without
    // data) that poll will not report again: what waits for it goes out now.
    return writeQueued();
}

void SFTPClient::dispatch(std::string_view packet) {
    uint8_t type = static_cast<uint8_t>(packet[0]);
    std::string_view body = packet.substr(1);
    uint32_t id = idOf(body);
    std::shared_ptr<Reply> reply;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end()) return;  // an answer nobody asked for
        reply = std::move(it->second);
        pending_.erase(it);
    }
    if (type == DATA && !reply->sink_.empty()) {
        // Set before the request was sent, and only read here: no lock needed.
        try {
            Reader r(body.substr(4));
            const std::string_view data = r.string();
            if (data.size() > reply->sink_.size()) throw Malformed("the sftp server sent more than was asked");
            std::memcpy(reply->sink_.data(), data.data(), data.size());
            reply->sunk_ = data.size();
        } catch (...) {
            reply->complete(0, {}, std::current_exception());
            return;
        }
        reply->complete(type, {}, nullptr);
        return;
    }
    reply->complete(type, std::string(body), nullptr);
}

void SFTPClient::failAll(std::exception_ptr error) {
    open_ = false;
    std::map<uint32_t, std::shared_ptr<Reply>> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_);
        outgoing_.clear();
    }
    for (auto& [id, reply] : pending) reply->complete(0, {}, error);
}

// ---- requests

std::shared_ptr<SFTPClient::Reply> SFTPClient::send(uint8_t type, const std::function<void(Packet&)>& fields,
                                                    size_t reserve, std::span<char> sink) {
    auto reply = std::make_shared<Reply>();
    reply->sink_ = sink;
    {
        std::lock_guard lock(mutex_);
        if (!open_ || closing_) {
            reply->complete(0, {}, std::make_exception_ptr(SFTPChannelError()));
            return reply;
        }
        uint32_t id = nextId_++;
        Packet packet(type, reserve);
        packet.u32(id);
        fields(packet);
        pending_.emplace(id, reply);
        outgoing_.push_back(packet.take());
    }
    wake();
    return reply;
}

std::string SFTPClient::expect(uint8_t type, std::shared_ptr<Reply> reply) {
    auto [got, body] = reply->await();
    if (got == STATUS) {
        auto s = status(std::string_view(body).substr(4));
        throw s.code() == OK ? SFTPStatusError(FAILURE, "unexpected success") : s;
    }
    if (got != type) throw Malformed("the sftp server answered with an unexpected reply");
    body.erase(0, 4);
    return std::move(body);
}

void SFTPClient::sendStatus(uint8_t type, const std::function<void(Packet&)>& fields) {
    send(type, fields)->wait();
}

// A reply that does not parse leaves the stream in doubt: the session is closed.
template <typename F>
auto SFTPClient::parsed(F&& parse) -> decltype(parse()) {
    try {
        return parse();
    } catch (const Malformed&) {
        closeSession();
        throw;
    }
}

SFTPAttributes SFTPClient::attributesOf(std::shared_ptr<Reply> reply) {
    return parsed([&] {
        auto body = expect(ATTRS, std::move(reply));
        return Reader(body).attributes();
    });
}

std::string SFTPClient::oneName(std::shared_ptr<Reply> reply) {
    return parsed([&] {
        auto entries = names(expect(NAME, std::move(reply)));
        if (entries.size() != 1) throw Malformed("the sftp server answered with other than one name");
        return std::move(entries.front().name);
    });
}

std::string SFTPClient::realpath(const std::string& path) {
    return oneName(send(REALPATH, [&](Packet& p) { p.string(path); }));
}

SFTPAttributes SFTPClient::stat(const std::string& path) {
    return attributesOf(send(STAT, [&](Packet& p) { p.string(path); }));
}

SFTPAttributes SFTPClient::lstat(const std::string& path) {
    return attributesOf(send(LSTAT, [&](Packet& p) { p.string(path); }));
}

SFTPAttributes SFTPClient::fstat(const std::string& handle) {
    return attributesOf(send(FSTAT, [&](Packet& p) { p.string(handle); }));
}

std::shared_ptr<SFTPClient::Reply> SFTPClient::queueStat(const std::string& path) {
    return send(STAT, [&](Packet& p) { p.string(path); });
}

std::shared_ptr<SFTPClient::Reply> SFTPClient::queueLstat(const std::string& path) {
    return send(LSTAT, [&](Packet& p) { p.string(path); });
}

std::shared_ptr<SFTPClient::Reply> SFTPClient::queueFstat(const std::string& handle) {
    return send(FSTAT, [&](Packet& p) { p.string(handle); });
}

SFTPAttributes SFTPClient::statDone(std::shared_ptr<Reply> reply) { return attributesOf(std::move(reply)); }

// ---- kept read handles

SFTPClient::KeptRead::KeptRead(SFTPClient* client, std::string handle, bool reused, bool kept)
    : client_(client), handle_(std::move(handle)), reused_(reused), held_(kept),
      unwinding_(std::uncaught_exceptions()) {}

SFTPClient::KeptRead::KeptRead(KeptRead&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)), handle_(std::move(other.handle_)), reused_(other.reused_),
      held_(other.held_), drop_(other.drop_), unwinding_(other.unwinding_) {}

SFTPClient::KeptRead::~KeptRead() {
    if (!client_) return;
    try {
        if (!held_) {
            client_->closeQuietly({handle_});
            return;
        }
        // A read that failed leaves the handle in doubt.
        const bool failed = std::uncaught_exceptions() > unwinding_;
        client_->closeQuietly(client_->kept_.release(handle_, drop_ || failed));
        // The I/O thread times the next idle close from now.
        client_->wake();
    } catch (...) {
        // Only a close: the server drops the handle with the session at the latest.
    }
}

SFTPClient::KeptRead SFTPClient::keptRead(const std::string& path) {
    if (auto handle = kept_.take(path)) return KeptRead(this, std::move(*handle), true, true);
    std::string handle = open(path, READ_);
    std::vector<std::string> due;
    const bool kept = kept_.keep(path, handle, due);
    closeQuietly(due);
    return KeptRead(this, std::move(handle), false, kept);
}

void SFTPClient::changing(const std::string& path) { closeQuietly(kept_.changed(path)); }

void SFTPClient::closeQuietly(const std::vector<std::string>& handles) {
    // The server takes requests in order: whatever is asked next finds them closed.
    for (const std::string& handle : handles) send(CLOSE, [&](Packet& p) { p.string(handle); });
}

std::string SFTPClient::open(const std::string& path, uint32_t flags, const SFTPAttributes& attributes) {
    if (flags & (WRITE_ | APPEND | CREAT | TRUNC | EXCL)) changing(path);
    auto handle = parsed([&] {
        auto body = expect(HANDLE, send(OPEN, [&](Packet& p) { p.string(path).u32(flags).attributes(attributes); }));
        return std::string(Reader(body).string());
    });
    if ((flags & WRITE_) && !(flags & APPEND)) {
        std::lock_guard lock(spreadMutex_);
        spread_[handle] = Spread{path, false, {}, {}};
    }
    return handle;
}

void SFTPClient::close(const std::string& handle) {
    std::optional<Spread> spread;
    {
        std::lock_guard lock(spreadMutex_);
        if (auto it = spread_.find(handle); it != spread_.end()) {
            spread = std::move(it->second);
            spread_.erase(it);
        }
    }
    // The siblings' handles close alongside this one, after the writes queued on them.
    std::vector<std::shared_ptr<Reply>> closing;
    if (spread) {
        for (auto& [sibling, reply] : spread->opening) {
            try {
                spread->opened.emplace_back(sibling, sibling->expectHandle(reply));
            } catch (...) {
            }
        }
        for (auto& [sibling, own] : spread->opened)
            closing.push_back(sibling->send(CLOSE, [&own = own](Packet& p) { p.string(own); }));
    }
    auto reply = send(CLOSE, [&](Packet& p) { p.string(handle); });
    std::exception_ptr siblingError;
    for (auto& r : closing) {
        try {
            r->wait();
        } catch (...) {
            if (!siblingError) siblingError = std::current_exception();
        }
    }
    reply->wait();
    if (siblingError) std::rethrow_exception(siblingError);
}

std::string SFTPClient::expectHandle(std::shared_ptr<Reply> reply) {
    return parsed([&] {
        auto body = expect(HANDLE, std::move(reply));
        return std::string(Reader(body).string());
    });
}

std::vector<std::shared_ptr<SFTPClient>> SFTPClient::siblings(size_t count) {
    std::lock_guard opening(openingMutex_);
    if (!siblingsTried_) {
        siblingsTried_ = true;
        for (size_t made = 0; made < count && open_ && !closing_; ++made) {
            std::shared_ptr<SFTPClient> sibling;
            try {
                auto transport = transport_->openSibling();
                if (!transport) break;
                sibling = launch(std::move(transport));
            } catch (...) {
                break;  // what opened so far still serves
            }
            sibling->limits_ = limits_;
            sibling->roundTrip_ = roundTrip_;
            std::lock_guard lock(spreadMutex_);
            siblings_.push_back(sibling);
            // A session closed meanwhile takes its siblings along.
            if (closing_) sibling->closeSession();
        }
    }
    std::lock_guard lock(spreadMutex_);
    return siblings_;
}

std::vector<SFTPClient::WriteTarget> SFTPClient::writeTargets(const std::string& handle, size_t wanted) {
    std::vector<WriteTarget> targets{{this, handle}};
    if (wanted <= 1) return targets;
    {
        std::lock_guard lock(spreadMutex_);
        if (!spread_.count(handle)) return targets;
    }
    auto others = siblings(wanted - 1);
    std::lock_guard lock(spreadMutex_);
    auto it = spread_.find(handle);
    if (it == spread_.end()) return targets;
    Spread& spread = it->second;
    if (!spread.asked) {
        spread.asked = true;
        // Never CREAT or TRUNC: the file is open already, and a sibling writes into it only.
        for (auto& sibling : others)
            spread.opening.emplace_back(sibling, sibling->send(OPEN, [&](Packet& p) {
                p.string(spread.path).u32(WRITE_).attributes({});
            }));
    }
    for (auto entry = spread.opening.begin(); entry != spread.opening.end();) {
        if (!entry->second->done()) {
            ++entry;
            continue;
        }
        try {
            spread.opened.emplace_back(entry->first, entry->first->expectHandle(entry->second));
        } catch (...) {
        }
        entry = spread.opening.erase(entry);
    }
    for (auto& [sibling, own] : spread.opened) {
        if (targets.size() >= wanted) break;
        targets.push_back({sibling.get(), own});
    }
    return targets;
}

std::string SFTPClient::read(const std::string& handle, uint64_t offset, uint32_t length) {
    std::string bytes(length, '\0');
    bytes.resize(readInto(handle, offset, bytes));
    return bytes;
}

size_t SFTPClient::readInto(const std::string& handle, uint64_t offset, std::span<char> into) {
    if (into.empty()) return 0;
    return readDone(queueRead(handle, offset, into));
}

std::shared_ptr<SFTPClient::Reply> SFTPClient::queueRead(const std::string& handle, uint64_t offset,
                                                         std::span<char> into) {
    if (into.size() > UINT32_MAX) into = into.first(UINT32_MAX);
    const auto length = static_cast<uint32_t>(into.size());
    return send(READ, [&](Packet& p) { p.string(handle).u64(offset).u32(length); }, 64, into);
}

size_t SFTPClient::readDone(const std::shared_ptr<Reply>& reply) {
    return parsed([&]() -> size_t {
        auto [type, body] = reply->await();
        if (type == STATUS) {
            auto s = status(std::string_view(body).substr(4));
            if (s.code() == EOF_) return 0;
            throw s.code() == OK ? SFTPStatusError(FAILURE, "unexpected success") : s;
        }
        if (type != DATA) throw Malformed("the sftp server answered a read with an unexpected reply");
        return reply->sunk_;
    });
}

std::shared_ptr<SFTPClient::Reply> SFTPClient::queueWrite(const std::string& handle, uint64_t offset,
                                                          std::string_view bytes) {
    return send(WRITE, [&](Packet& p) { p.string(handle).u64(offset).string(bytes); }, handle.size() + bytes.size() + 16);
}

void SFTPClient::write(const std::string& handle, uint64_t offset, std::string_view bytes) {
    queueWrite(handle, offset, bytes)->wait();
}

std::vector<std::vector<SFTPName>> SFTPClient::readDirectory(const std::string& path, size_t window) {
    return parsed([&] { return listing(path, std::max<size_t>(window, 1)); });
}

std::vector<std::vector<SFTPName>> SFTPClient::listing(const std::string& path, size_t window) {
    auto body = expect(HANDLE, send(OPENDIR, [&](Packet& p) { p.string(path); }));
    std::string handle(Reader(body).string());
    std::vector<std::vector<SFTPName>> replies;
    // Several reads of the handle may be under way at once: a server answers those of
    // one handle in the order asked, so batches come in order, and a large folder over
    // a distant link costs a few round trips instead of one per batch. The reads asked
    // past the end answer EOF too.
    std::deque<std::shared_ptr<Reply>> asked;
    bool ended = false;
    auto ask = [&] {
        while (!ended && asked.size() < window) asked.push_back(send(READDIR, [&](Packet& p) { p.string(handle); }));
    };
    try {
        ask();
        while (!asked.empty()) {
            auto [type, answer] = asked.front()->await();
            asked.pop_front();
            if (type == STATUS) {
                auto s = status(std::string_view(answer).substr(4));
                if (s.code() != EOF_) throw s.code() == OK ? SFTPStatusError(FAILURE, "unexpected success") : s;
                ended = true;
                continue;
            }
            if (type != NAME) throw Malformed("the sftp server answered a listing with an unexpected reply");
            if (ended) throw Malformed("the sftp server sent names after the end of a listing");
            replies.push_back(names(std::string_view(answer).substr(4)));
            ask();
        }
    } catch (...) {
        try {
            close(handle);
        } catch (...) {
        }
        throw;
    }
    // Nothing waits on the close: the server takes requests in order, so whatever is
    // asked next finds the handle closed, and a failed close loses nothing read.
    send(CLOSE, [&](Packet& p) { p.string(handle); });
    return replies;
}

void SFTPClient::rename(const std::string& from, const std::string& to) {
    changing(from);
    changing(to);
    sendStatus(RENAME, [&](Packet& p) { p.string(from).string(to); });
}

void SFTPClient::remove(const std::string& path) {
    changing(path);
    sendStatus(REMOVE, [&](Packet& p) { p.string(path); });
}

void SFTPClient::mkdir(const std::string& path, const SFTPAttributes& attributes) {
    sendStatus(MKDIR, [&](Packet& p) { p.string(path).attributes(attributes); });
}

void SFTPClient::rmdir(const std::string& path) {
    changing(path);
    sendStatus(RMDIR, [&](Packet& p) { p.string(path); });
}

std::string SFTPClient::readlink(const std::string& path) {
    return oneName(send(READLINK, [&](Packet& p) { p.string(path); }));
}

void SFTPClient::symlink(const std::string& target, const std::string& link) {
    changing(link);
    sendStatus(SYMLINK, [&](Packet& p) { p.string(target).string(link); });
}

void SFTPClient::setstat(const std::string& path, const SFTPAttributes& attributes) {
    changing(path);
    sendStatus(SETSTAT, [&](Packet& p) { p.string(path).attributes(attributes); });
}

SFTPSpace SFTPClient::statvfs(const std::string& path) {
    if (!hasExtension("statvfs@openssh.com")) throw SFTPStatusError(OP_UNSUPPORTED, "");
    return parsed([&] { return space(expect(EXTENDED_REPLY, send(EXTENDED, [&](Packet& p) { p.string("statvfs@openssh.com").string(path); }))); });
}

void SFTPClient::fsync(const std::string& handle) {
    if (!hasExtension("fsync@openssh.com")) throw SFTPStatusError(OP_UNSUPPORTED, "");
    sendStatus(EXTENDED, [&](Packet& p) { p.string("fsync@openssh.com").string(handle); });
}

void SFTPClient::flushBehind(const std::string& path) {
    if (!hasExtension("fsync@openssh.com")) return;
    auto others = siblings(1);
    if (others.empty()) return;
    {
        std::lock_guard lock(spreadMutex_);
        if (!flushing_.insert(path).second) return;
    }
    // Open, flush and close need each other's answers: a kept thread waits for them.
    // A read handle is enough: a flush writes out the file, whoever wrote it.
    auto done = [self = shared_from_this(), path] {
        std::lock_guard lock(self->spreadMutex_);
        self->flushing_.erase(path);
    };
    try {
        KeptThreads::shared().run([sibling = others.front(), path, done] {
            try {
                const std::string handle = sibling->open(path, READ_);
                try {
                    sibling->fsync(handle);
                } catch (...) {
                }
                sibling->close(handle);
            } catch (...) {
            }
            done();
        });
    } catch (...) {
        done();
    }
}

}  // namespace tarvel
