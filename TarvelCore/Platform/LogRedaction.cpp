#include "Platform/LogRedaction.h"

#include <array>
#include <cctype>

namespace tarvel::LogRedaction {

namespace {

constexpr std::string_view kPrivate = "<private>";

constexpr std::array<std::string_view, 15> kSecretNames = {
    "access_token", "refresh_token", "id_token", "client_secret", "password", "passphrase", "secret",
    "token",        "code",          "key",      "authorization", "cookie",   "signature",  "sig", "passwd"};

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

bool matchesAt(std::string_view text, size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

// The end of a value starting at `at`: a quoted value ends at its closing quote,
// else at a space, quote, comma, "&", ";" or a closing bracket.
size_t valueEnd(std::string_view text, size_t at, char quote) {
    size_t i = at;
    if (quote) {
        while (i < text.size() && text[i] != quote) i += text[i] == '\\' && i + 1 < text.size() ? 2 : 1;
        return std::min(i, text.size());
    }
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '"' || c == '\'' || c == ',' || c == '&' || c == ';' || c == '}' || c == ')' ||
            c == ']' || c == '\n')
            break;
        ++i;
    }
    return i;
}

// Names that mean a secret only as a URL's or form's parameter: an error's JSON
// holds "code": 400, which is a reason, not a secret.
bool onlyAsParameter(std::string_view name) { return name == "code" || name == "sig"; }

// After a secret's name ending at `end`: where its value starts, or npos when no
// value follows ("key" as a plain word).
size_t valueStart(std::string_view text, size_t end, std::string_view name, char& quote) {
    size_t i = end;
    quote = 0;
    if (onlyAsParameter(name)) return i < text.size() && text[i] == '=' ? i + 1 : std::string_view::npos;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;  // a JSON key's closing quote
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || (text[i] != '=' && text[i] != ':')) return std::string_view::npos;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) quote = text[i++];
    return i;
}

// Replaces credentials after "Bearer " / "Basic " and a URL's user information.
std::string scrubSchemes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool done = false;
        for (std::string_view scheme : {std::string_view("bearer "), std::string_view("basic ")}) {
            if ((i == 0 || !isWordChar(text[i - 1])) && matchesAt(text, i, scheme)) {
                out.append(text.substr(i, scheme.size()));
                size_t j = i + scheme.size();
                const size_t end = valueEnd(text, j, 0);
                if (end > j) out += kPrivate;
                i = end;
                done = true;
                break;
            }
        }
        if (done) continue;
        if (text.compare(i, 3, "://") == 0) {
            out += "://";
            i += 3;
            const size_t end = valueEnd(text, i, 0);
            const std::string_view authority = text.substr(i, end - i);
            const size_t slash = authority.find('/');
            const size_t at = authority.substr(0, slash).rfind('@');
            if (at != std::string_view::npos) {
                out += kPrivate;
                i += at;  // keeps "@host..."
            }
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

// When a value follows the secret's name that ends at `nameEnd`: appends the text from
// `from` up to the value, then "<private>", and answers where the value ends; else npos.
size_t redactValue(std::string_view text, size_t from, size_t nameEnd, std::string_view name, std::string& out) {
    char quote = 0;
    const size_t start = valueStart(text, nameEnd, name, quote);
    if (start == std::string_view::npos) return start;
    out.append(text.substr(from, start - from));
    out += kPrivate;
    return valueEnd(text, start, quote);
}

std::string scrubNamedValues(std::string_view text) {
    constexpr size_t npos = std::string_view::npos;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (!isWordChar(text[i]) || (i > 0 && isWordChar(text[i - 1]))) {
            out.push_back(text[i++]);
            continue;
        }
        // A word: a secret's name itself ("password"), or a longer name ending in
        // "_" or "-" and one ("x-api-key"); "key_id" names no secret.
        size_t w = i;
        while (w < text.size() && isWordChar(text[w])) ++w;
        size_t next = npos;
        for (std::string_view name : kSecretNames) {
            const size_t length = w - i;
            const bool whole = length == name.size() && matchesAt(text, i, name);
            const bool tail = length > name.size() && matchesAt(text, w - name.size(), name) &&
                              (text[w - name.size() - 1] == '_' || text[w - name.size() - 1] == '-');
            if (!whole && !tail) continue;
            next = redactValue(text, i, w, name, out);
            if (next != npos) break;
        }
        if (next == npos) {
            out.append(text.substr(i, w - i));
            next = w;
        }
        i = next;
    }
    return out;
}

// Cuts at `limit` bytes without splitting a UTF-8 sequence.
void cut(std::string& s, size_t limit) {
    if (s.size() <= limit) return;
    size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    s.resize(at);
    s += "\u2026";
}

}  // namespace

std::string scrubbed(std::string_view reason) {
    std::string s = scrubNamedValues(scrubSchemes(reason));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    cut(s, kReasonLimit);
    return s;
}

}  // namespace tarvel::LogRedaction
