/*
 * Feeds single header lines to a parser and checks whether each is taken as a status line, a field
 * or neither, along with the parts it yields.
 */
#include "Platform/HttpHeaderLine.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// A field splits at its first colon, so the later colons of a URL stay in the value, and only
// outer whitespace is trimmed. A name that is blank after trimming makes the line "other".
TEST(HttpHeaderLineTest, StatusLinesFieldsAndTheRest) {
    using K = HttpHeaderLine::Kind;
    // The code is read from exactly three digits: "4040" gives 404, while "20" and "2x6" give 0
    // yet remain status lines.
    struct Case {
        std::string_view line;
        K kind;
        std::string name, value;
        int code = 0;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", K::status, "", "", 200},
        {"HTTP/2 308\r\n", K::status, "", "", 308},
        {"HTTP/1.1 100 Continue\r\n", K::status, "", "", 100},
        {"HTTP/1.1 2x6 Odd\r\n", K::status, "", "", 0},
        {"HTTP/1.1 20\r\n", K::status, "", "", 0},
        {"HTTP/1.1\r\n", K::status, "", "", 0},
        {"HTTP/1.1 4040 Long\r\n", K::status, "", "", 404},
        {"Range: bytes=0-99\r\n", K::field, "Range", "bytes=0-99"},
        {"  X-Spaced \t:\t value with  inner  spaces \t\r\n", K::field, "X-Spaced", "value with  inner  spaces"},
        {"Empty:\r\n", K::field, "Empty", ""},
        {"Location: https://h.test/a:b?c=d\r\n", K::field, "Location", "https://h.test/a:b?c=d"},
        {"\r\n", K::other, "", ""},
        {": no name\r\n", K::other, "", ""},
        {" \t : blank name\r\n", K::other, "", ""},
        {"\r: a carriage return for a name\r\n", K::other, "", ""},
        {"no colon at all\r\n", K::other, "", ""},
        {"", K::other, "", ""},
    };
    for (const Case& c : cases) {
        const HttpHeaderLine h = HttpHeaderLine::parse(c.line);
        EXPECT_EQ(h.kind, c.kind) << c.line;
        EXPECT_EQ(h.name, c.name) << c.line;
        EXPECT_EQ(h.value, c.value) << c.line;
        EXPECT_EQ(h.code, c.code) << c.line;
    }
}

}  // namespace
}  // namespace tarvel
