// A POSIX error by name, as the volume throws it: std::system_error in the generic
// category, so the file-system boundary reads the errno value back with code().
#pragma once

#include <exception>
#include <optional>
#include <system_error>

namespace tarvel {

[[noreturn]] inline void throwPosix(int code) { throw std::system_error(code, std::generic_category()); }

// The POSIX code of an exception thrown by the volume, or none for other errors.
inline std::optional<int> posixCode(const std::exception& e) {
    if (const auto* s = dynamic_cast<const std::system_error*>(&e); s && s->code().category() == std::generic_category())
        return s->code().value();
    return std::nullopt;
}

}  // namespace tarvel
