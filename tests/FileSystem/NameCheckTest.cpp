// Names from the kernel: what passes to the volume and which error each refusal gets.
#include "FileSystem/NameCheck.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace tarvel {
namespace {

TEST(NameCheckTest, EachNameGetsItsAnswer) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        int error;
    } cases[] = {
        {"report.pdf", 0},
        {"Ünïcödé ∕ 日本語 😀", 0},
        {std::string(255, 'a'), 0},
        {std::string(256, 'a'), ENAMETOOLONG},
        {"", EINVAL},
        {"a/b", EINVAL},
        {"a\0b"s, EINVAL},
        {"caf\xe9", EILSEQ},                 // Latin-1
        {"\xc0\xaf", EILSEQ},                // overlong "/"
        {"\xe0\x80\xaf", EILSEQ},            // overlong, three bytes
        {"\xf0\x80\x80\xaf", EILSEQ},        // overlong, four bytes
        {"\xed\xa0\x80", EILSEQ},            // a surrogate
        {"\xf4\x90\x80\x80", EILSEQ},        // past U+10FFFF
        {"\xf5\x80\x80\x80", EILSEQ},
        {"abc\xe2\x82", EILSEQ},             // cut short
        {"\x80start", EILSEQ},               // continuation first
        {"\xe2\x28\xa1", EILSEQ},            // bad continuation
        {"\xf4\x8f\xbf\xbf", 0},             // U+10FFFF
        {"\xef\xbf\xbf", 0},                 // U+FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(nameError(c.name), c.error) << c.name;
}

}  // namespace
}  // namespace tarvel
