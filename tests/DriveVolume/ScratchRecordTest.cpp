/*
 * Checks the records behind scratch copies without opening a volume. A Scratch is turned into
 * sidecar JSON and back, ScratchMap keeps its lookups by name and by parent in step as copies are
 * set and removed, and VolumeNode::make picks default modes. The name rule handed to the map
 * decides whether case variants share an entry.
 */
#include "DriveVolume/Scratch.h"
#include "DriveVolume/ScratchMap.h"
#include "DriveVolume/VolumeNode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvel {
namespace {

TEST(Sidecar, MinimalRecordWritesExactlyTheRequiredKeys) {
    Scratch s;
    s.parent = "p";
    s.name = "n";
    nlohmann::json j = nlohmann::json::parse(s.sidecarJSON());
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"dirty", "name", "parent", "rewritten", "unlinked", "xattrs"}));
    // Unset optional fields must be left out, not written as null. Neither "p" nor "n" contains
    // that word, so searching the raw text is enough.
    EXPECT_EQ(s.sidecarJSON().find("null"), std::string::npos);
}

TEST(Sidecar, RoundTripsEveryField) {
    Scratch s;
    s.parent = "p";
    s.name = "caf\xC3\xA9/x";
    s.target = "t";
    s.base = 7;
    s.baseHash = "h";
    s.dirty = true;
    s.upload = "u";
    s.staging = "st";
    s.rewritten = true;
    s.root = "r";
    s.mode = 0600;
    s.quarantine = "q";
    // A zero byte and 0xff: not valid UTF-8, so the value cannot go into JSON as it is and needs
    // an encoding. The explicit length keeps the string from ending at the zero.
    s.xattrs = {{"user.a", std::string("\0\xff", 2)}};
    s.unlinked = true;
    s.linkTarget = "../x";
    // Nineteen digits, beyond the 2^53 up to which a double holds whole numbers exactly, so a
    // detour through floating point would show.
    s.accessed = SystemTime(std::chrono::nanoseconds(1'234'567'890'123'456'789));
    std::optional<Scratch> back = Scratch::fromSidecar(s.sidecarJSON());
    ASSERT_TRUE(back);
    // The location is not part of the JSON text, so it is copied over before the whole records are
    // compared.
    back->url = s.url;
    EXPECT_EQ(*back, s);
}

// parent, name and dirty are required. An optional key may be missing, but one with a wrong type
// or an unreadable value rejects the whole record instead of falling back to its default. The
// large base is 2^64 - 1, more than a signed 64-bit number holds; the negative accessed time is
// exactly one day before 1970.
TEST(Sidecar, DecodingTable) {
    struct Case {
        const char* text;
        bool decodes;
    } cases[] = {
        {R"({"parent":"p","name":"n","dirty":false})", true},  // missing optional keys read as defaults
        {R"({"parent":"p","name":"n"})", false},               // no "dirty"
        {R"({"name":"n","dirty":true})", false},
        {R"({"parent":"p","name":"n","dirty":"yes"})", false},
        {R"({"parent":"p","name":"n","dirty":true,"base":"7"})", false},
        {R"({"parent":"p","name":"n","dirty":true,"base":18446744073709551615})", false},
        {R"({"parent":"p","name":"n","dirty":true,"xattrs":{"a":"not base64!"}})", false},
        {R"({"parent":"p","name":"n","dirty":true,"xattrs":[]})", false},
        {R"({"parent":"p","name":"n","dirty":true,"accessed":"yesterday"})", false},
        {R"({"parent":"p","name":"n","dirty":true,"accessed":-86400000000000})", true},  // before 1970
        {R"({"parent":"p","name":"n","dirty":true,"future":{"x":1}})", true},  // unknown keys ignored
        {R"(["parent"])", false},
        {R"({"parent":"p",)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Scratch::fromSidecar(c.text).has_value(), c.decodes) << c.text;
    std::optional<Scratch> s = Scratch::fromSidecar(R"({"parent":"p","name":"n","dirty":true})");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->rewritten);
    EXPECT_FALSE(s->unlinked);
    EXPECT_TRUE(s->xattrs.empty());
}

Scratch copy(const std::string& parent, const std::string& name) {
    Scratch s;
    s.parent = parent;
    s.name = name;
    return s;
}

TEST(ScratchMap, NamesThatFoldAlikeShareOneEntryWhereTheCloudFoldsCase) {
    ScratchMap m(NameRule::foldingCase());
    m.set(copy("f", "Report.txt"), "k1");
    m.set(copy("f", "report.txt"), "k2");
    ASSERT_NE(m.byName("f", "report.txt"), nullptr);
    EXPECT_EQ(*m.byName("f", "report.txt"), (ScratchMap::Keys{"k1", "k2"}));
    // Setting a known key again moves it: k1 leaves the shared entry, and k2 stays there alone.
    m.set(copy("f", "other.txt"), "k1");
    EXPECT_EQ(*m.byName("f", "report.txt"), (ScratchMap::Keys{"k2"}));
    m.removeValue("k2");
    // The last key takes its entry with it, so a lookup gives null and not an empty set.
    EXPECT_EQ(m.byName("f", "report.txt"), nullptr);
    EXPECT_EQ(m.children("f").size(), 1u);
}

// Keeping case does not mean comparing bytes: the composed and the decomposed spelling of the same
// accented name still share one entry.
TEST(ScratchMap, CaseVariantsAreTwoEntriesWhereTheCloudKeepsCase) {
    ScratchMap m(NameRule::keepingCase());
    m.set(copy("f", "xt_CONNMARK.h"), "k1");
    m.set(copy("f", "xt_connmark.h"), "k2");
    m.set(copy("f", "caf\xC3\xA9"), "k3");
    m.set(copy("f", "cafe\xCC\x81"), "k4");  // the same name, decomposed
    // Turns a missing entry into an empty set, so a failed lookup shows up as a mismatch and not
    // as a null dereference.
    const auto keys = [&](const std::string& name) {
        const ScratchMap::Keys* k = m.byName("f", name);
        return k ? *k : ScratchMap::Keys{};
    };
    EXPECT_EQ(keys("xt_CONNMARK.h"), (ScratchMap::Keys{"k1"}));
    EXPECT_EQ(keys("xt_connmark.h"), (ScratchMap::Keys{"k2"}));
    EXPECT_EQ(keys("caf\xC3\xA9"), (ScratchMap::Keys{"k3", "k4"}));
    m.removeValue("k1");
    EXPECT_EQ(m.byName("f", "xt_CONNMARK.h"), nullptr);
    EXPECT_EQ(keys("xt_connmark.h"), (ScratchMap::Keys{"k2"}));
}

TEST(ScratchMap, MovingAFolderMovesBothIndexes) {
    ScratchMap m(NameRule::keepingCase());
    m.set(copy("a", "x"), "k");
    // The same key under a new parent replaces the old record, and the old parent's entries must
    // go from both indexes.
    m.set(copy("b", "x"), "k");
    EXPECT_EQ(m.byParent("a"), nullptr);
    EXPECT_EQ(m.byName("a", "x"), nullptr);
    EXPECT_EQ(*m.byParent("b"), ScratchMap::Keys{"k"});
    EXPECT_EQ(*m.byName("b", "x"), ScratchMap::Keys{"k"});
    // Removal hands back the record it took out, here the one from the second set, and nothing
    // once the key is gone.
    EXPECT_EQ(m.removeValue("k")->parent, "b");
    EXPECT_FALSE(m.removeValue("k"));
    EXPECT_TRUE(m.empty());
}

TEST(VolumeNode, DefaultModes) {
    EXPECT_EQ(VolumeNode::make(5, 2, "d", true, 0, std::nullopt, false, std::nullopt).mode, 0755);
    EXPECT_EQ(VolumeNode::make(5, 2, "f", false, 0, std::nullopt, false, std::nullopt).mode, 0644);
    // An explicit mode wins over the default for the kind.
    EXPECT_EQ(VolumeNode::make(5, 2, "f", false, 0, std::nullopt, false, 0600).mode, 0600);
}

}  // namespace
}  // namespace tarvel
