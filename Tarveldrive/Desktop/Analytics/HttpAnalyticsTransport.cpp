#include "Tarveldrive/Desktop/Analytics/HttpAnalyticsTransport.h"

namespace tarvel::app {

HttpAnalyticsTransport::HttpAnalyticsTransport(HttpSession& session) : session_(session), pool_(2) {}

HttpAnalyticsTransport::~HttpAnalyticsTransport() { stop_.request_stop(); }

void HttpAnalyticsTransport::post(const std::string& url, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.maxBodyBytes = 64 * 1024;  // the answer is ignored; never buffer much of it
    pool_.submit([this, request = std::move(request), stop = stop_.get_token()] {
        try {
            session_.send(request, stop);
        } catch (const std::exception&) {
            // Failures are ignored: the event is lost, as intended.
        }
        finished_.fetch_add(1);
    });
}

}  // namespace tarvel::app
