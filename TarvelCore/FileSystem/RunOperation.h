// The one error rule of the file system: every operation's body runs inside
// runOperation, whose answer is the result or exactly one POSIX error number.
//   - a POSIX error (std::system_error of the generic category) passes unchanged,
//     silently; a code of 0 is EIO;
//   - a local failure (std::filesystem_error, or std::system_error of another
//     category: cache and scratch files) is EIO, apart from ENOSPC and EDQUOT,
//     which pass, each with one line as below;
//   - a store that cannot grow (SQLITE_FULL) is ENOSPC, with one line as below;
//   - a cloud error with a POSIX meaning (DriveError::posixCode) passes as that
//     number with one "fs: refused {}: {}" line;
//   - anything else becomes EIO with one "fs: {} {} {}: {}" line naming the
//     error's type, domain and code.
// Thread-safe (stateless apart from the logger).
#pragma once

#include <exception>
#include <optional>
#include <utility>

namespace tarvel {

// The POSIX number for a thrown error, logging as above. REQUIRES: e is not null.
int errnoFor(std::exception_ptr e);

// A result or an error number, never both.
template <typename T>
struct Outcome {
    std::optional<T> value;
    int error = 0;
    bool ok() const { return error == 0; }
};
template <>
struct Outcome<void> {
    int error = 0;
    bool ok() const { return error == 0; }
};

template <typename Body>
auto runOperation(Body&& body) -> Outcome<decltype(body())> {
    using T = decltype(body());
    try {
        if constexpr (std::is_void_v<T>) {
            body();
            return Outcome<void>{};
        } else {
            return Outcome<T>{std::optional<T>(body()), 0};
        }
    } catch (...) {
        Outcome<T> out;
        out.error = errnoFor(std::current_exception());
        return out;
    }
}

}  // namespace tarvel
