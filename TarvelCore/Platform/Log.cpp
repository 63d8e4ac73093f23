#include "Platform/Log.h"

#include "Platform/DateText.h"
#include "Platform/JournalWriter.h"
#include "Platform/Locations.h"
#include "Platform/LogRedaction.h"
#include "Platform/RotatingLogFile.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tarvel {

namespace {

std::atomic<Logger::Sink> testSink{nullptr};

// Where messages go: the journal when its socket takes them, else the rotating file
// in the data folder. Chosen at the first message of the process.
struct Destination {
    std::unique_ptr<JournalWriter> journal;
    std::unique_ptr<RotatingLogFile> file;

    Destination() {
        const char* socket = std::getenv("TARVELDRIVE_JOURNAL_SOCKET");  // tests
        journal = std::make_unique<JournalWriter>(socket && *socket ? socket : JournalWriter::defaultSocket);
        if (!journal->available()) journal.reset();
        if (!journal) file = std::make_unique<RotatingLogFile>(Locations::current().data / "Logs" / "tarveldrive.log");
    }
};

Destination& destination() {
    static Destination d;
    return d;
}

const char* levelName(LogLevel level) {
    return level == LogLevel::error ? "error" : level == LogLevel::info ? "info" : "debug";
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::setSinkForTesting(Sink sink) { testSink.store(sink); }

bool Logger::enabled(LogLevel level) {
    if (level != LogLevel::debug) return true;
    static const bool debug = std::getenv("TARVELDRIVE_LOG_DEBUG") != nullptr;
    return debug || testSink.load() != nullptr;
}

std::string Logger::piece(const ReasonArg& a) { return LogRedaction::scrubbed(a.text); }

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
    const std::string tagged = "[" + subsystem_ + ":" + category_ + "] " + text;
    Destination& d = destination();
    if (d.journal) {
        const int priority = level == LogLevel::error ? LOG_ERR : level == LogLevel::info ? LOG_INFO : LOG_DEBUG;
        d.journal->send(priority, tagged, {{"TD_SUBSYSTEM", subsystem_}, {"TD_CATEGORY", category_}});
    } else {
        d.file->append(DateText::format(std::chrono::system_clock::now(), 'T') + "Z " + std::to_string(::getpid()) + " " + levelName(level) + " " + tagged);
    }
    static const bool toStderr = std::getenv("TARVELDRIVE_LOG_STDERR") != nullptr;
    if (toStderr) std::fprintf(stderr, "%s\n", tagged.c_str());
}

}  // namespace tarvel
