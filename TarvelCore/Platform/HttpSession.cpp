/*
 * Sends HTTP requests through libcurl and blocks the caller until the answer is in. The public
 * calls end in Impl::run, which checks the request, takes an easy handle from a per-origin pool,
 * sets it up, performs the transfer and gives the handle back through a guard. Meanwhile libcurl
 * calls onHeader, onBody, onRead, onSeek and onProgress, which share one Transfer on run's stack
 * and mark there why they stopped. Afterwards run turns those marks into exceptions before it
 * looks at libcurl's own code. Threads share the pool, under one mutex, and the DNS and TLS
 * session caches, under the share's locks.
 */
#include "Platform/HttpSession.h"

#include "Platform/HttpHeaderLine.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

namespace tarvel {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

void startCurl() {
    // The static is set by the first caller while others wait; a failed start is kept, so every
    // later call throws too.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) throw TransportError(TransportError::Kind::other, "the http library could not start");
}

// Connections are counted per origin: scheme, host and port.
std::string originOf(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) throw std::bad_alloc();
    std::string origin;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        // CURLU_DEFAULT_PORT fills in the scheme's port, so an https address without one shares
        // its origin with one that names 443.
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin = std::string(scheme) + "://" + host + ":" + port;
            std::transform(origin.begin(), origin.end(), origin.begin(), lowerAscii);
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    // An address that does not parse leaves origin empty and is refused here along with other
    // schemes.
    if (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0)
        throw TransportError(TransportError::Kind::other, "the address is not an http or https url");
    return origin;
}

TransportError::Kind kindOf(CURLcode code) {
    using Kind = TransportError::Kind;
    switch (code) {
        case CURLE_COULDNT_CONNECT: return Kind::cannotConnect;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return Kind::cannotResolve;
        case CURLE_OPERATION_TIMEDOUT: return Kind::timedOut;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        // A reused connection died and a streamed body could not be sent again.
        case CURLE_SEND_FAIL_REWIND: return Kind::connectionLost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED: return Kind::tls;
        case CURLE_ABORTED_BY_CALLBACK: return Kind::cancelled;
        default: return Kind::other;
    }
}

// One transfer's state, reached from libcurl's callbacks. Exceptions must not unwind
// through libcurl, so callbacks park them here and the transfer rethrows them.
struct Transfer {
    // The request, and the sink when there is one, are borrowed and must outlive the transfer; a
    // null sink means the body is gathered in `response`.
    const HttpRequest& request;
    const HttpSession::StatusSink* sink;
    std::stop_token stop;
    std::chrono::steady_clock::duration idleLimit;
    HttpResponse response;
    size_t bodyOffset = 0;  // next byte of request.body
    int64_t sourced = 0;    // bytes taken from request.bodySource
    // These marks say why a callback stopped the transfer; libcurl's own code would only say that
    // one did.
    bool cancelled = false;
    bool idle = false;
    bool sourceFault = false;
    bool tooLarge = false;
    int status = 0;           // of the answer being received
    // Not reset when a new answer begins, so a chain of redirects shares one allowance.
    size_t headerLines = 0;   // of every answer so far
    size_t headerBytes = 0;
    curl_off_t moved = 0;  // body bytes received plus sent, as last seen
    // Set when the Transfer is made, after a handle was acquired, so waiting for a free handle
    // does not use up the idle limit.
    std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
    std::exception_ptr callbackError;
};

// Runs a callback's work; a throw is parked and answered with libcurl's `abort` value.
template <typename Work>
size_t guarded(Transfer* t, size_t abort, Work&& work) {
    try {
        return work();
    } catch (...) {
        t->callbackError = std::current_exception();
        return abort;
    }
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t length = size * count;
    // onProgress counts body bytes, so header lines must restart the idle clock here.
    t->lastMoved = std::chrono::steady_clock::now();
    return guarded(t, CURL_WRITEFUNC_ERROR, [&] {
        t->headerBytes += length;
        if (++t->headerLines > HttpSession::maxHeaderLines || t->headerBytes > HttpSession::maxHeaderBytes) {
            t->tooLarge = true;
            return size_t(0);  // libcurl ends the transfer on a short count
        }
        HttpHeaderLine line = HttpHeaderLine::parse(std::string_view(data, length));
        if (line.kind == HttpHeaderLine::Kind::status) {
            // A new answer begins (after an interim 1xx or a followed redirect).
            t->response.headers.clear();
            // Anything gathered from an earlier answer must not run into this one's body.
            t->response.body.clear();
            t->status = line.code;
        } else if (line.kind == HttpHeaderLine::Kind::field) {
            t->response.headers.emplace_back(std::move(line.name), std::move(line.value));
        }
        return length;
    });
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t length = size * count;
    if (length == 0) return 0;
    return guarded(t, CURL_WRITEFUNC_ERROR, [&]() -> size_t {
        // With a sink the chunk goes straight to it, whatever the status, and the size limits
        // below do not apply.
        if (!t->sink) {
            std::string& body = t->response.body;
            // Status 0, an unreadable status line, counts as an error too. With a cap of 100 bytes
            // and 90 held, a chunk of 30 would add 10; the inner min keeps the subtraction from
            // wrapping.
            if (t->status < 200 || t->status > 299) {
                // An error's body only feeds the verdict and the log: cut, never refused.
                body.append(data, std::min(length, HttpSession::maxErrorBodyBytes - std::min(body.size(), HttpSession::maxErrorBodyBytes)));
                // The whole chunk is reported as taken even when cut, as a smaller count would end
                // the transfer.
                return length;
            }
            const int64_t limit = t->request.maxBodyBytes.value_or(HttpSession::defaultMaxBodyBytes);
            if (static_cast<int64_t>(body.size() + length) > limit) {
                t->tooLarge = true;
                return CURL_WRITEFUNC_ERROR;
            }
            // Room is set aside once, and only for a limit the caller gave that is no larger than
            // the default, so a huge limit costs no memory up front.
            if (body.empty() && t->request.maxBodyBytes && limit <= HttpSession::defaultMaxBodyBytes)
                body.reserve(static_cast<size_t>(limit));
            body.append(data, length);
        } else if (!(*t->sink)(t->status, std::string_view(data, length))) {
            t->cancelled = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    });
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t capacity = size * count;
    if (!t->request.bodySource) {
        size_t n = std::min(capacity, t->request.body.size() - t->bodyOffset);
        std::copy_n(t->request.body.data() + t->bodyOffset, n, buffer);
        t->bodyOffset += n;
        return n;
    }
    // run has checked that bodySize is set. With 100 bytes announced and 90 taken, a 64-byte
    // buffer asks the source for 10, and the next call answers 0.
    int64_t remaining = *t->request.bodySize - t->sourced;
    if (remaining <= 0) return 0;
    // Never send more than the announced length, whatever the source holds.
    capacity = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(capacity), remaining));
    size_t n = guarded(t, 0, [&] { return t->request.bodySource(buffer, capacity); });
    // Tested first: a throw comes back as 0 and would otherwise pass for a source that ran dry.
    if (t->callbackError) return CURL_READFUNC_ABORT;
    if (n == 0 || n > capacity) {
        t->sourceFault = true;
        return CURL_READFUNC_ABORT;
    }
    t->sourced += static_cast<int64_t>(n);
    return n;
}

// libcurl calls this to send a body again, for example after a redirect or when a reused
// connection turned out dead. Bytes in memory can restart at any offset up to their end.
int onSeek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    if (!t->request.bodySource) {
        if (static_cast<size_t>(offset) > t->request.body.size()) return CURL_SEEKFUNC_FAIL;
        t->bodyOffset = static_cast<size_t>(offset);
        return CURL_SEEKFUNC_OK;
    }
    // A stream can only "rewind" before anything was taken from it.
    return offset == 0 && t->sourced == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// Called about once a second even while nothing moves, and often while bytes flow.
// The idle limit lives here rather than in libcurl's low-speed check, which averages
// over several seconds: that lets a stall after a burst run on well past the limit.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(user);
    // A non-zero return makes libcurl abort; this is how a stop request reaches a transfer that is
    // under way.
    if (t->stop.stop_requested()) {
        t->cancelled = true;
        return 1;
    }
    auto now = std::chrono::steady_clock::now();
    // Sending counts as movement just as receiving does, so a long upload before the first answer
    // byte is not idle.
    if (received + sent != t->moved) {
        t->moved = received + sent;
        t->lastMoved = now;
    } else if (now - t->lastMoved >= t->idleLimit) {
        t->idle = true;
        return 1;
    }
    return 0;
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
}

// Owns the list. libcurl does not copy it, so it must live until the transfer has ended.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) throw std::bad_alloc();
        list = next;
    }
};

// The explicit length 3 puts the zero byte into the set. Any of the three would cut a header short
// or start another line, since libcurl takes C strings.
bool hasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

struct HttpSession::Impl {
    // The easy handles of one origin. Each handle keeps at most one connection alive,
    // so counting handles counts connections.
    struct Origin {
        int busy = 0;
        std::vector<CURL*> idle;
        std::condition_variable_any freed;
    };

    Options options;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
    // Guards `origins` and the counts and lists in it.
    std::mutex mutex;
    std::map<std::string, Origin> origins;

    explicit Impl(Options o) : options(o) {
        // A limit below 1 would leave acquire waiting for ever.
        if (options.maxConnectionsPerHost < 1) options.maxConnectionsPerHost = 1;
        // Progress calls come about once a second, and a connect timeout of 0 would mean libcurl's
        // own default.
        if (options.idleTimeout < std::chrono::seconds(1)) options.idleTimeout = std::chrono::seconds(1);
        startCurl();
        share = curl_share_init();
        if (!share) throw std::bad_alloc();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lockShare);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShare);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        // The connection cache is deliberately not shared: libcurl's shared connection
        // cache is not safe across threads. Each pooled handle keeps its own connection.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    ~Impl() {
        // Handles go before the share, which cannot be freed while any is attached to it. Busy
        // handles are not in these lists, so no request may be running.
        for (auto& [name, origin] : origins)
            for (CURL* handle : origin.idle) curl_easy_cleanup(handle);
        curl_share_cleanup(share);
    }

    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<size_t>(data)].lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<size_t>(data)].unlock();
    }

    // Takes an idle handle of the origin, or makes one while the origin has fewer than
    // the limit; otherwise waits for one to come back.
    CURL* acquire(const std::string& originName, std::stop_token stop) {
        std::unique_lock lock(mutex);
        // Entries are never erased and a map keeps references valid, so this one holds through the
        // wait below.
        Origin& origin = origins[originName];
        // A new handle is made only when none is idle, so busy and idle together never pass the
        // limit: with a limit of 2, the third request waits until a release. The wait answers
        // false only when stopped with still no handle to be had.
        bool ready = origin.freed.wait(lock, stop, [&] {
            return !origin.idle.empty() || origin.busy < options.maxConnectionsPerHost;
        });
        if (!ready) throw TransportError(TransportError::Kind::cancelled, "the request was cancelled");
        CURL* handle = nullptr;
        if (!origin.idle.empty()) {
            handle = origin.idle.back();
            origin.idle.pop_back();
        } else {
            handle = curl_easy_init();
            if (!handle) throw std::bad_alloc();
        }
        ++origin.busy;
        return handle;
    }

    // Must be called once for each acquire, with the same origin name. The reset also drops the
    // pointers to run's locals before another thread can take the handle.
    void release(const std::string& originName, CURL* handle) {
        // Keeps the live connection, the DNS and TLS caches; clears every option.
        curl_easy_reset(handle);
        std::lock_guard lock(mutex);
        Origin& origin = origins[originName];
        --origin.busy;
        origin.idle.push_back(handle);
        origin.freed.notify_one();
    }

    HttpResponse run(const HttpRequest& request, const StatusSink* sink, std::stop_token stop);
};

HttpSession& HttpSession::shared() {
    // Never destroyed: threads may still be sending while the process exits.
    static HttpSession* session = new HttpSession(Options{});
    return *session;
}

HttpSession::HttpSession(Options options) : impl_(std::make_unique<Impl>(options)) {}
HttpSession::~HttpSession() = default;

HttpResponse HttpSession::send(const HttpRequest& request, std::stop_token stop) {
    return impl_->run(request, nullptr, std::move(stop));
}

HttpResponse HttpSession::send(const HttpRequest& request, const std::function<bool(std::string_view)>& sink,
                               std::stop_token stop) {
    const StatusSink any = [&sink](int, std::string_view chunk) { return sink(chunk); };
    return impl_->run(request, &any, std::move(stop));
}

HttpResponse HttpSession::stream(const HttpRequest& request, const StatusSink& sink, std::stop_token stop) {
    return impl_->run(request, &sink, std::move(stop));
}

HttpResponse HttpSession::Impl::run(const HttpRequest& request, const StatusSink* sink, std::stop_token stop) {
    // A malformed request throws std::invalid_argument before any handle is taken.
    if (request.bodySource && (!request.bodySize || *request.bodySize < 0))
        throw std::invalid_argument("a streamed request body needs its exact size");
    if (hasLineBreak(request.method) || request.method.empty())
        throw std::invalid_argument("invalid request method");
    for (const auto& [name, value] : request.headers)
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
            throw std::invalid_argument("invalid request header");
    if (stop.stop_requested()) throw TransportError(TransportError::Kind::cancelled, "the request was cancelled");

    const std::string origin = originOf(request.url);
    CURL* handle = acquire(origin, stop);
    // Gives the handle back on return and on a throw alike; a missed release would keep its place
    // in the count taken for good.
    struct Returner {
        Impl* impl;
        const std::string& origin;
        CURL* handle;
        ~Returner() { impl->release(origin, handle); }
    } returner{this, origin, handle};

    Transfer t{request, sink, stop, options.idleTimeout};
    const bool hasBody = request.bodySource || !request.body.empty();
    const int64_t bodySize = request.bodySource ? *request.bodySize : static_cast<int64_t>(request.body.size());
    const bool post = request.method == "POST";
    const bool put = request.method == "PUT";

    // A line that ends in a bare colon, such as "Expect:", tells libcurl to leave that header out.
    // That is how its own defaults are switched off below, and why an empty value from the caller
    // needs another form.
    HeaderList headers;
    for (const auto& [name, value] : request.headers)
        // "Name;" is libcurl's way to send a header with an empty value.
        headers.add(value.empty() ? name + ";" : name + ": " + value);
    // Waiting for "100 Continue" costs a round trip (or a second) per upload.
    if (!hasHeader(request.headers, "Expect")) headers.add("Expect:");
    // libcurl would add a form content type to every POST; send only what the caller set.
    if (post && !hasHeader(request.headers, "Content-Type")) headers.add("Content-Type:");

    char errorText[CURL_ERROR_SIZE] = {0};
    const long idleSeconds = static_cast<long>(options.idleTimeout.count());

    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // Without this libcurl may use signals for its timeouts, which does not work well in a program
    // with threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Keeps a handle to one cached connection; the limit in acquire depends on it.
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    // Ranged reads stay uncompressed: their offsets count stored bytes.
    if (!hasHeader(request.headers, "Range") && !hasHeader(request.headers, "Accept-Encoding"))
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    // The time limit is an idle limit (see onProgress), never a total one, so long
    // transfers on slow links still finish.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
    // onProgress is called only with this set to 0; without it neither a stop request nor the idle
    // limit would work.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &t);

    if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && !hasBody) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (post || put || hasBody) {
        // POST and PUT come here even with an empty body, so they announce a length of 0.
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &onRead);
        curl_easy_setopt(handle, CURLOPT_READDATA, &t);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &onSeek);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &t);
        if (post) {
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize));
        } else {
            curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodySize));
            // UPLOAD sends PUT by itself; other methods with a body, a GET among them, need their
            // name put in.
            if (!put) curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(handle);
    // The order matters: a callback that stops the transfer also makes `code` an error, so the
    // parked exception and the marks are read first and the caller gets the true cause.
    if (t.callbackError) std::rethrow_exception(t.callbackError);
    if (t.cancelled) throw TransportError(TransportError::Kind::cancelled, "the request was cancelled");
    if (t.tooLarge) throw TransportError(TransportError::Kind::tooLarge, "the answer is larger than allowed");
    if (t.idle) throw TransportError(TransportError::Kind::timedOut, "the request timed out: nothing moved for " +
                                                                         std::to_string(idleSeconds) + " s");
    if (t.sourceFault)
        throw TransportError(TransportError::Kind::other, "the request body did not match its announced size");
    if (code != CURLE_OK) {
        std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
        throw TransportError(kindOf(code), "the request failed: " + detail);
    }
    // After redirects this is the status of the last answer, the one whose headers and body were
    // kept.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    // A member is not moved by a plain return, so the move avoids copying the body.
    return std::move(t.response);
}

}  // namespace tarvel
