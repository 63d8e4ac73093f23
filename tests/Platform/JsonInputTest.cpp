#include "Platform/JsonInput.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvel {
namespace {
using json = nlohmann::json;

std::string nested(int levels, char open = '[', char close = ']') {
    return std::string(static_cast<size_t>(levels), open) + std::string(static_cast<size_t>(levels), close);
}

TEST(JsonInput, NestingIsBoundedAtParseTime) {
    // Arrays and objects count alike, mixed or not.
    std::string objects;
    for (int i = 0; i < JsonInput::kMaxDepth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(JsonInput::kMaxDepth, '}');
    struct Case {
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {nested(JsonInput::kMaxDepth), true},
        {nested(JsonInput::kMaxDepth + 1), false},
        {objects, true},
        {"[" + objects + "]", false},
        {nested(100'000), false},
        {"{\"a\":[1,{\"b\":null}],\"c\":\"[[[[\"}", true},  // brackets inside text do not count
        {"{\"a\":", false},
        {"{\"a\": 1e400}", false},  // beyond what a double holds
        {"[-1e400]", false},
        {"[1e308]", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(!JsonInput::parseOrDiscarded(c.text).is_discarded(), c.parses);
        if (c.parses) {
            EXPECT_EQ(JsonInput::parse(c.text), json::parse(c.text));
        } else {
            EXPECT_THROW(JsonInput::parse(c.text), json::parse_error);
        }
    }
}

TEST(JsonInput, CallerMayAllowDeeperNesting) {
    EXPECT_FALSE(JsonInput::parseOrDiscarded(nested(100), 100).is_discarded());
    EXPECT_TRUE(JsonInput::parseOrDiscarded(nested(101), 100).is_discarded());
    EXPECT_THROW(JsonInput::parse(nested(3), 2), json::parse_error);
}

}  // namespace
}  // namespace tarvel
