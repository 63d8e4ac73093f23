// The drive switch's failure line: advice from the readiness probe, never from the
// failure's words, and the tool's complaint shortened otherwise.
#include "Tarveldrive/Model/Settings/DriveErrorText.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {

// The space in the path matters: the prefix has to be matched as a whole string, not split into
// words.
const std::string kTool = "/usr/lib/tarvel drive/tarveldrive-fs";

// The order of the checks carries meaning: it is the order in which failures are reported, with
// the kernel module first.
FuseReadiness ready() {
    return {{{FuseCheck::kernelModule, true, "", ""},
             {FuseCheck::deviceAccess, true, "", ""},
             {FuseCheck::fusermount, true, "", ""},
             {FuseCheck::mountPoint, true, "", ""}}};
}

// Fails one check and leaves the others passed. The loop takes each check by reference, as
// otherwise the change would be lost. The command is filled in too, although the failure line
// doesn't show it.
FuseReadiness failing(FuseCheck check, std::string problem) {
    FuseReadiness r = ready();
    for (auto& c : r.checks)
        if (c.check == check) {
            c.passed = false;
            c.problem = std::move(problem);
            c.command = "sudo something";
        }
    return r;
}

// The line is built in steps: a leading tool path with " failed (digits):" goes, then a leading
// "mount: ", then the first line with text is kept and lowercased. So " failed (12): \n\n mount:
// Something\nMore" after the path ends as "something". "Mount:" with a capital is not removed,
// because the match comes before the lowercasing. A message with no line of text is kept whole, as
// "\n\n" shows.
TEST(DriveErrorTextTest, LinuxFailureTextsWithAReadySystemAreShownShortened) {
    struct Case {
        std::string message;
        std::string line;
    };
    const std::vector<Case> cases = {
        // libfuse's words: "not found" here must not read as "still getting ready".
        {kTool + " failed (1): fuse: device not found, try 'modprobe fuse' first",
         "couldn't turn it on: fuse: device not found, try 'modprobe fuse' first"},
        {kTool + " failed (1): fuse: failed to open /dev/fuse: Permission denied",
         "couldn't turn it on: fuse: failed to open /dev/fuse: permission denied"},
        {kTool + " failed (1): fuse: failed to exec fusermount3: No such file or directory",
         "couldn't turn it on: fuse: failed to exec fusermount3: no such file or directory"},
        {kTool + " failed (1): fusermount3: mount failed: Operation not permitted",
         "couldn't turn it on: fusermount3: mount failed: operation not permitted"},
        {kTool + " failed (1): fusermount3: failed to open /dev/fuse: Permission denied",
         "couldn't turn it on: fusermount3: failed to open /dev/fuse: permission denied"},
        {kTool + " failed (1): fusermount3: mountpoint is not empty\nfuse: mount failed",
         "couldn't turn it on: fusermount3: mountpoint is not empty"},
        {kTool + " failed (1): fusermount3: bad mount point /home/u/Tarvel Drive: Transport endpoint is not connected",
         "couldn't turn it on: fusermount3: bad mount point /home/u/tarvel drive: transport endpoint is not connected"},
        {kTool + " failed (1): fusermount3: option allow_other only allowed if 'user_allow_other' is set in "
                 "/etc/fuse.conf",
         "couldn't turn it on: fusermount3: option allow_other only allowed if 'user_allow_other' is set in "
         "/etc/fuse.conf"},
        {kTool + " failed (1): fusermount3: user has no write access to mountpoint /home/u/Tarvel Drive",
         "couldn't turn it on: fusermount3: user has no write access to mountpoint /home/u/tarvel drive"},
        {kTool + " failed (1): fusermount3: fuse device not found, try 'modprobe fuse' first",
         "couldn't turn it on: fusermount3: fuse device not found, try 'modprobe fuse' first"},
        {kTool + " failed (1): fusermount3: mounting over filesystem type 0x65735546 is forbidden",
         "couldn't turn it on: fusermount3: mounting over filesystem type 0x65735546 is forbidden"},
        {kTool + " failed (1): fusermount3: failed to access mountpoint /x: Permission denied",
         "couldn't turn it on: fusermount3: failed to access mountpoint /x: permission denied"},
        // The words "disabled" carry no meaning of their own either.
        {kTool + " failed (2): Module Disabled", "couldn't turn it on: module disabled"},
        // The prefix goes with all the whitespace after it, line breaks included.
        {kTool + " failed (12): \n\n mount: Something\nMore", "couldn't turn it on: something"},
        {kTool + " failed (3): Mount: Keeps its word", "couldn't turn it on: mount: keeps its word"},
        // Only the very start, with digits and "):".
        {kTool + " failed (): oops", "couldn't turn it on: " + std::string(kTool) + " failed (): oops"},
        {kTool + " failed (x): oops", "couldn't turn it on: " + std::string(kTool) + " failed (x): oops"},
        {"note: " + kTool + " failed (1): oops", "couldn't turn it on: note: " + kTool + " failed (1): oops"},
        {"/sbin/mount failed (1): mount: nope", "couldn't turn it on: /sbin/mount failed (1): mount: nope"},
        {"the drive did not come up in time", "couldn't turn it on: the drive did not come up in time"},
        {"", "couldn't turn it on: "},
        {"\n\n", "couldn't turn it on: \n\n"},
    };
    // Each message runs with every check passed and again with no probe result. Both must give the
    // same line, and the guide stays closed when nothing failed the probe.
    for (const Case& c : cases) {
        DriveFailureText text = driveErrorText(c.message, kTool, ready());
        EXPECT_EQ(text.line, c.line) << c.message;
        EXPECT_FALSE(text.openGuide) << c.message;
        // A probe that could not be taken reads the same.
        EXPECT_EQ(driveErrorText(c.message, kTool, std::nullopt).line, c.line) << c.message;
    }
}

TEST(DriveErrorTextTest, AFailedReadinessCheckGivesItsAdviceAndOpensTheGuide) {
    // The same kind of message was shown as it is with a ready system, so the different answer
    // here can come only from the failed check.
    const std::string raw = kTool + " failed (1): fuse: failed to open /dev/fuse: Permission denied";
    DriveFailureText text =
        driveErrorText(raw, kTool, failing(FuseCheck::deviceAccess, "You can't open /dev/fuse yet."));
    // The problem text is fitted into the sentence: its capital is lowered and its full stop
    // dropped, since the bracket and the final stop follow it.
    EXPECT_EQ(text.line, "this computer needs a change first: you can't open /dev/fuse yet (we'll show you how).");
    EXPECT_TRUE(text.openGuide);

    // The first failure in the order a person fixes them speaks.
    FuseReadiness two = failing(FuseCheck::fusermount, "fusermount3 is missing");
    // Now the first and the third check fail, and the kernel problem is the one named, although
    // fusermount was marked first.
    two.checks[0].passed = false;
    two.checks[0].problem = "the kernel has no fuse";
    EXPECT_EQ(driveErrorText(raw, kTool, two).line,
              "this computer needs a change first: the kernel has no fuse (we'll show you how).");
}

TEST(DriveErrorTextTest, ShorteningKeepsTheWholeTextWhenItHasNoLines) {
    // An empty message stays empty rather than being replaced by a stock phrase.
    EXPECT_EQ(shortenedFailure("", kTool), "");
    // The prefix takes the spaces after it along, so nothing is left to show.
    EXPECT_EQ(shortenedFailure(kTool + " failed (1):   ", kTool), "");
    // The empty first line is skipped, and what follows the first line with text is dropped.
    EXPECT_EQ(shortenedFailure("\nsecond\nthird", kTool), "second");
    // The "mount: " label goes even when no tool prefix stood before it.
    EXPECT_EQ(shortenedFailure("mount: a", kTool), "a");
}

}  // namespace
}  // namespace tarvel::app
