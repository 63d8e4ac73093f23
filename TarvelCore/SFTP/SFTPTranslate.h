// The one place where an error raised by SFTP work becomes one of the system's own:
// the system's errors pass unchanged; an SFTP status becomes DriveError notFound
// (no such file), DriveError http 403 "permissionDenied" or 400 "sftp" with the
// server's (bounded) message, or a lost connection; anything else (a closed channel,
// a malformed reply, a libssh failure) becomes TransportError connectionLost.
// A TransportError result always means the connection is unusable.
// Pure; safe from any thread.
#pragma once

#include <exception>
#include <stdexcept>

namespace tarvel {

// Thrown by the drive operations to start a listing pass or an upload over from its
// beginning; passes every layer unchanged.
class SFTPFromTheTop : public std::runtime_error {
public:
    SFTPFromTheTop() : std::runtime_error("start over") {}
};

std::exception_ptr sftpTranslate(std::exception_ptr error);

// True when `error` is a TransportError (the connection is gone or unusable).
bool isNetworkError(std::exception_ptr error);

}  // namespace tarvel
