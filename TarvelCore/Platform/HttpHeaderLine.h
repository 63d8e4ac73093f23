// One line of an HTTP answer's header block as libcurl hands it over (line end
// included). Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvel {

struct HttpHeaderLine {
    enum class Kind {
        status,  // "HTTP/...": a new answer begins (after an interim 1xx or a redirect)
        field,   // "Name: value"
        other,   // the blank line at the end, or anything unreadable: ignored
    };
    Kind kind = Kind::other;
    int code = 0;       // status lines only: the three-digit status, 0 when unreadable
    std::string name;   // fields only: trimmed of blanks, never empty
    std::string value;  // fields only: trimmed of blanks and the line end

    static HttpHeaderLine parse(std::string_view line);
};

}  // namespace tarvel
