// The error rule: POSIX errors pass silently, cloud errors with a POSIX meaning pass
// with one refused line, everything else is EIO with one line naming the error.
#include "FileSystem/RunOperation.h"
#include "Platform/PosixError.h"

#include "CloudAccess/DriveError.h"
#include "Platform/Cancelled.h"
#include "Platform/Log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace tarvel {
namespace {

// Guards lines while the sink appends. The test bodies read and clear lines without it, so they
// count on nothing logging beside them at that moment.
std::mutex linesMutex;
std::vector<std::string> lines;

// Keeps only lines of the file-system subsystem, so that a line logged elsewhere cannot upset the
// counts below. The level and the third argument are dropped.
void collect(LogLevel, const std::string& subsystem, const std::string&, const std::string& text) {
    std::lock_guard l(linesMutex);
    if (subsystem == "com.tarveldrive.app.fs") lines.push_back(text);
}

class RunOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // lines is a global and outlives each fixture object: without this, text from an earlier
        // test would be counted here.
        lines.clear();
        Logger::setSinkForTesting(collect);
    }
    void TearDown() override { Logger::setSinkForTesting(nullptr); }
};

TEST_F(RunOperationTest, EachErrorKindBecomesItsNumberAndLogLine) {
    struct Case {
        const char* what;
        std::function<void()> body;
        int error;
        // Only the start is compared, since the rest is message text that the libraries word
        // themselves.
        const char* line;  // the start of the one line, or none
    } cases[] = {
        {"posix", [] { throw std::system_error(ENOTEMPTY, std::generic_category()); }, ENOTEMPTY, nullptr},
        {"full cloud", [] { throw DriveError(DriveError::Kind::quotaExceeded); }, ENOSPC, "fs: refused 28: "},
        {"server error", [] { throw DriveError::http(500); }, EIO, "fs: tarvel::DriveError DriveError 500: "},
        {"cancelled", [] { throw Cancelled(); }, EIO, "fs: tarvel::Cancelled"},
        {"system error of another category",
         [] { throw std::system_error(5, std::system_category()); }, EIO, "fs: std::system_error system 5: "},
        {"not an exception", [] { throw 42; }, EIO, "fs: unknown"},
        {"posix code 0", [] { throw std::system_error(0, std::generic_category()); }, EIO, "fs: std::system_error"},
        {"missing cache file",
         [] {
             // filesystem_error derives from std::system_error and this one carries ENOENT in the
             // generic category, just as the first row carries ENOTEMPTY. It must still become
             // EIO, or a lost cache chunk would look to the caller like a missing file.
             throw std::filesystem::filesystem_error("cannot open chunk", "/c/1",
                                                     std::make_error_code(std::errc::no_such_file_or_directory));
         },
         EIO, "fs: std::filesystem"},
        {"local read failure", [] { throwLocal(ENOENT, "cannot read a scratch copy"); }, EIO,
         "fs: std::system_error system 2: "},
        {"local read failure without errno", [] { throwLocal(0, "short read"); }, EIO, "fs: std::system_error system 5: "},
        {"full local disk", [] { throwLocal(ENOSPC, "cannot write a scratch copy"); }, ENOSPC,
         "fs: std::system_error system 28: "},
        {"full local disk as a file-system error",
         [] {
             // The same type as the missing chunk, yet a full disk keeps its number, and unlike a
             // plain POSIX error it still leaves a line.
             throw std::filesystem::filesystem_error("cannot write sidecar", "/s/x.json",
                                                     std::make_error_code(std::errc::no_space_on_device));
         },
         ENOSPC, "fs: std::filesystem"},
    };
    for (const auto& c : cases) {
        lines.clear();
        auto out = runOperation(c.body);
        EXPECT_EQ(out.error, c.error) << c.what;
        if (c.line) {
            // ASSERT rather than EXPECT, because lines[0] is read next and must exist.
            ASSERT_EQ(lines.size(), 1u) << c.what;
            // rfind with position 0 can only match at the very start, so this is a prefix test.
            EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << c.what << ": " << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << c.what;
        }
    }
}

TEST_F(RunOperationTest, AResultPassesWithoutALine) {
    // The value comes back inside the outcome beside the error, so success is asked for with ok()
    // before the value is used.
    auto out = runOperation([] { return std::string("bytes"); });
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(out.value, "bytes");
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tarvel
