// The journal writer against a datagram socket of the test's own, read back as the
// journal would parse it.
#include "Platform/JournalWriter.h"

#include "support/FakeJournal.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::FakeJournal;

std::multimap<std::string, std::string> parse(const std::string& d) { return FakeJournal::parse(d); }

TEST(JournalWriterTest, AnEntryReachesTheSocketWithItsFields) {
    testing::TempDir dir;
    FakeJournal journal(dir.path() / "socket");
    ASSERT_TRUE(journal.bound());
    JournalWriter writer((dir.path() / "socket").string());
    ASSERT_TRUE(writer.available());
    ASSERT_TRUE(writer.send(3, "[com.tarveldrive:fs] fs: store does not open",
                            {{"TD_CATEGORY", "fs"}, {"_PID", "1"}, {"bad name", "x"}}));
    auto got = journal.receive();
    ASSERT_TRUE(got);
    const auto fields = parse(*got);
    EXPECT_EQ(fields, (std::multimap<std::string, std::string>{{"PRIORITY", "3"},
                                                                 {"SYSLOG_IDENTIFIER", "tarveldrive"},
                                                                 {"TD_CATEGORY", "fs"},
                                                                 {"MESSAGE", "[com.tarveldrive:fs] fs: store does not open"}}));
}

TEST(JournalWriterTest, AMessageWithNewlinesTravelsAsOneSizedField) {
    testing::TempDir dir;
    FakeJournal journal(dir.path() / "socket");
    JournalWriter writer((dir.path() / "socket").string());
    ASSERT_TRUE(writer.send(6, "two\nlines\n"));
    auto got = journal.receive();
    ASSERT_TRUE(got);
    const auto fields = parse(*got);
    ASSERT_EQ(fields.count("MESSAGE"), 1u);
    EXPECT_EQ(fields.find("MESSAGE")->second, "two\nlines\n");
    EXPECT_EQ(fields.find("PRIORITY")->second, "6");
}

TEST(JournalWriterTest, AHugeMessageIsCutToOneDatagram) {
    testing::TempDir dir;
    FakeJournal journal(dir.path() / "socket");
    JournalWriter writer((dir.path() / "socket").string());
    ASSERT_TRUE(writer.send(6, std::string(200 * 1024, 'm')));
    auto got = journal.receive();
    ASSERT_TRUE(got);
    EXPECT_LE(got->size(), JournalWriter::kMaxEntry);
    const auto fields = parse(*got);
    ASSERT_EQ(fields.count("MESSAGE"), 1u);
    EXPECT_GT(fields.find("MESSAGE")->second.size(), JournalWriter::kMaxEntry / 2);
}

TEST(JournalWriterTest, NoJournalIsNotAvailable) {
    testing::TempDir dir;
    JournalWriter missing((dir.path() / "none").string());
    EXPECT_FALSE(missing.available());
    EXPECT_FALSE(missing.send(3, "lost"));
    // A socket path longer than an address holds.
    JournalWriter tooLong(std::string(200, 'a'));
    EXPECT_FALSE(tooLong.available());
}

}  // namespace
}  // namespace tarvel
