// MCP content blocks, the parts of a tool result. Every text is made valid
// UTF-8 first, so a file name with stray bytes can't spoil a reply.
#pragma once

#include "tarveldrive_mcp/MCPServer.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::mcp {

Json textBlock(std::string_view text);
// The same, taking the text over (a 4 MiB read is not copied again).
Json textBlock(std::string&& text);

// What a reply's text may take once written as JSON: clients commonly refuse
// lines over 10 MiB.
inline constexpr std::size_t kReplyTextBudget = 8 * 1024 * 1024;

// The length of the longest prefix of valid UTF-8 `text`, ending on a character
// boundary, whose JSON string form (escapes included) takes at most `budget` bytes.
std::size_t textFittingReply(std::string_view text, std::size_t budget);

// The bytes `text` takes inside a JSON string, escapes included.
std::size_t escapedLength(std::string_view text);

// A record as one text block: pretty-printed JSON, keys sorted, "/" unescaped.
Json jsonText(const Json& record);

Json imageBlock(std::string_view bytes, const std::string& mimeType);

// An embedded binary resource at "tarveldrive:///" + relativePath.
Json resourceBlock(const std::string& relativePath, const std::string& mimeType, std::string_view bytes);

// Standard base64, padded, no line breaks.
std::string base64Encode(std::string_view bytes);

// Decodes base64, ignoring characters outside its alphabet (line breaks,
// blanks); nothing when what remains isn't whole, well-padded base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tarvel::mcp
