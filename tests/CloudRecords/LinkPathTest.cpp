/*
 * Checks the path rules for symbolic link targets: normalising, rewriting a target relative to its
 * folder, converting between the stored and the local form of a machine-local file, and telling
 * whether a target leaves the drive. The tables use made-up paths. The last test changes the mount
 * setting that later calls read, and puts it back.
 */
#include "CloudRecords/LinkPath.h"
#include "Platform/Locations.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// Mixed letter case on purpose: both cases of hex digits must be accepted.
const std::string kUUID = "01234567-89ab-CDEF-0123-456789abcdef";

TEST(LinkPath, Normalize) {
    EXPECT_EQ(LinkPath::normalize("a/./b/../c"), "/a/c");
    EXPECT_EQ(LinkPath::normalize("../../x"), "/x");
    EXPECT_EQ(LinkPath::normalize("//a//"), "/a");
    EXPECT_EQ(LinkPath::normalize(""), "/");
    EXPECT_EQ(LinkPath::normalize("/.."), "/");
}

TEST(LinkPath, DotsFirstAndStayingInside) {
    EXPECT_TRUE(LinkPath::upsFirst("../../a/b"));
    EXPECT_FALSE(LinkPath::upsFirst("a/../b"));
    // A "." between the name and the ".." does not hide that the climb comes after a name.
    EXPECT_FALSE(LinkPath::upsFirst("a/./.."));
    EXPECT_TRUE(LinkPath::upsFirst("./.."));
    EXPECT_TRUE(LinkPath::upsFirst(""));
    EXPECT_TRUE(LinkPath::staysInside("../x", 1));
    EXPECT_FALSE(LinkPath::staysInside("../x", 0));
    EXPECT_FALSE(LinkPath::staysInside("/x", 100));
    // Depth 5 would allow the climb, but a ".." after a name is refused whatever the depth.
    EXPECT_FALSE(LinkPath::staysInside("a/../../x", 5));
}

TEST(LinkPath, PortableFormsTable) {
    // The result is the way from folder to target, or nullopt when either lies outside root. From
    // /r/docs, /r/pics/cat.png is one step up and then down, while ../../x lands on /x and is
    // refused. Names are compared whole, so /any does not contain /anything.
    struct Case {
        const char* target;
        const char* folder;
        const char* root;
        std::optional<std::string> result;
    } cases[] = {
        {"/r/pics/cat.png", "/r/docs", "/r", "../pics/cat.png"},
        {"/r/docs", "/r/docs", "/r", "."},
        {"/etc/hosts", "/r/docs", "/r", std::nullopt},
        {"../pics/cat.png", "/r/docs", "/r", "../pics/cat.png"},
        {"../../x", "/r/docs", "/r", std::nullopt},
        {"/r/../etc/passwd", "/r/docs", "/r", std::nullopt},  // normalised before the check
        {"/rx/file", "/r/docs", "/r", std::nullopt},           // a prefix is not containment
        {"x", "/elsewhere", "/r", std::nullopt},
        {"", "/r", "/r", std::nullopt},
        {"/anything/at/all", "/any", "/", "../anything/at/all"},
    };
    for (const Case& c : cases) EXPECT_EQ(LinkPath::portable(c.target, c.folder, c.root), c.result) << c.target;
}

TEST(LinkPath, LocalFormsTable) {
    std::filesystem::path home = "/home/u";
    std::string prefix = std::string(LinkPath::localStored);
    EXPECT_EQ(LinkPath::local(prefix + kUUID + "/a.txt", home), "/home/u/.tarveldrive/local/" + kUUID + "/a.txt");
    // Exactly one plain name may follow the UUID. A deeper path, a trailing slash, "..", or a name
    // of 256 bytes, one over the usual Linux limit, is refused.
    for (std::string bad : {prefix + kUUID + "/a.txt/", prefix + kUUID + "/a/b", prefix + kUUID + "/",
                            prefix + kUUID + "/..", prefix + "0123-bad/a.txt", prefix + kUUID,
                            std::string("/elsewhere/") + kUUID + "/a.txt",
                            prefix + kUUID + "/" + std::string(256, 'n')})
        EXPECT_EQ(LinkPath::local(bad, home), std::nullopt) << bad;
    // The reverse direction is more lenient: a trailing slash is dropped here, though local()
    // refuses it.
    EXPECT_EQ(LinkPath::storedLocal("/home/u/.tarveldrive/local/" + kUUID + "/a.txt/", home),
              prefix + kUUID + "/a.txt");
    EXPECT_EQ(LinkPath::storedLocal("/home/u/.tarveldrive/local/a.txt", home), std::nullopt);
}

TEST(LinkPath, EscapeChecksAreOnNormalisedPaths) {
    const std::string mount = "/home/u/Tarvel Drive";
    // The depth is how many steps up a relative target may take, so ../x is inside at 1 and
    // escapes at 0. It does not help absolute targets, which must lie under the mount once
    // normalised. An empty target counts as escaping.
    struct Case {
        const char* target;
        int depth;
        bool escapes;
    } cases[] = {
        {"/home/u/Tarvel Drive/google/a.txt", 0, false},
        {"/home/u/Tarvel Drive/../.ssh/id_ed25519", 0, true},
        {"/home/u/Tarvel Drive2/x", 0, true},
        {"/etc/passwd", 5, true},
        {"../x", 1, false},
        {"../x", 0, true},
        {"a/../../x", 5, true},
        {"", 3, true},
    };
    for (const Case& c : cases) EXPECT_EQ(LinkPath::escapesDrive(c.target, c.depth, mount), c.escapes) << c.target;
}

TEST(LinkPath, MountIsTheSharedDefaultUnlessConfigured) {
    EXPECT_EQ(LinkPath::mount(), Locations::defaultMountPoint());
    EXPECT_EQ(LinkPath::mount().filename(), "Tarvel Drive");
    LinkPath::setMount("/mnt/drive");
    EXPECT_EQ(LinkPath::mount(), "/mnt/drive");
    // An empty path restores the default, which also keeps the changed mount from reaching other
    // tests in this process.
    LinkPath::setMount({});
    EXPECT_EQ(LinkPath::mount(), Locations::defaultMountPoint());
    EXPECT_FALSE(LinkPath::realHome().empty());
}

}  // namespace
}  // namespace tarvel
