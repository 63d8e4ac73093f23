// What a shell command a test runs prints on its standard output (fixed text, no
// outside input), for tools the tests ask: pdftotext, gdb, the X session's tools.
#pragma once

#include <cstdio>
#include <string>

namespace tarvel::testing {

inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

}  // namespace tarvel::testing
