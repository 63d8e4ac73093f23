// Cross-process notices named "com.tarveldrive.*": the stand-in for Darwin notify.
//
// Posting touches the file named after the notice in a private (0700) folder,
// "<runtime>/notices" (runtime = Locations::current().runtime); observers watch that
// folder with inotify. Notices carry no payload and coalesce: several posts before an
// observer runs may reach it once, but a post after an observer's callback has started
// always causes another call. Callbacks run on the process's one notices thread, one
// at a time and never inside post(), so they only hand their work on. Only names
// that start with "com.tarveldrive." and hold letters, digits, "." , "-" and "_" are
// accepted.
// Thread-safe. Destroying an observation stops it and waits for a running callback
// (except from inside a callback).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarvel {

class NoticeObservation {
public:
    virtual ~NoticeObservation() = default;
};

namespace Notices {

inline constexpr const char* kChanged = "com.tarveldrive.changed";
inline constexpr const char* kPulled = "com.tarveldrive.pulled";
inline constexpr const char* kStaleNames = "com.tarveldrive.staleNames";
inline constexpr const char* kKeptFolder = "com.tarveldrive.keptFolder";
inline constexpr const char* kSignal = "com.tarveldrive.signal";
inline constexpr const char* kCancelUpload = "com.tarveldrive.cancelUpload";
inline constexpr const char* kClearCache = "com.tarveldrive.clearCache";

bool isValidName(const std::string& name);

// The notices folder of the current environment.
std::filesystem::path folder();

// Delivers `name` to every observer in every process. Invalid names and failures
// to write are logged and otherwise ignored (a notice is a hint, never data).
void post(const std::string& name);

// post() for what may post many times a second (a step of each upload): a post within
// 50 ms of this process's last one of `name` goes at the end of that time instead,
// once for all those of the moment, so that observers wake a few times a second.
// The last post of a burst is always delivered (at exit too, when still waiting).
void postSoon(const std::string& name);

// Writes at once the posts of this process still folded into a later write (the
// process is about to end; exit does it too).
void writeFolded();

// Calls `callback` after each (coalesced) post of `name` until the result is destroyed.
// The observation is in place when this returns: every later post reaches it.
// Destroying the result from inside its own callback is allowed.
// Throws std::invalid_argument for a name that is not valid, std::system_error when
// the notices folder cannot be made or inotify is unavailable.
std::unique_ptr<NoticeObservation> observe(const std::string& name, std::function<void()> callback);

}  // namespace Notices
}  // namespace tarvel
