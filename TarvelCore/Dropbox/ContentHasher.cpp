/*
 * Hashes a stream with two running OpenSSL digests. update() cuts the input at block boundaries
 * and feeds the block digest; each closed block passes its result to the outer digest, which
 * finish() turns into hex. Any OpenSSL failure is thrown.
 */
#include "Dropbox/ContentHasher.h"

#include "Dropbox/DropboxArgs.h"
#include "Platform/Encoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace tarvel::dropbox {

namespace {

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

Ctx newSha256() {
    Ctx c(EVP_MD_CTX_new());
    if (!c) throw std::bad_alloc();
    if (EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
    return c;
}

void feed(EVP_MD_CTX* c, const void* data, size_t n) {
    if (EVP_DigestUpdate(c, data, n) != 1) throw std::runtime_error("SHA-256 update failed");
}

}  // namespace

struct ContentHasher::Digests {
    Ctx block = newSha256();
    Ctx outer = newSha256();
    int64_t inBlock = 0;  // bytes of the current block seen so far

    // Passes the raw digest bytes, not hex, to the outer digest, and restarts the same context for
    // the next block.
    void closeBlock() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(block.get(), digest, &n) != 1 ||
            EVP_DigestInit_ex(block.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 final failed");
        feed(outer.get(), digest, n);
        inBlock = 0;
    }
};

// These members are defined here because unique_ptr needs the complete Digests type to destroy it.
// A moved-from hasher holds no digests, so it must not be fed or finished.
ContentHasher::ContentHasher() : d_(std::make_unique<Digests>()) {}
ContentHasher::~ContentHasher() = default;
ContentHasher::ContentHasher(ContentHasher&&) noexcept = default;
ContentHasher& ContentHasher::operator=(ContentHasher&&) noexcept = default;

void ContentHasher::update(std::string_view bytes) {
    while (!bytes.empty()) {
        // A full block is closed only once more bytes come, so a stream that ends
        // on a block boundary has no empty trailing block.
        if (d_->inBlock == hashBlockSize) d_->closeBlock();
        // With 3 MiB already in the block, a 2 MiB piece is split: 1 MiB fills the block, and the
        // next round closes it and takes the rest.
        const size_t take = size_t(std::min<int64_t>(hashBlockSize - d_->inBlock, int64_t(bytes.size())));
        feed(d_->block.get(), bytes.data(), take);
        d_->inBlock += int64_t(take);
        bytes.remove_prefix(take);
    }
}

std::string ContentHasher::finish() {
    // Closes the last block, short or exactly full. Empty input closes none, so the result is the
    // SHA-256 of no bytes.
    if (d_->inBlock > 0) d_->closeBlock();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(d_->outer.get(), digest, &n) != 1) throw std::runtime_error("SHA-256 final failed");
    return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), n));
}

}  // namespace tarvel::dropbox
