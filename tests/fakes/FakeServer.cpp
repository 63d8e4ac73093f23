#include "fakes/FakeServer.h"

#include "Platform/Url.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace tarvel::testing {

namespace fs = std::filesystem;

namespace {

// A form body: "+" is a space there, unlike in URL queries.
std::map<std::string, std::string> decodeForm(const std::string& body) {
    std::string text = body;
    std::replace(text.begin(), text.end(), '+', ' ');
    std::map<std::string, std::string> out;
    for (auto& item : parseQuery(text).value_or(std::vector<QueryItem>{}))
        out.try_emplace(item.name, item.value.value_or(""));
    return out;
}

}  // namespace

std::string FakeServer::Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

FakeServer::FakeServer() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // An answer goes out as a header write and a body write; with Nagle's algorithm the
    // body waits for the client's delayed acknowledgement, tens of milliseconds a request.
    server_.set_tcp_nodelay(true);
    // httplib closes a kept connection after 5 requests; the real services keep one
    // for far longer, and a client of the fake would otherwise pay a reconnect every
    // few requests that it never pays against them.
    server_.set_keep_alive_max_count(100000);
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::on(const std::string& method, const std::string& pattern, Handler handler) {
    auto wrapped = [this, handler](const httplib::Request& req, httplib::Response& res) {
        if (!keepAlive_) res.set_header("Connection", "close");
        Request r;
        r.method = req.method;
        r.path = req.path;
        if (size_t q = req.target.find('?'); q != std::string::npos) {
            for (auto& item : parseQuery(req.target.substr(q + 1)).value_or(std::vector<QueryItem>{}))
                r.query.try_emplace(item.name, item.value.value_or(""));
        }
        for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
        r.body = req.body;
        r.clientPort = req.remote_port;
        if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded"))
            r.form = decodeForm(req.body);
        if (logging_) {
            std::lock_guard lock(mutex_);
            log_.push_back(r);
        }
        changed_.notify_all();
        if (auto fault = takeFault(r.path)) {
            if (!fault->passThrough) {
                answerFault(*fault, res);
                return;
            }
            holdStall();
        }
        handler(r, res);
    };
    if (method == "GET")
        server_.Get(pattern, wrapped);
    else if (method == "POST")
        server_.Post(pattern, wrapped);
    else if (method == "PUT")
        server_.Put(pattern, wrapped);
    else if (method == "PATCH")
        server_.Patch(pattern, wrapped);
    else if (method == "DELETE")
        server_.Delete(pattern, wrapped);
    else
        throw std::invalid_argument("unsupported method " + method);
}

void FakeServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake server could not bind 127.0.0.1");
    // The socket listens from here on; connections queue until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // httplib's stop() only reaches a loop that has started running.
    while (!server_.is_running()) std::this_thread::yield();
}

void FakeServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        server_.stop();
        // A kept connection waiting for its next request would hold its thread (and
        // this stop) for the keep-alive time.
        cutConnections();
        thread_.join();
    }
}

void FakeServer::cutConnections() {
    // The accepted sockets are the ones whose own port is the server's (this
    // process's clients of it have ephemeral ports of their own).
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        int fd = 0;
        try {
            fd = std::stoi(it->path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
            ntohs(address.sin_port) != port_)
            continue;
        ::shutdown(fd, SHUT_RDWR);
    }
}

std::vector<FakeServer::Request> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<FakeServer::Request> FakeServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> out;
    for (const auto& r : log_)
        if (r.path == path) out.push_back(r);
    return out;
}

size_t FakeServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const Request& r) { return r.path == path; }));
}

bool FakeServer::waitForCount(const std::string& path, size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const Request& r) { return r.path == path; })) >= n;
    });
}

void FakeServer::failNext(const std::string& path, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[path].push_back(std::move(fault));
}

size_t FakeServer::stalled() const {
    std::lock_guard lock(mutex_);
    return stalled_;
}

bool FakeServer::waitForStalled(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return stalled_ >= n; });
}

void FakeServer::releaseStalls() {
    {
        std::lock_guard lock(mutex_);
        ++releases_;
    }
    changed_.notify_all();
}

std::optional<FakeServer::Fault> FakeServer::takeFault(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = faults_.find(path);
    if (it == faults_.end() || it->second.empty()) return std::nullopt;
    Fault fault = it->second.front();
    if (--it->second.front().times <= 0) it->second.pop_front();
    return fault;
}

void FakeServer::stallNext(const std::string& path, int times) {
    Fault fault;
    fault.stall = true;
    fault.passThrough = true;
    fault.times = times;
    failNext(path, fault);
}

void FakeServer::clearFaults(const std::string& path) {
    std::lock_guard lock(mutex_);
    faults_.erase(path);
}

void FakeServer::holdStall() {
    std::unique_lock lock(mutex_);
    uint64_t seen = releases_;
    ++stalled_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return releases_ != seen || stopping_; });
    --stalled_;
}

void FakeServer::answerFault(const Fault& fault, httplib::Response& res) {
    if (fault.stall) holdStall();
    res.status = fault.status;
    for (const auto& [k, v] : fault.headers) res.set_header(k, v);
    if (fault.truncateAfter) {
        auto body = std::make_shared<std::string>(fault.body);
        size_t cut = std::min(*fault.truncateAfter, body->size());
        res.set_content_provider(body->size(), fault.contentType,
                                 [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset < cut) {
                                         sink.write(body->data() + offset, cut - offset);
                                         return true;
                                     }
                                     return false;  // drops the connection mid-body
                                 });
        return;
    }
    res.set_content(fault.body, fault.contentType);
}

}  // namespace tarvel::testing
