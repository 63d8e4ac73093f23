/*
 * Turns text, records and raw bytes into the JSON blocks of a tool result. Text passes through a
 * UTF-8 repair before it enters a block, and binary data is carried as base64. The size functions
 * measure text as it will stand once escaped, so a caller can cut it to a reply budget before
 * making the block.
 */
#include "tarveldrive_mcp/ContentBlocks.h"

#include "tarveldrive_mcp/Utf8Text.h"

#include <glib.h>

namespace tarvel::mcp {

Json textBlock(std::string_view text) { return Json{{"type", "text"}, {"text", toValidUtf8(text)}}; }

// Only text that fails the check is rebuilt; valid text is moved into the block.
Json textBlock(std::string&& text) {
    if (!isValidUtf8(text)) text = toValidUtf8(text);
    return Json{{"type", "text"}, {"text", std::move(text)}};
}

namespace {

std::size_t escapedWidth(unsigned char c) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
    if (c < 0x20) return 6;  // \u00XX
    return 1;
}

}  // namespace

std::size_t textFittingReply(std::string_view text, std::size_t budget) {
    // No byte takes more than six once escaped, so text of up to a sixth of the budget fits
    // without a scan.
    if (text.size() * 6 <= budget || escapedLength(text) <= budget) return text.size();
    std::size_t used = 0;
    std::size_t fits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Each character is whole once its last byte is in.
        if ((c & 0xC0) != 0x80) fits = i;
        const std::size_t width = escapedWidth(c);
        // For "aéb" and a budget of 2, the second byte of é goes over while `fits` is still 1, so
        // é is dropped whole.
        if (used + width > budget) return fits;
        used += width;
    }
    return text.size();
}

std::size_t escapedLength(std::string_view text) {
    // Counts one byte for each input byte, then adds what escapes take beyond that: "a" and a line
    // feed give 2 + 1 = 3.
    std::size_t used = text.size();
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == '"' || b == '\\') used += escapedWidth(b) - 1;
    }
    return used;
}

Json jsonText(const Json& record) {
    std::string text;
    try {
        // The replace handler substitutes invalid UTF-8 in names or values, where the default
        // would throw.
        text = record.dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
        text.clear();
    }
    return textBlock(text);
}

Json imageBlock(std::string_view bytes, const std::string& mimeType) {
    return Json{{"type", "image"}, {"data", base64Encode(bytes)}, {"mimeType", mimeType}};
}

Json resourceBlock(const std::string& relativePath, const std::string& mimeType, std::string_view bytes) {
    Json resource{{"uri", toValidUtf8("tarveldrive:///" + relativePath)}, {"mimeType", mimeType}, {"blob", base64Encode(bytes)}};
    return Json{{"type", "resource"}, {"resource", resource}};
}

std::string base64Encode(std::string_view bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        // "=" is kept too, so that the padding can be checked below.
        if (alphabet) kept.push_back(c);
    }
    // Base64 comes in groups of four, so "QUJ" is refused rather than completed.
    if (kept.size() % 4 != 0) return std::nullopt;
    std::size_t padding = kept.find('=');
    if (padding != std::string::npos) {
        // Padding only at the very end, at most two characters of it.
        if (kept.size() - padding > 2 || kept.find_first_not_of('=', padding) != std::string::npos) return std::nullopt;
    }
    // Empty input is valid and decodes to an empty string, which differs from the nullopt of a
    // failure.
    if (kept.empty()) return std::string();
    gsize length = 0;
    guchar* decoded = g_base64_decode(kept.c_str(), &length);
    // The length is passed because decoded bytes may include zeros.
    std::string out(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    return out;
}

}  // namespace tarvel::mcp
