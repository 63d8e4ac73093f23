// The platform's errors for failed system calls, in the form the tools throw:
// a std::filesystem::filesystem_error carrying errno and the path, which the
// tool runner turns into the text the agent reads.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarvel::mcp {

[[noreturn]] inline void throwErrno(const std::string& operation, const std::filesystem::path& path,
                                    int error = errno) {
    throw std::filesystem::filesystem_error(operation, path, std::error_code(error, std::generic_category()));
}

}  // namespace tarvel::mcp
