/*
 * Sorts one raw header line into a status line, a field or neither, by trimming it and looking
 * first for the "HTTP/" prefix and then for the first colon.
 */
#include "Platform/HttpHeaderLine.h"

namespace tarvel {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

HttpHeaderLine HttpHeaderLine::parse(std::string_view raw) {
    const std::string_view line = trim(raw);
    if (line.rfind("HTTP/", 0) == 0) {
        HttpHeaderLine status{Kind::status, 0, {}, {}};
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) return status;
        // In "HTTP/2 200" the space is at 6, so the digits are "200" and code ends as 200.
        // Anything but three digits here still gives a status line, with code 0, so a new answer
        // is noticed.
        const std::string_view digits = line.substr(space + 1, 3);
        if (digits.size() != 3) return status;
        int code = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return status;
            code = code * 10 + (c - '0');
        }
        status.code = code;
        return status;
    }
    // Only blanks before the colon (a stray carriage return among them) leave no name.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view name = trim(line.substr(0, colon));
    if (name.empty()) return {};
    return {Kind::field, 0, std::string(name), std::string(trim(line.substr(colon + 1)))};
}

}  // namespace tarvel
