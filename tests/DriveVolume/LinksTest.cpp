/*
 * Checks how a DriveVolume makes and reads symbolic links. A link is normally a file whose content
 * is the target, staged for upload at once; a real link is made only where ops offers them and the
 * target stays inside the drive. Reading takes the target from the row, or from the content when
 * the row has none, and holds links marked foreign to stricter rules.
 */
#include "OpsFixture.h"
#include "CloudRecords/LinkPath.h"

#include <gtest/gtest.h>

#include <climits>

namespace tarvel::testing {
namespace {

class Links : public OpsFixture {};

TEST_F(Links, ARelativeLinkIsANewLinkFileStagedAtOnce) {
    openOps();
    DriveVolume::Node n = volume->createLink("notes", "../notes.txt", DriveVolume::rootID);
    EXPECT_TRUE(n.isLink);
    // The size of a link is the length of its target, and "../notes.txt" has 12 characters.
    EXPECT_EQ(n.size, 12);
    ASSERT_EQ(engine->staged().size(), 1u);
    const VolumeEngine::StageRequest r = engine->staged()[0];
    EXPECT_EQ(r.props, (std::map<std::string, std::string>{{"tdLink", "1"}, {"tdTarget", "../notes.txt"}}));
    EXPECT_EQ(fileText(r.contents), "../notes.txt");
    EXPECT_EQ(volume->readLink(n.id), "../notes.txt");
    // The content is the target, so a write would change where the link points.
    EXPECT_EQ(errnoOf([&] { volume->write(n.id, std::string_view("x"), 0); }), EPERM);
}

TEST_F(Links, TargetLengthsTable) {
    openOps();
    struct Case {
        size_t length;
        int want;
        bool inProperty;
    };
    int i = 0;
    // A target of 116 characters still fits the property, while from 117 on only the content holds
    // it. PATH_MAX counts the ending null, so PATH_MAX - 1 is the longest target accepted.
    for (const Case& c : {Case{116, 0, true}, Case{117, 0, false}, Case{1024, 0, false}, Case{PATH_MAX - 1, 0, false},
                          Case{PATH_MAX, ENAMETOOLONG, false},
                          Case{0, ENOENT, false}}) {
        const std::string name = "l" + std::to_string(i++);
        const size_t before = engine->staged().size();
        EXPECT_EQ(errnoOf([&] { volume->createLink(name, std::string(c.length, 'a'), 2); }), c.want) << c.length;
        if (c.want) {
            EXPECT_EQ(engine->staged().size(), before);
            continue;
        }
        const auto props = *engine->staged().back().props;
        EXPECT_EQ(props.count("tdTarget") != 0, c.inProperty) << c.length;
    }
    // The explicit length 3 keeps the null inside the string; the bare literal would end after "a"
    // and be a valid target.
    EXPECT_EQ(errnoOf([&] { volume->createLink("nul", std::string("a\0b", 3), 2); }), ENOENT);
}

TEST_F(Links, SftpMakesRealLinksOnlyForTargetsInsideTheDrive) {
    kind = DriveVolume::DriveKind::sftp;
    ops->realLinks = true;
    folder("d1", "A");
    folder("d2", "B", "d1");
    openOps();
    const uint64_t deep = idOf("d2");
    DriveVolume::Node real = volume->createLink("in", "../../x", deep);
    // The link lies in A/B, so two steps up reach the root, still inside the drive. A third step,
    // as in the loop below, leaves it.
    EXPECT_TRUE(real.isLink);
    EXPECT_TRUE(store->item(keyOf(real.id))->linkReal);
    EXPECT_TRUE(engine->staged().empty());
    for (const char* out : {"../../../x", "/etc/passwd"}) {
        DriveVolume::Node file = volume->createLink(std::string("out") + std::to_string(engine->staged().size()), out,
                                                    deep);
        EXPECT_EQ(keyOf(file.id).rfind("new:", 0), 0u) << out;
    }
    EXPECT_EQ(engine->staged().size(), 2u);
}

TEST_F(Links, AForeignLinkMustStayInsideTheDrive) {
    folder("d1", "A");
    auto link = [&](const std::string& id, const std::string& target, bool foreign) {
        Item it = row(id, id, "d1");
        it.mime = Item::linkMime;
        it.linkTarget = target;
        it.size = static_cast<int64_t>(target.size());
        it.linkForeign = foreign;
        store->upsert({it}, false);
    };
    // This target climbs from A to above the root. The same target is used for "theirs", so only
    // the foreign flag decides between them.
    link("mine", "../../etc/passwd", false);
    link("theirs", "../../etc/passwd", true);
    // Going down into "a" first cancels one step up, but the two left over still lead out of the
    // drive.
    link("hidden", "a/../../../etc/passwd", true);
    link("abs", "/etc/passwd", true);
    link("fine", "../A", true);
    // A foreign absolute target is refused even when it points into the mounted drive.
    link("absInside", (LinkPath::mount() / "Google Drive" / "A").string(), true);
    openOps();
    EXPECT_EQ(volume->readLink(idOf("mine")), "../../etc/passwd");
    for (const char* bad : {"theirs", "hidden", "abs", "absInside"})
        EXPECT_EQ(errnoOf([&] { volume->readLink(idOf(bad)); }), EPERM) << bad;
    EXPECT_EQ(volume->readLink(idOf("fine")), "../A");
}

TEST_F(Links, ATargetMissingFromTheRowIsReadFromTheContentOnce) {
    Item it = cloud("l1", "../x.txt", "l1");
    it.mime = Item::linkMime;
    store->upsert({it}, false);
    cloud("f1", "plain", "f.txt");
    openOps();
    EXPECT_EQ(volume->readLink(idOf("l1")), "../x.txt");
    // The target found in the content is saved in the row, so a later read can do without the
    // content.
    EXPECT_EQ(store->item("l1")->linkTarget, "../x.txt");
    EXPECT_EQ(errnoOf([&] { volume->readLink(idOf("f1")); }), EINVAL);
}

}  // namespace
}  // namespace tarvel::testing
