// The one way the application turns an error into the sentence a user reads, and the
// error raised where the application has written that sentence itself.
//
// readable() takes any exception and returns, first match wins:
//   1. the text of an error that describes itself (ReadableError, the core's sign-in,
//      cloud, SFTP and account errors, the mount's and the AI apps' set-up errors),
//      unchanged, even when empty;
//   2. for any CryptoError: "your encryption key in the cloud couldn't be read. please
//      try again.";
//   3. for the core's other errors (engine, store, database, transport, SFTP wire and
//      channel, share): "something went wrong. please try again.";
//   4. for a std::system_error (files, processes): the system's words for its code,
//      lower-cased, as a sentence ("permission denied.");
//   5. any other std::exception's what(), lower-cased (full Unicode, no locale).
// Pure functions; safe from any thread; never throw.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarvel::app {

// An error whose what() is the complete user text.
class ReadableError : public std::runtime_error {
public:
    explicit ReadableError(const std::string& text) : std::runtime_error(text) {}
    std::string errorDescription() const { return what(); }
};

inline constexpr const char* kKeyUnreadableText = "your encryption key in the cloud couldn't be read. please try again.";
inline constexpr const char* kSomethingWentWrongText = "something went wrong. please try again.";

std::string readable(const std::exception_ptr& error);
std::string readable(const std::exception& error);
std::string readable(const std::error_code& error);

}  // namespace tarvel::app
