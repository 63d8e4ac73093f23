// The analytics transport over an HTTP session: each event is one POST with the
// content type "application/json", sent on a worker thread of its own pool so the
// main thread never waits. The session's idle limit (60 s for the shared session)
// ends a request to a server that stops answering; nothing is retried.
//
// Destruction stops requests still in flight (the session ends them within about a
// second) and joins the workers, so quitting never waits for a silent server.
// Thread-safe.
#pragma once

#include "Tarveldrive/Model/Ports/AnalyticsTransport.h"
#include "TarvelCore/Platform/HttpSession.h"
#include "TarvelCore/Platform/TaskPool.h"

#include <atomic>
#include <cstddef>
#include <stop_token>

namespace tarvel::app {

class HttpAnalyticsTransport final : public AnalyticsTransport {
public:
    explicit HttpAnalyticsTransport(HttpSession& session = HttpSession::shared());
    ~HttpAnalyticsTransport() override;

    void post(const std::string& url, std::string body) override;

    // Requests that have ended, whatever their outcome (tests wait on it).
    size_t finished() const { return finished_.load(); }

private:
    HttpSession& session_;
    std::stop_source stop_;
    std::atomic<size_t> finished_{0};
    TaskPool pool_;  // last: joined first, while the members above still exist
};

}  // namespace tarvel::app
