#include "tarveldrive_mcp/LineReader.h"

#include "support/TempHome.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvel::mcp {
namespace {

// Everything a reader with `limit` gives for `input`: lines as themselves,
// skipped lines as "<overlong>".
std::vector<std::string> readAll(const std::string& input, std::size_t limit) {
    tarvel::testing::TempDir tmp{"td-mcp-lines"};
    const auto file = tmp.path() / "input";
    std::ofstream(file, std::ios::binary) << input;
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    LineReader reader(fd, limit);
    std::vector<std::string> out;
    std::string line;
    for (LineReader::Result r; (r = reader.next(line)) != LineReader::Result::end;) {
        out.push_back(r == LineReader::Result::line ? line : "<overlong>");
    }
    ::close(fd);
    return out;
}

TEST(McpLineReader, LinesEndsAndLimits) {
    using V = std::vector<std::string>;
    EXPECT_EQ(readAll("", 8), V{});
    EXPECT_EQ(readAll("a\nb\r\n\nlast", 8), (V{"a", "b", "", "last"}));
    EXPECT_EQ(readAll(std::string("\0x\n", 3), 8), V{std::string("\0x", 2)});
    EXPECT_EQ(readAll("12345678\n123456789\nok\n", 8), (V{"12345678", "<overlong>", "ok"}));
    EXPECT_EQ(readAll("ok\n123456789", 8), (V{"ok", "<overlong>"}));
    // Lines across many reads, and a skipped one far longer than a read.
    const std::string big(300000, 'x');
    EXPECT_EQ(readAll(big + "\n" + big + "y\nz", 300000), (V{big, "<overlong>", "z"}));
}

}  // namespace
}  // namespace tarvel::mcp
