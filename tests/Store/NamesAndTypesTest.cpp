#include "Store/ConflictNames.h"
#include "Store/MimeTypes.h"
#include "Store/NameFitting.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tarvel {
namespace {

using namespace std::chrono;

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
    }
    ~ScopedTimeZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(NameFittingTest, SuffixGoesBeforeTheLastExtension) {
    struct Case {
        const char* name;
        const char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"notes.txt", " (x)", "notes (x).txt"},
        {"archive.tar.gz", " (x)", "archive.tar (x).gz"},
        {"Makefile", " (x)", "Makefile (x)"},
        {".profile", " (x)", ".profile (x)"},
        {"name.", " (x)", "name. (x)"},
        {"notes.txt", "", "notes.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(NameFitting::insertingSuffix(c.suffix, c.name), c.expected) << c.name;
}

TEST(NameFittingTest, FitKeepsNamesWithin255Bytes) {
    const std::string suffix = " (copy)";
    // Short enough: as insertingSuffix.
    EXPECT_EQ(NameFitting::fit("report.pdf", suffix), "report (copy).pdf");
    // 248 + 7 = 255 bytes: still untouched.
    std::string edge(244, 'a');
    EXPECT_EQ(NameFitting::fit(edge + ".pdf", suffix), edge + " (copy).pdf");
    EXPECT_EQ(NameFitting::fit(edge + ".pdf", suffix).size(), 255u);
    // Longer: the stem gives way, the suffix and the extension stay whole.
    std::string long250(246, 'b');
    std::string fitted = NameFitting::fit(long250 + ".pdf", suffix);
    EXPECT_EQ(fitted.size(), 255u);
    EXPECT_EQ(fitted, std::string(244, 'b') + " (copy).pdf");
    // Without an extension the suffix ends the name.
    fitted = NameFitting::fit(std::string(255, 'c'), suffix);
    EXPECT_EQ(fitted, std::string(248, 'c') + suffix);
    // An extension too long to keep is cut with the stem.
    std::string hugeExt = "a." + std::string(250, 'e');
    fitted = NameFitting::fit(hugeExt, suffix);
    EXPECT_EQ(fitted.size(), 255u);
    EXPECT_TRUE(fitted.ends_with(suffix));
    // Cuts never split a character: "é" is two bytes, and "e" with a combining accent three.
    std::string accents;
    for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";  // 260 bytes
    fitted = NameFitting::fit(accents, suffix);
    EXPECT_EQ(fitted, accents.substr(0, 248) + suffix);
    std::string combining;
    for (int i = 0; i < 90; ++i) combining += "e\xCC\x81";  // 270 bytes
    fitted = NameFitting::fit(combining, suffix);
    EXPECT_EQ(fitted, combining.substr(0, 246) + suffix);
}

// The extension is kept while it, its dot and the suffix leave at least one byte of
// the stem: 246 + 1 + 7 = 254 bytes keeps it, one more cuts it with the stem.
TEST(NameFittingTest, ExtensionIsKeptUpTo254BytesWithItsSuffix) {
    const std::string suffix = " (copy)";
    const std::string kept(246, 'e');
    EXPECT_EQ(NameFitting::fit("ab." + kept, suffix), "a (copy)." + kept);
    const std::string name = "ab." + std::string(247, 'e');
    EXPECT_EQ(NameFitting::fit(name, suffix), name.substr(0, 248) + suffix);
}

TEST(ConflictNameTest, NamesCarryHostAndLocalMinute) {
    ScopedTimeZone zone("UTC0");
    SystemTime t = sys_days(year(2025) / 1 / 31) + hours(9) + minutes(5) + seconds(42);
    EXPECT_EQ(ConflictName::make("notes.txt", "studio", t), "notes (conflict from studio 2025-01-31 09.05).txt");
    EXPECT_EQ(ConflictName::make("archive.tar.gz", "studio", t), "archive.tar (conflict from studio 2025-01-31 09.05).gz");
    EXPECT_EQ(ConflictName::make("Makefile", "studio", t), "Makefile (conflict from studio 2025-01-31 09.05)");
    EXPECT_EQ(ConflictName::make(".profile", "studio", t), ".profile (conflict from studio 2025-01-31 09.05)");
    // Within one minute the same name.
    EXPECT_EQ(ConflictName::make("notes.txt", "studio", t + seconds(10)), ConflictName::make("notes.txt", "studio", t));
}

TEST(ConflictNameTest, TimeFollowsTheTimeZone) {
    SystemTime t = sys_days(year(2025) / 1 / 31) + hours(23) + minutes(59);
    ScopedTimeZone zone("JST-9");  // a POSIX zone nine hours ahead, no database needed
    EXPECT_EQ(ConflictName::make("a.txt", "h", t), "a (conflict from h 2025-02-01 08.59).txt");
}

TEST(MimeTest, TypesByExtensionWithFallback) {
    struct Case {
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        {"notes.txt", "text/plain"},
        {"photo.JPG", "image/jpeg"},
        {"page.html", "text/html"},
        {"data", "application/octet-stream"},
        {"file.zzzz", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(MIME::of(c.name), c.type) << c.name;
}

TEST(MimeTest, GlobFilesAndTheirFallbacks) {
    testing::TempDir dir;
    auto write = [&](const char* file, const char* text) {
        std::ofstream(dir.path() / file) << text;
        return dir.path() / file;
    };
    auto globs2 = write("globs2",
                        "# comment\n"
                        "50:text/x-low:*.dup\n"
                        "80:text/x-high:*.dup\n"
                        "50:text/x-c++src:*.C:cs\n"
                        "50:text/x-csrc:*.c\n"
                        "50:application/x-pattern:*.so.[0-9]*\n"
                        "malformed line\n");
    MimeGlobs table({globs2});
    EXPECT_EQ(table.typeOf("a.dup"), "text/x-high");
    EXPECT_EQ(table.typeOf("a.C"), "text/x-c++src");
    EXPECT_EQ(table.typeOf("a.c"), "text/x-csrc");
    EXPECT_EQ(table.typeOf("lib.so.1"), MimeGlobs::kFallback);

    auto globs = write("globs", "text/x-old:*.old\n");
    MimeGlobs older({dir.path() / "missing-globs2", globs});
    EXPECT_EQ(older.typeOf("x.OLD"), "text/x-old");
    MimeGlobs none({dir.path() / "nothing"});
    EXPECT_EQ(none.typeOf("notes.txt"), MimeGlobs::kFallback);
}

}  // namespace
}  // namespace tarvel
