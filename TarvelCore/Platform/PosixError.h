// A POSIX error by name, as the volume throws it: std::system_error in the generic
// category, so the file-system boundary reads the errno value back with code().
// A local failure (a cache or scratch file that cannot be opened, read or written)
// is thrown in the system category instead: it is not an answer about the item the
// caller named, and the boundary reports it as an I/O error, apart from lack of space.
#pragma once

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

namespace tarvel {

[[noreturn]] inline void throwPosix(int code) { throw std::system_error(code, std::generic_category()); }

// A failed local file call with its errno (EIO when errno was left 0).
[[noreturn]] inline void throwLocal(int err, const char* what) {
    throw std::system_error(err != 0 ? err : EIO, std::system_category(), what);
}

// Whether a thrown error reports a full local disk or an exhausted quota.
inline bool isNoSpace(const std::exception& e) {
    const auto* s = dynamic_cast<const std::system_error*>(&e);
    return s && (s->code().value() == ENOSPC || s->code().value() == EDQUOT);
}

// The POSIX code of an exception thrown by the volume, or none for other errors.
inline std::optional<int> posixCode(const std::exception& e) {
    if (const auto* s = dynamic_cast<const std::system_error*>(&e); s && s->code().category() == std::generic_category())
        return s->code().value();
    return std::nullopt;
}

}  // namespace tarvel
