// Port: how an analytics event leaves the process.
//
// `post` starts one HTTP POST of a JSON body to the capture endpoint and returns at
// once; the request runs off the caller's thread with a 60 s limit. The answer, its
// status and any failure are ignored: there is no retry, queue or storage of unsent
// events. Implementations are thread-safe.
#pragma once

#include <string>

namespace tarvel::app {

class AnalyticsTransport {
public:
    virtual ~AnalyticsTransport() = default;
    virtual void post(const std::string& url, std::string body) = 0;
};

}  // namespace tarvel::app
