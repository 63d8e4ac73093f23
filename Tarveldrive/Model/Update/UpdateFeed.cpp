#include "Tarveldrive/Model/Update/UpdateFeed.h"

#include "TarvelCore/Platform/Encoding.h"
#include "TarvelCore/Platform/JsonInput.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <memory>

namespace tarvel::app::UpdateFeed {
using nlohmann::json;

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool verify(std::string_view message, std::string_view signature, std::string_view rawKey) {
    if (rawKey.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()), rawKey.size()));
    std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> text(const json& object, const char* key, size_t limit) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().size() > limit) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<UpdateRelease> read(std::string_view document, std::string_view publicKey) {
    if (document.size() > kMaxDocumentBytes) return std::nullopt;
    auto key = base64Decode(publicKey);
    if (!key) return std::nullopt;
    json outer = JsonInput::parseOrDiscarded(document);
    if (!outer.is_object()) return std::nullopt;
    auto signedText = text(outer, "signed", kMaxDocumentBytes);
    auto signature = text(outer, "signature", 128);
    if (!signedText || !signature) return std::nullopt;
    auto rawSignature = base64Decode(*signature);
    if (!rawSignature || !verify(*signedText, *rawSignature, *key)) return std::nullopt;

    json inner = JsonInput::parseOrDiscarded(*signedText);
    if (!inner.is_object()) return std::nullopt;
    UpdateRelease release;
    auto version = text(inner, "version", kMaxVersionLength);
    auto url = text(inner, "url", 2048);
    auto build = inner.find("build");
    if (!version || version->empty() || !url || !url->starts_with("https://") || build == inner.end() ||
        !build->is_number_integer() || build->get<int64_t>() < 0)
        return std::nullopt;
    release.version = *version;
    release.url = *url;
    release.build = build->get<int64_t>();
    release.notes = text(inner, "notes", kMaxNotesLength).value_or("");
    return release;
}

std::string sign(const UpdateRelease& release, std::string_view privateKey) {
    std::string signedText =
        json{{"version", release.version}, {"build", release.build}, {"url", release.url}, {"notes", release.notes}}.dump();
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(privateKey.data()), privateKey.size()));
    std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    unsigned char signature[64];
    size_t length = sizeof signature;
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(signedText.data()),
                       signedText.size()) != 1)
        return {};
    return json{{"signed", signedText},
                {"signature", base64Encode(std::string_view(reinterpret_cast<char*>(signature), length))}}
        .dump();
}

}  // namespace tarvel::app::UpdateFeed
