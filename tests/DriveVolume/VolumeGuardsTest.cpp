/*
 * Checks the guards a DriveVolume applies before a name or a write goes towards the cloud, and the
 * errno or exception each refusal becomes. The fixture supplies a store, a key callback and a
 * recording engine. A test changes one of these and asks the volume again. Most tests open the
 * shared volume and hold its lock, because the guards take that lock as an argument, while the
 * name matrix builds a volume of its own for each case.
 */
#include "CloudAccess/EngineError.h"
#include "DriveVolume/ShownNames.h"
#include "Encryption/DriveNameCipher.h"
#include "Platform/PosixError.h"
#include "VolumeFixture.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

const std::string kSlash = std::string(ShownNames::kSlashStandIn);
using Kind = DriveVolume::DriveKind;

class VolumeGuards : public VolumeFixture {
protected:
    // The cloud name, or "EINVAL".
    std::string check(Kind k, const std::string& name, bool keep = false, bool windows = false) {
        // Must be set before setup(), which copies the kind into the Setup.
        kind = k;
        DriveVolume::Setup s = setup();
        s.windowsPaths = [windows] { return windows; };
        DriveVolume v(std::move(s));
        try {
            return v.checkName(name, keep);
        } catch (const std::system_error& e) {
            // Any other code returns its message, so a wrong errno shows up in the failed
            // comparison instead of passing as a refusal.
            return e.code().value() == EINVAL ? "EINVAL" : e.what();
        }
    }
    // Needs an account row: the optional is dereferenced unchecked, so this cannot follow
    // setAccount(std::nullopt).
    void setEncryption(bool chosen, bool enabled) {
        Account a = *store->account();
        a.encryptionChosen = chosen;
        a.encryptionEnabled = enabled;
        store->setAccount(a);
    }
    // Gives 0 when nothing is thrown and -1 for an exception that has no errno, so neither can be
    // mistaken for a refusal.
    int code(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return posixCode(e).value_or(-1);
        }
        return 0;
    }
};

TEST_F(VolumeGuards, NameMatrixPerDriveKind) {
    struct Case {
        Kind kind;
        std::string name;
        bool keep;
        bool windows;
        std::string expected;
    } cases[] = {
        {Kind::googleDrive, "a" + kSlash + "b", false, false, "a/b"},
        {Kind::googleDrive, "a" + kSlash + "b", true, false, "a" + kSlash + "b"},
        {Kind::googleDrive, "a:b", false, false, "a:b"},
        {Kind::googleDrive, "x.tdlink", false, false, "x.tdlink"},
        {Kind::dropbox, "a" + kSlash + "b", false, false, "EINVAL"},
        {Kind::dropbox, "a:b", false, false, "a:b"},
        {Kind::dropbox, "x.tdlink", false, false, "EINVAL"},
        {Kind::dropbox, "x.tdlink.tdenc", false, false, "EINVAL"},
        {Kind::dropbox, ".tdlink", false, false, ".tdlink"},
        {Kind::dropbox, "x.tdenc", false, false, "x.tdenc"},
        {Kind::dropbox, "x.tdlinks", false, false, "x.tdlinks"},
        {Kind::sftp, "a\\b", false, true, "EINVAL"},
        {Kind::sftp, "a\\b", false, false, "a\\b"},
        {Kind::sftp, "a" + kSlash, false, false, "EINVAL"},
        {Kind::googleDrive, "a\\b", false, true, "a\\b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(c.kind, c.name, c.keep, c.windows), c.expected) << static_cast<int>(c.kind) << " " << c.name;
}

TEST_F(VolumeGuards, WritesAndCreatesFollowTheEncryptionChoice) {
    open();
    auto l = volume->lock();
    setEncryption(false, false);
    // Until a choice is made, writing and creating are both refused.
    EXPECT_EQ(code([&] { volume->checkWritable(l); }), EACCES);
    EXPECT_EQ(code([&] { volume->checkCreatable(l); }), EACCES);
    setEncryption(true, false);
    EXPECT_EQ(code([&] { volume->checkWritable(l); }), 0);
    setEncryption(true, true);
    EXPECT_EQ(code([&] { volume->checkWritable(l); }), EACCES);  // locked
    EXPECT_EQ(code([&] { volume->checkCreatable(l); }), 0);
    // The setup's callback reads this member at each call, so the open volume gets the key without
    // being reopened.
    masterKey = SymmetricKey::random();
    EXPECT_EQ(code([&] { volume->checkWritable(l); }), 0);
    store->setAccount(std::nullopt);
    EXPECT_THROW(volume->checkWritable(l), EngineError);
}

TEST_F(VolumeGuards, EncryptionTagAndNeeds) {
    Item enc = row("e", "e");
    enc.isEncrypted = true;
    putRows({enc, row("p", "p")});
    open();
    auto l = volume->lock();
    volume->node(l, "e", std::nullopt);  // served as encrypted
    EXPECT_TRUE(volume->needsEncryption(l, std::string("e")));
    EXPECT_FALSE(volume->needsEncryption(l, std::string("p")));
    EXPECT_FALSE(volume->needsEncryption(l, std::nullopt));
    // A copy that lost its flag, while the stored row still says encrypted, is refused with EIO
    // rather than treated as plain.
    Item lost = *store->item("e");
    lost.isEncrypted = false;
    EXPECT_EQ(code([&] { volume->checkEncryptionTag(l, lost); }), EIO);
    Item plain = *store->item("p");
    EXPECT_EQ(code([&] { volume->checkEncryptionTag(l, plain); }), 0);
    plain.tampered = true;
    EXPECT_EQ(code([&] { volume->checkEncryptionTag(l, plain); }), EIO);
    EXPECT_EQ(code([&] { volume->checkEncryptionTag(l, std::string("missing")); }), 0);
}

TEST_F(VolumeGuards, CloudNamesAskForTheKeyOnlyWhenEncrypted) {
    open();
    auto l = volume->lock();
    EXPECT_EQ(volume->cloudName(l, "a.txt", false), "a.txt");
    EXPECT_EQ(keyAsks, 0);
    // Encryption is asked for but the callback returns no key, so the call throws instead of
    // passing the plain name through.
    EXPECT_THROW(volume->cloudName(l, "a.txt", true), EngineError);
    masterKey = SymmetricKey::random();
    std::string sealed = volume->cloudName(l, "a.txt", true);
    EXPECT_EQ(DriveNameCipher::forMasterKey(*masterKey).decName(sealed), "a.txt");
}

TEST_F(VolumeGuards, PendingDeletesThatDoNotLandGiveEBUSY) {
    open();
    auto l = volume->lock();
    EXPECT_EQ(code([&] { volume->awaitDeletesLanded(l, "root", "a"); }), 0);
    // A busy engine becomes EBUSY, while the locked error below keeps its own type.
    engine->failLandDeletes(std::make_exception_ptr(EngineError(EngineError::Kind::busy)));
    EXPECT_EQ(code([&] { volume->awaitDeletesLanded(l, "root", "a"); }), EBUSY);
    engine->failLandDeletes(std::make_exception_ptr(EngineError(EngineError::Kind::locked)));
    EXPECT_THROW(volume->awaitDeletesLanded(l, "root", "a"), EngineError);
    EXPECT_EQ(engine->calls().back(), "landDeletes root a");
}

}  // namespace
}  // namespace tarvel::testing
