/*
 * Encrypts and decrypts whole buffers with AES-256-GCM through OpenSSL's EVP interface. seal and
 * open follow the same course: set key and nonce, feed the associated data, then the text, then
 * finish with the tag. Each call has its own context, and only the cipher description is shared.
 * They report failure differently: seal throws, while open returns false and wipes its output.
 */
#include "Encryption/AesGcm.h"

#include "Encryption/SecureBytes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tarvel::AesGcm {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once: an implicit fetch on every init costs more than sealing a short name.
const EVP_CIPHER* cipher() {
    // A static local is initialised once even when threads race here. If the fetch fails, the
    // built-in cipher object stands in, so the result is not null.
    static const EVP_CIPHER* c = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        return fetched != nullptr ? fetched : EVP_aes_256_gcm();
    }();
    return c;
}

// EVP updates take int lengths; feed larger inputs in pieces.
constexpr std::size_t piece = std::size_t{1} << 30;

bool update(EVP_CIPHER_CTX* ctx, bool encrypting, const char* in, std::size_t n, char* out) {
    while (n > 0) {
        // A 2.5 GiB input goes in as 1 GiB, 1 GiB and 0.5 GiB, each within an int.
        int len = static_cast<int>(n < piece ? n : piece);
        int written = 0;
        auto* o = reinterpret_cast<unsigned char*>(out);
        auto* i = reinterpret_cast<const unsigned char*>(in);
        int ok = encrypting ? EVP_EncryptUpdate(ctx, o, &written, i, len) : EVP_DecryptUpdate(ctx, o, &written, i, len);
        // GCM puts out exactly as many bytes as it takes in, so another count means failure.
        if (ok != 1 || written != len) return false;
        in += len;
        n -= static_cast<std::size_t>(len);
        if (out != nullptr) out += len;
    }
    return true;
}

// Must run before the first text update, because GCM authenticates associated data ahead of the
// text. Empty data makes no call.
bool addAad(EVP_CIPHER_CTX* ctx, bool encrypting, std::string_view aad) {
    // GCM takes associated data through an update without an output buffer.
    while (!aad.empty()) {
        int len = static_cast<int>(aad.size() < piece ? aad.size() : piece);
        int written = 0;
        auto* i = reinterpret_cast<const unsigned char*>(aad.data());
        int ok = encrypting ? EVP_EncryptUpdate(ctx, nullptr, &written, i, len)
                            : EVP_DecryptUpdate(ctx, nullptr, &written, i, len);
        if (ok != 1) return false;
        aad.remove_prefix(static_cast<std::size_t>(len));
    }
    return true;
}

}  // namespace

// `out` needs room for plain.size() + tagSize bytes, as the tag follows the ciphertext. No nonce
// length is set, so OpenSSL reads its GCM default of 12 bytes. A nonce must never repeat under one
// key: that would expose relations between the texts and allow forged tags.
void seal(const SymmetricKey& key, const unsigned char* nonce, std::string_view aad, std::string_view plain,
          char* out) {
    // OpenSSL gets a bare pointer and reads 32 bytes whatever the key's real length, so a shorter
    // key would be read past its end.
    if (key.size() != SymmetricKey::byteCount) throw std::runtime_error("aes-gcm: the key is not 256 bits");
    Ctx ctx(EVP_CIPHER_CTX_new());
    auto* k = reinterpret_cast<const unsigned char*>(key.data().data());
    unsigned char tag[tagSize];
    int finalLen = 0;
    // The order is fixed: the tag can be fetched only after the final step has completed it.
    bool ok = ctx && EVP_EncryptInit_ex2(ctx.get(), cipher(), k, nonce, nullptr) == 1 &&
              addAad(ctx.get(), true, aad) && update(ctx.get(), true, plain.data(), plain.size(), out) &&
              EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out) + plain.size(), &finalLen) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize), tag) == 1;
    if (!ok) throw std::runtime_error("aes-gcm: sealing failed");
    std::copy(tag, tag + tagSize, out + plain.size());
}

// Plaintext reaches `out` before the tag has been checked, so callers must not use it unless this
// returns true. `out` needs ciphertext.size() bytes; the tag is passed apart.
bool open(const SymmetricKey& key, const unsigned char* nonce, std::string_view aad, std::string_view ciphertext,
          std::string_view tag, char* out) {
    if (key.size() != SymmetricKey::byteCount || tag.size() != tagSize) {
        detail::wipe(out, ciphertext.size());
        return false;
    }
    Ctx ctx(EVP_CIPHER_CTX_new());
    auto* k = reinterpret_cast<const unsigned char*>(key.data().data());
    unsigned char expected[tagSize];
    // The control call takes a non-const pointer, hence the local copy of the tag.
    std::copy(tag.begin(), tag.end(), expected);
    int finalLen = 0;
    // The tag must be set before the final step, which compares it and fails on a mismatch.
    bool ok = ctx && EVP_DecryptInit_ex2(ctx.get(), cipher(), k, nonce, nullptr) == 1 &&
              addAad(ctx.get(), false, aad) && update(ctx.get(), false, ciphertext.data(), ciphertext.size(), out) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), expected) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out) + ciphertext.size(), &finalLen) == 1;
    if (!ok) detail::wipe(out, ciphertext.size());
    return ok;
}

}  // namespace tarvel::AesGcm
