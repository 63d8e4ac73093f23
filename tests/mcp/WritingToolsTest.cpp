/*
 * Checks the parsers behind the writing tools, then a whole move request that fails halfway. The
 * parser tests call the functions directly on text. The move test builds two file systems, sends
 * the request as a client's JSON line, and then looks at the disk to see that source and
 * destination are as they were.
 */
#include "DriveFixture.h"
#include "tarveldrive_mcp/ContentBlocks.h"
#include "tarveldrive_mcp/WritingTools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvel::mcp {
namespace {

TEST(McpWritingTools, ModeParser) {
    struct Case {
        const char* text;
        int bits;  // -1: refused
    };
    // The value is bounded, not the number of digits: 0000644 passes, while 1000 is above 0777.
    // One sign is allowed, but "-" only with zero. The long run of sevens would overflow 64 bits.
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
    // The length keeps the leading NUL. Bytes 00 FF split into the six-bit groups 0, 15 and 60,
    // which are A, P and 8; one "=" fills the group of four.
    EXPECT_EQ(base64Encode(std::string("\0\xff", 2)), "AP8=");
}

class McpMove : public testing::DriveFixture {};

// A replacing move across file systems that fails puts the replaced item back:
// at no point is it lost. (Kept folders live on this computer's disk, the drive
// on its own file system.)
TEST_F(McpMove, AFailedReplacingMoveAcrossFileSystemsPutsTheReplacedItemBack) {
    struct stat shm, drive;
    // Equal device numbers would let a plain rename do the move, and the copying under test would
    // never run.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp.path().c_str(), &drive) != 0 || shm.st_dev == drive.st_dev) {
        GTEST_SKIP() << "no second file system here";
    }
    tarvel::testing::TempDir local{"/dev/shm/td-mcp-home"};
    ASSERT_TRUE(local.path().string().rfind("/dev/shm/", 0) == 0) << local.path();
    // Set before keep, so that the kept copy lands on the second file system.
    server.localRoot = local.path() / ".tarveldrive/local";
    server.keep("gdrive/kept", nullptr);
    const fs::path copy = *server.kept(root() / "gdrive/kept");
    write(copy / "src/a.txt", "source");
    ASSERT_EQ(::mkfifo((copy / "src/pipe").c_str(), 0644), 0);  // can't be copied
    write(root() / "gdrive/dst/b.txt", "replaced");

    const Json move{{"from", "gdrive/kept/src"}, {"to", "gdrive/dst"}, {"overwrite", true}};
    // Goes through handle, not call, so the failure is seen as a client gets it: a result with
    // isError set instead of an exception.
    const Json result = Json::parse(server.handle(Json{{"id", 1}, {"method", "tools/call"},
                                                       {"params", {{"name", "move"}, {"arguments", move}}}}
                                                      .dump())
                                        .value())["result"];
    EXPECT_EQ(result["isError"], true) << result;
    EXPECT_EQ(result["content"][0]["text"], "Operation not supported: ~/.tarveldrive/local/" +
                                                copy.parent_path().filename().string() + "/kept/src/pipe");
    EXPECT_EQ(contents(root() / "gdrive/dst/b.txt"), "replaced");
    EXPECT_FALSE(fs::exists(root() / "gdrive/dst/a.txt"));
    EXPECT_EQ(contents(copy / "src/a.txt"), "source");
    // A dot name left here would be a temporary item the failed move didn't clear away.
    for (const auto& item : fs::directory_iterator(root() / "gdrive")) {
        EXPECT_NE(item.path().filename().string().front(), '.') << item.path();
    }
}

}  // namespace
}  // namespace tarvel::mcp
