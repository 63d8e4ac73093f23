/*
 * Serialises a JSON value by appending to a string the caller owns. Objects and arrays are walked
 * recursively, keys and texts go through the escaping writer, and the remaining kinds are left to
 * the library's dump.
 */
#include "tarveldrive_mcp/JsonWriter.h"

#include "tarveldrive_mcp/Utf8Text.h"

namespace tarvel::mcp {

namespace {

// The parameter is unsigned so that bytes from 0x80 up, the parts of multi-byte UTF-8 characters,
// don't compare as negative and get escaped.
bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void writeEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Start of the bytes not copied yet. Each escape first appends what lies from here to i, then
    // moves this past the escaped byte; the append after the loop adds the rest. For a"b that is
    // a, then the escaped quote, then b.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needsEscape(c)) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

}  // namespace

void writeJsonString(std::string& out, std::string_view text) {
    // A repaired copy is made just for invalid text; valid text is written straight from the
    // caller's buffer.
    if (isValidUtf8(text)) {
        writeEscaped(out, text);
    } else {
        writeEscaped(out, toValidUtf8(text));
    }
}

void writeJson(std::string& out, const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                writeJsonString(out, key);
                out.push_back(':');
                writeJson(out, item);
            }
            out.push_back('}');
            return;
        }
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                writeJson(out, item);
            }
            out.push_back(']');
            return;
        }
        case nlohmann::json::value_t::string:
            writeJsonString(out, value.get_ref<const std::string&>());
            return;
        default:
            out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

}  // namespace tarvel::mcp
