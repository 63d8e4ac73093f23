// One word for a POSIX shell: the text between single quotes, each inner ' written
// '\'' — the shell hands the exact bytes on as one argument, whatever they hold.
// Every command the application shows for copying quotes its paths with this.
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarvel::app {

inline std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace tarvel::app
