#include "Tarveldrive/Model/Update/UpdateFeed.h"

#include "TarvelCore/Platform/Encoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace tarvel::app {
namespace {
using nlohmann::json;

std::string publicKeyOf(const std::string& privateKey) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(privateKey.data()), 32);
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &length);
    EVP_PKEY_free(key);
    return base64Encode(std::string_view(reinterpret_cast<char*>(raw), length));
}

const std::string kPrivate(32, '\x07');
const std::string kOtherPrivate(32, '\x09');
const UpdateRelease kRelease{"0.2.0", 12, "https://tarveldrive.invalid/releases/0.2.0", "faster uploads"};

TEST(UpdateFeed, SignedByThePublisherIsRead) {
    std::string document = UpdateFeed::sign(kRelease, kPrivate);
    EXPECT_EQ(UpdateFeed::read(document, publicKeyOf(kPrivate)), kRelease);
}

TEST(UpdateFeed, AnythingElseIsNotBelieved) {
    const std::string key = publicKeyOf(kPrivate);
    json good = json::parse(UpdateFeed::sign(kRelease, kPrivate));
    auto tampered = good;
    std::string text = tampered["signed"];
    text.replace(text.find("0.2.0"), 5, "9.9.9");
    tampered["signed"] = text;
    auto badSignature = good;
    badSignature["signature"] = base64Encode(std::string(64, 'x'));
    const std::pair<const char*, std::string> cases[] = {
        {"signed by another key", UpdateFeed::sign(kRelease, kOtherPrivate)},
        {"release changed after signing", tampered.dump()},
        {"wrong signature", badSignature.dump()},
        {"no signature", json{{"signed", good["signed"]}}.dump()},
        {"signature not base64", json{{"signed", good["signed"]}, {"signature", "!!"}}.dump()},
        {"not JSON", "<rss/>"},
        {"empty", ""},
        {"too large", std::string(UpdateFeed::kMaxDocumentBytes + 1, ' ')},
    };
    for (const auto& [name, document] : cases) EXPECT_FALSE(UpdateFeed::read(document, key)) << name;
    EXPECT_FALSE(UpdateFeed::read(good.dump(), "not a key")) << "a misconfigured key believes nothing";
    EXPECT_FALSE(UpdateFeed::read(good.dump(), base64Encode("short"))) << "a key of the wrong size";
}

TEST(UpdateFeed, SignedButMalformedReleasesAreRefused) {
    const std::string key = publicKeyOf(kPrivate);
    const std::pair<const char*, UpdateRelease> cases[] = {
        {"plain http page", {"0.2.0", 12, "http://tarveldrive.invalid/", ""}},
        {"no version", {"", 12, "https://tarveldrive.invalid/", ""}},
        {"long version", {std::string(UpdateFeed::kMaxVersionLength + 1, '1'), 12, "https://x.invalid/", ""}},
        {"negative build", {"0.2.0", -1, "https://tarveldrive.invalid/", ""}},
    };
    for (const auto& [name, release] : cases) EXPECT_FALSE(UpdateFeed::read(UpdateFeed::sign(release, kPrivate), key)) << name;
}

}  // namespace
}  // namespace tarvel::app
