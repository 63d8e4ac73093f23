#include "Platform/Log.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tarvel {

namespace {
std::atomic<Logger::Sink> testSink{nullptr};
std::once_flag syslogOpened;
}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::setSinkForTesting(Sink sink) { testSink.store(sink); }

bool Logger::enabled(LogLevel level) {
    if (level != LogLevel::debug) return true;
    static const bool debug = std::getenv("TARVELDRIVE_LOG_DEBUG") != nullptr;
    return debug || testSink.load() != nullptr;
}

std::string Logger::fill(std::string_view format, const std::string* parts, size_t count) {
    std::string out;
    out.reserve(format.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
            out += next < count ? parts[next] : std::string("{}");
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

void Logger::write(LogLevel level, const std::string& text) const {
    if (Sink sink = testSink.load()) {
        sink(level, subsystem_, category_, text);
        return;
    }
    std::call_once(syslogOpened, [] { ::openlog("tarveldrive", LOG_PID | LOG_NDELAY, LOG_USER); });
    int priority = level == LogLevel::error ? LOG_ERR : level == LogLevel::info ? LOG_INFO : LOG_DEBUG;
    ::syslog(priority, "[%s:%s] %s", subsystem_.c_str(), category_.c_str(), text.c_str());
    static const bool toStderr = std::getenv("TARVELDRIVE_LOG_STDERR") != nullptr;
    if (toStderr) std::fprintf(stderr, "[%s:%s] %s\n", subsystem_.c_str(), category_.c_str(), text.c_str());
}

}  // namespace tarvel
