#include "CloudAccess/AuthError.h"
#include "CloudAccess/DriveError.h"
#include "Platform/Cancelled.h"
#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
#include "SFTP/SFTPTransport.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPIdentity.h"
#include "SFTP/SFTPTranslate.h"
#include "SFTP/SFTPUploadSession.h"
#include "Store/Item.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using namespace SFTPIdentity;

TEST(SFTPIdentity, HashKeyVectors) {
    EXPECT_EQ(hashKey("abc"), "ba7816bf8f01cfea4141");
    EXPECT_EQ(hashKey(""), "e3b0c44298fc1c149afb");
}

TEST(SFTPIdentity, SignatureVectors) {
    EXPECT_EQ(signature({}), 509909721314138116);
    SFTPAttributes a;
    a.size = 1024;
    a.atime = 5;
    a.mtime = 1700000000;
    EXPECT_EQ(signature(a), 7111022930310215744);
    SFTPAttributes otherAccess = a;
    otherAccess.atime = 99;
    EXPECT_EQ(signature(otherAccess), signature(a));
    EXPECT_NE(signature({}, std::string()), signature({}));
    EXPECT_NE(signature({}, std::string("target")), signature({}, std::string()));
}

TEST(SFTPIdentity, RootIDsDifferByFolderAndPort) {
    SFTPLogin l;
    l.user = "u";
    l.host = "h";
    l.folder = "a";
    SFTPLogin other = l;
    other.folder = "b";
    SFTPLogin port = l;
    port.port = 2222;
    EXPECT_EQ(rootID(l), "sftp-root:" + hashKey("u@h\na"));
    EXPECT_NE(rootID(l), rootID(other));
    EXPECT_NE(rootID(l), rootID(port));
    EXPECT_EQ(trashID(rootID(l)), rootID(l) + ":trash");
    EXPECT_EQ(trashPath("/"), "/Tarvel Drive Trash");
    EXPECT_EQ(trashPath("/srv"), "/srv/Tarvel Drive Trash");
    EXPECT_EQ(itemID("/", "a"), "sftp:" + hashKey("//a"));
    EXPECT_EQ(itemID("/srv", "a", 2), "sftp:" + hashKey("/srv/a#2"));
}

TEST(SFTPIdentity, ListingKey) {
    DriveFile f;
    f.name = "a";
    EXPECT_EQ(listingKey(f), "a|-1|0|0.0|{}");
    DriveFile g = f;
    g.appProperties = std::map<std::string, std::string>{{"k", "v"}};
    EXPECT_NE(listingKey(g), listingKey(f));
}

TEST(SFTPIdentity, DriveLetterPaths) {
    for (const char* yes : {"/C:", "/c:/Users"}) EXPECT_TRUE(isDriveLetterPath(yes)) << yes;
    for (const char* no : {"/C:x", "C:/", "/CD:/", "/1:/", "/\xC3\xA9:/", "/", ""}) EXPECT_FALSE(isDriveLetterPath(no)) << no;
}

TEST(SFTPIdentity, StagingNames) {
    EXPECT_TRUE(isStagingName(".0123abcd.tarveldrive-upload", 8, uploadSuffix));
    for (const char* no : {".0123ABCD.tarveldrive-upload", ".0123abc.tarveldrive-upload", ".0123abcde.tarveldrive-upload",
                           "0123abcd.tarveldrive-upload", ".0123abcd.tarveldrive-uploads"})
        EXPECT_FALSE(isStagingName(no, 8, uploadSuffix)) << no;
    EXPECT_TRUE(isStagingName(stagingName(), 8, uploadSuffix));
    EXPECT_TRUE(isStagingName(asideName("sftp:x"), 20, asideSuffix));
    EXPECT_TRUE(isStagingName(caseStepName("sftp:x"), 20, caseSuffix));
    for (const auto& hidden : {std::string("."), std::string(".."), std::string("a\xFF"), std::string("\xC3("),
                               stagingName(), asideName("i"), caseStepName("i")})
        EXPECT_TRUE(isHiddenName(hidden)) << hidden;
    // A name that spells U+FFFD itself is a name like any other.
    EXPECT_FALSE(isHiddenName("a\xEF\xBF\xBD"));
    EXPECT_FALSE(isHiddenName(".profile"));
}

TEST(SFTPIdentity, NamesAndChanges) {
    EXPECT_EQ(names({{std::string("a\xFF" "b"), "id"}}), std::vector<std::string>{"a\xEF\xBF\xBD" "b"});
    EXPECT_TRUE(changeList({}).empty());
    auto one = changeList({"x"});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (DriveChange{"x", true, std::nullopt}));
}

TEST(SFTPIdentity, Readable) {
    for (const auto& e : {fileTooLarge(), badName(), readOnly(), refusedCreate()})
        EXPECT_EQ(readable(std::make_exception_ptr(e)), e.message());
    EXPECT_EQ(readable(std::make_exception_ptr(DriveError::http(400, "sftpBadName", "other"))), std::nullopt);
    EXPECT_EQ(readable(std::make_exception_ptr(DriveError(DriveError::Kind::notFound))), std::nullopt);
    EXPECT_EQ(readable(std::make_exception_ptr(std::runtime_error("x"))), std::nullopt);
}

TEST(SFTPIdentity, SnapshotMarksOtherVersions) {
    DriveFile same, unknown, changed, onlyHere;
    same.id = "s", same.name = "s", same.version = 1;
    unknown.id = "u", unknown.name = "u";
    changed.id = "c", changed.name = "c", changed.version = 2;
    onlyHere.id = "o", onlyHere.name = "o", onlyHere.version = 3;
    const std::map<std::string, std::optional<int64_t>> stored = {{"s", 1}, {"c", 1}, {"o", std::nullopt}};
    auto snap = snapshot({same, unknown, changed, onlyHere}, stored);
    EXPECT_EQ(snap["s"], listingKey(same));
    EXPECT_EQ(snap["u"], listingKey(unknown));
    EXPECT_EQ(snap["c"], "");
    EXPECT_EQ(snap["o"], "");
}

TEST(SFTPUploadSession, URLRoundTripAndRefusals) {
    SFTPUploadSession s{".0123abcd.tarveldrive-upload", "sftp:p", "n?&/.tdenc", std::nullopt, false, std::nullopt,
                        true, std::nullopt};
    auto url = s.url();
    EXPECT_EQ(url.rfind("sftp-upload:", 0), 0u);
    EXPECT_EQ(url.find('='), std::string::npos);
    EXPECT_EQ(SFTPUploadSession::fromURL(url), s);
    SFTPUploadSession full{"p", "q", "r", "t", true, -5, std::nullopt, "f", 1614834367};
    EXPECT_EQ(SFTPUploadSession::fromURL(full.url()), full);

    auto padded = "sftp-upload:" + base64Encode(R"({"part":"p","parent":"q","name":"r","rename":false,"x":1})");
    EXPECT_EQ(SFTPUploadSession::fromURL(padded).part, "p");
    for (std::string bad : {std::string("sftp-upload:"), std::string("dropbox-upload:abc"),
                            "sftp-upload:" + base64urlEncode(R"({"part":"p","parent":"q","name":"r"})"),
                            "sftp-upload:" + base64urlEncode(R"({"part":"p","parent":"q","name":"r","rename":1})"),
                            "sftp-upload:" + base64urlEncode(R"({"part":"p","parent":"q","name":"r","rename":false,"mtime":"1"})"),
                            "sftp-upload:" + base64urlEncode("[1]"), std::string("sftp-upload:a*b")}) {
        try {
            SFTPUploadSession::fromURL(bad);
            ADD_FAILURE() << bad;
        } catch (const DriveError& e) {
            EXPECT_EQ(e.kind(), DriveError::Kind::uploadSessionExpired);
        }
    }
}

int translatedStatus(uint32_t code, std::string message = "m") {
    try {
        std::rethrow_exception(sftpTranslate(std::make_exception_ptr(SFTPStatusError(code, message))));
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::notFound) return -2;
        EXPECT_EQ(e.message(), message);
        return static_cast<int>(e.status()) * 10 + (e.reason() == "permissionDenied" ? 1 : 0);
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::connectionLost);
        return -1;
    }
}

TEST(SFTPTranslate, StatusCodes) {
    EXPECT_EQ(translatedStatus(2), -2);
    EXPECT_EQ(translatedStatus(3, "nope"), 4031);
    EXPECT_EQ(translatedStatus(4, ""), 4000);
    for (uint32_t code : {0u, 1u, 5u, 8u, 77u}) EXPECT_EQ(translatedStatus(code), 4000) << code;
    EXPECT_EQ(translatedStatus(6), -1);
    EXPECT_EQ(translatedStatus(7), -1);
}

TEST(SFTPTranslate, OwnErrorsPassUnchanged) {
    std::exception_ptr own[] = {
        std::make_exception_ptr(TransportError(TransportError::Kind::timedOut, "t")),
        std::make_exception_ptr(SFTPError(SFTPError::Kind::authFailed)),
        std::make_exception_ptr(DriveError(DriveError::Kind::signedOut)),
        std::make_exception_ptr(AuthError(AuthError::Kind::signedOut)),
        std::make_exception_ptr(Cancelled()),
        std::make_exception_ptr(SFTPFromTheTop()),
    };
    for (auto e : own) EXPECT_EQ(sftpTranslate(e), e);
    auto lost = sftpTranslate(std::make_exception_ptr(SFTPChannelError()));
    EXPECT_TRUE(isNetworkError(lost));
    EXPECT_EQ(sftpTranslate(lost), lost);
    EXPECT_TRUE(isNetworkError(sftpTranslate(std::make_exception_ptr(SFTPWire::Malformed("x")))));
}

}  // namespace
}  // namespace tarvel
