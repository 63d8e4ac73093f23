// What a stat reports for each kind of node.
#include "FileSystem/ItemAttributes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvel {
namespace {

TEST(ItemAttributesTest, EachKindReportsItsTypeModeLinksSizeAndTime) {
    using std::chrono::milliseconds;
    const auto at = [](int64_t ms) { return std::optional<SystemTime>(SystemTime(milliseconds(ms))); };
    const auto accessedAt = [&](VolumeNode n, int64_t ms) {
        n.accessed = at(ms);
        return n;
    };
    struct Case {
        const char* what;
        VolumeNode node;
        uint32_t mode;
        uint32_t links;
        int64_t size;
        int64_t time;
        uint32_t timeNanos;
        int64_t accessTime;
        uint32_t accessTimeNanos;
        uint64_t parent;
    } cases[] = {
        {"root", {2, 2, "", true, 0, std::nullopt, false, 0755}, S_IFDIR | 0755, 2, 4096, 0, 0, 0, 0, 1},
        {"folder", {(1ull << 48) | 20, (1ull << 48) | 2, "d", true, 7, at(1900), false, 0700}, S_IFDIR | 0700, 2,
         4096, 1, 900'000'000, 1, 900'000'000, (1ull << 48) | 2},
        {"file, setuid bits dropped", {30, 20, "f", false, 12, at(5000), false, 04755}, S_IFREG | 0755, 1, 12, 5, 0,
         5, 0, 20},
        {"link, mode always 0755", {31, 20, "l", false, 9, std::nullopt, true, 0600}, S_IFLNK | 0755, 1, 9, 0, 0, 0,
         0, 20},
        {"before 1970: the second before, and the fraction after it",
         {32, 20, "old", false, 1, at(-1500), false, 0644}, S_IFREG | 0644, 1, 1, -2, 500'000'000, -2, 500'000'000,
         20},
        {"an access time of its own", accessedAt({33, 20, "a", false, 1, at(5000), false, 0644}, 7'250),
         S_IFREG | 0644, 1, 1, 5, 0, 7, 250'000'000, 20},
    };
    for (const auto& c : cases) {
        auto a = itemAttributes(c.node);
        EXPECT_EQ(a.mode, c.mode) << c.what;
        EXPECT_EQ(a.links, c.links) << c.what;
        EXPECT_EQ(a.size, c.size) << c.what;
        EXPECT_EQ(a.time, c.time) << c.what;
        EXPECT_EQ(a.timeNanos, c.timeNanos) << c.what;
        EXPECT_EQ(a.accessTime, c.accessTime) << c.what;
        EXPECT_EQ(a.accessTimeNanos, c.accessTimeNanos) << c.what;
        EXPECT_EQ(a.parent, c.parent) << c.what;
        EXPECT_EQ(a.uid, ::getuid()) << c.what;
    }
}

TEST(ItemAttributesTest, TheContentVersionMovesWithTheChecksumAndTheTimeBelowASecond) {
    using std::chrono::nanoseconds;
    VolumeNode base{30, 20, "f", false, 12, SystemTime(nanoseconds(5'000'000'000)), false, 0644, "md5-a"};
    const auto with = [&](auto change) {
        VolumeNode n = base;
        change(n);
        return itemAttributes(n).content;
    };
    const uint64_t was = itemAttributes(base).content;
    EXPECT_EQ(with([](VolumeNode& n) { n.name = "renamed"; }), was);
    struct Case {
        const char* what;
        uint64_t now;
    } moved[] = {
        {"new checksum", with([](VolumeNode& n) { n.content = "md5-b"; })},
        {"same second, later", with([](VolumeNode& n) { n.modified = SystemTime(nanoseconds(5'000'001'000)); })},
        {"checksum gone", with([](VolumeNode& n) { n.content.clear(); })},
        {"no time", with([](VolumeNode& n) { n.modified.reset(); })},
    };
    for (const auto& c : moved) EXPECT_NE(c.now, was) << c.what;
    base.isFolder = true;
    EXPECT_EQ(itemAttributes(base).content, 0u);
}

}  // namespace
}  // namespace tarvel
