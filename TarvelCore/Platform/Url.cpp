#include "Platform/Url.h"

#include <cctype>

namespace tarvel {

namespace {

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isUnreserved(unsigned char c) {
    return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isUrlChar(unsigned char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
        case ':': case '/': case '?': case '#': case '[': case ']': case '@':
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
        case '+': case ',': case ';': case '=': case '%':
            return true;
        default:
            return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool validEscapes(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
        i += 2;
    }
    return true;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x21 || c > 0x7e || !isUrlChar(c)) return std::nullopt;
    if (!validEscapes(text)) return std::nullopt;

    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Url url;
    url.scheme = std::string(text.substr(0, colon));
    if (!isAsciiAlnum(static_cast<unsigned char>(url.scheme[0])) || std::isdigit(static_cast<unsigned char>(url.scheme[0]))) return std::nullopt;
    for (unsigned char c : url.scheme)
        if (!isAsciiAlnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;

    std::string_view rest = text.substr(colon + 1);
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        if (authority.starts_with('[')) {
            size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            authority.remove_prefix(close + 1);
        } else {
            size_t portColon = authority.find(':');
            host = authority.substr(0, portColon);
            authority = portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon);
        }
        url.host = std::string(host);
        if (!authority.empty()) {
            if (authority[0] != ':') return std::nullopt;
            authority.remove_prefix(1);
            if (!authority.empty()) {
                int port = 0;
                for (char c : authority) {
                    if (c < '0' || c > '9') return std::nullopt;
                    port = port * 10 + (c - '0');
                    if (port > 65535) return std::nullopt;
                }
                url.port = port;
            }
        }
    }
    url.path = std::string(rest);
    return url;
}

std::string Url::lastPathComponent() const {
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    return percentDecode(last).value_or(std::string(last));
}

void appendPercentEscaped(std::string& out, std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
}

std::string percentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        if (isUnreserved(static_cast<unsigned char>(c))) out += c;
        else appendPercentEscaped(out, std::string_view(&c, 1));
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<std::vector<QueryItem>> parseQuery(std::string_view query) {
    std::vector<QueryItem> items;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        size_t eq = piece.find('=');
        auto name = percentDecode(piece.substr(0, eq));
        if (!name) return std::nullopt;
        QueryItem item{*name, std::nullopt};
        if (eq != std::string_view::npos) {
            auto value = percentDecode(piece.substr(eq + 1));
            if (!value) return std::nullopt;
            item.value = *value;
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::string buildQuery(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out;
    for (const auto& [name, value] : items) {
        if (!out.empty()) out += '&';
        out += percentEncode(name);
        out += '=';
        out += percentEncode(value);
    }
    return out;
}

}  // namespace tarvel
