// The system log: subsystem and category, like "com.tarveldrive" / "sftp".
//
// Messages are short, lower case, with "{}" placeholders. Arguments are public only
// when wrapped in pub(...); every other argument prints as "<private>", so a token,
// key, password or code can never reach the log by accident. An error's reason (a
// database error, a cloud's answer) is wrapped in why(...): it is shown, with what
// looks like a secret in it replaced by "<private>" (LogRedaction) and cut to a
// bounded length. Messages go to the journal when one runs (its native socket), else
// to a rotating file "tarveldrive.log" in the data folder's "Logs" (RotatingLogFile);
// and, when TARVELDRIVE_LOG_STDERR is set, to standard error. Levels: debug (dropped
// unless TARVELDRIVE_LOG_DEBUG is set), info, error.
// Thread-safe.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace tarvel {

template <typename T>
struct PublicArg {
    const T& value;
};
template <typename T>
PublicArg<T> pub(const T& v) { return PublicArg<T>{v}; }

// An error's reason: shown, its secrets redacted.
struct ReasonArg {
    std::string text;
};
inline ReasonArg why(std::string_view text) { return ReasonArg{std::string(text)}; }

enum class LogLevel { debug, info, error };

class Logger {
public:
    Logger(std::string subsystem, std::string category);

    template <typename... Args>
    void debug(std::string_view format, const Args&... args) const { emit(LogLevel::debug, format, args...); }
    template <typename... Args>
    void info(std::string_view format, const Args&... args) const { emit(LogLevel::info, format, args...); }
    template <typename... Args>
    void error(std::string_view format, const Args&... args) const { emit(LogLevel::error, format, args...); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // The text a message would have: placeholders filled, private arguments redacted.
    template <typename... Args>
    static std::string render(std::string_view format, const Args&... args) {
        std::string parts[] = {piece(args)..., std::string()};
        return fill(format, parts, sizeof...(Args));
    }

    // Receives every emitted line (tests); nullptr restores the default sinks.
    using Sink = void (*)(LogLevel, const std::string& subsystem, const std::string& category, const std::string& text);
    static void setSinkForTesting(Sink sink);

private:
    template <typename... Args>
    void emit(LogLevel level, std::string_view format, const Args&... args) const {
        if (!enabled(level)) return;
        write(level, render(format, args...));
    }
    template <typename T>
    static std::string piece(const PublicArg<T>& a) {
        std::ostringstream s;
        s << a.value;
        return s.str();
    }
    static std::string piece(const ReasonArg& a);
    template <typename T>
    static std::string piece(const T&) { return "<private>"; }

    static std::string fill(std::string_view format, const std::string* parts, size_t count);
    static bool enabled(LogLevel level);
    void write(LogLevel level, const std::string& text) const;

    std::string subsystem_;
    std::string category_;
};

// The core's subsystem name.
inline constexpr const char* kCoreSubsystem = "com.tarveldrive";

}  // namespace tarvel
