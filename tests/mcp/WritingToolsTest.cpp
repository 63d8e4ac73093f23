#include "tarveldrive_mcp/ContentBlocks.h"
#include "tarveldrive_mcp/WritingTools.h"

#include <gtest/gtest.h>

namespace tarvel::mcp {
namespace {

TEST(McpWritingTools, ModeParser) {
    struct Case {
        const char* text;
        int bits;  // -1: refused
    };
    const Case cases[] = {{"755", 0755}, {"0755", 0755}, {"+600", 0600}, {"-0", 0},      {"0", 0},
                          {"777", 0777}, {"0000644", 0644}, {"", -1},     {"8", -1},      {"-1", -1},
                          {"1000", -1},  {"7a", -1},     {"+", -1},      {" 755", -1},   {"0o755", -1},
                          {"77777777777777777777777", -1}};
    for (const Case& c : cases) {
        if (c.bits >= 0) {
            EXPECT_EQ(parseMode(c.text), static_cast<mode_t>(c.bits)) << c.text;
        } else {
            try {
                parseMode(c.text);
                ADD_FAILURE() << "accepted " << c.text;
            } catch (const ToolError& e) {
                EXPECT_STREQ(e.what(), "mode must be octal, like 755 or 600");
            }
        }
    }
}

TEST(McpWritingTools, Base64IgnoresBlanksAndRefusesBrokenText) {
    EXPECT_EQ(base64Decode("aGVsbG8="), "hello");
    EXPECT_EQ(base64Decode("aGVs\nbG8=\r\n"), "hello");
    EXPECT_EQ(base64Decode("  aGVsbG8h  "), "hello!");
    EXPECT_EQ(base64Decode(""), "");
    EXPECT_EQ(base64Decode("aGVsbG8"), std::nullopt);   // not whole
    EXPECT_EQ(base64Decode("aG=sbG8="), std::nullopt);  // padding inside
    EXPECT_EQ(base64Decode("a==="), std::nullopt);
    EXPECT_EQ(base64Encode(std::string("\0\xff", 2)), "AP8=");
}

}  // namespace
}  // namespace tarvel::mcp
