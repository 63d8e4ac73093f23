// Small URL helpers for the sign-in, the redirect listeners and the request log:
// splitting an absolute URL into its parts, reading and building query strings, and
// strict percent-encoding.
//
// Parsing is strict like RFC 3986: a character outside the URL character set, or a
// "%" not followed by two hexadecimal digits, makes the whole URL unparseable, so a
// malformed redirect is refused rather than half read. Query values keep "+" as "+"
// (it is not a space outside of form bodies). Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel {

// One query item; `value` is none for an item written without "=".
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

struct Url {
    std::string scheme;                  // as written (compare lower-cased)
    std::string host;                    // empty for URLs without an authority
    std::optional<int> port;
    std::string path;                    // percent-encoded, as written
    std::optional<std::string> query;    // percent-encoded, without "?"
    std::optional<std::string> fragment; // percent-encoded, without "#"

    // Parses an absolute URL ("scheme:..."); none when it is not one or holds
    // characters a URL cannot hold.
    static std::optional<Url> parse(std::string_view text);

    // The last segment of the path, decoded; empty when the path ends in "/" or is empty.
    std::string lastPathComponent() const;
};

// Every byte outside A-Z a-z 0-9 "-" "." "_" "~" becomes "%XX" (upper-case hex).
// Used for query components and form values alike.
std::string percentEncode(std::string_view text);

// Appends every byte of `bytes` as "%XX" (upper-case hex).
void appendPercentEscaped(std::string& out, std::string_view bytes);

// Decodes "%XX" sequences; none when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

// Splits an encoded query at "&" and "=", decoding names and values; empty pieces are
// skipped. None when a piece does not decode.
std::optional<std::vector<QueryItem>> parseQuery(std::string_view query);

// "name=value&..." with both percent-encoded by percentEncode.
std::string buildQuery(const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace tarvel
