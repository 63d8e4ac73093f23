/*
 * Keeps the list of ranges held for one chunk and converts it to and from text. add() appends, so
 * the vector's order is age order: covering() searches it from the back, eviction takes the front,
 * and serialize() and parse() preserve it. Parts from add() start verified, parsed ones do not,
 * and settle() later confirms or removes them by exact range.
 */
#include "ChunkedReads/ChunkParts.h"

#include "ChunkedReads/ChunkMath.h"
#include "Platform/Encoding.h"

#include <algorithm>
#include <charconv>

namespace tarvel {

namespace {

constexpr std::string_view kMagic = "tdparts 1 ";
constexpr size_t kDigestLength = 64;

// A decimal without sign or leading zeros that fits in 64 bits, up to `stop`.
std::optional<int64_t> takeNumber(std::string_view& text, char stop) {
    const size_t end = text.find(stop);
    // The int64_t maximum has 19 digits, so a longer field is refused here; a 19-digit one above
    // the maximum is caught by from_chars below. `text` is consumed only on success.
    if (end == std::string_view::npos || end == 0 || end > 19) return std::nullopt;
    const std::string_view digits = text.substr(0, end);
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    text.remove_prefix(end + 1);
    return value;
}

bool isLowerHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

int64_t ChunkParts::bytes() const {
    int64_t sum = 0;
    for (const ChunkPart& p : parts_) sum += p.length;
    return sum;
}

const ChunkPart* ChunkParts::covering(int64_t offset, int64_t length) const {
    if (offset < 0 || length <= 0) return nullptr;
    // The newest first: it is the likeliest to be asked again.
    for (auto it = parts_.rbegin(); it != parts_.rend(); ++it)
        if (it->offset <= offset && offset - it->offset <= it->length - length) return &*it;
    return nullptr;
}

void ChunkParts::add(int64_t offset, std::string_view bytes) {
    const auto length = static_cast<int64_t>(bytes.size());
    // Parts that only partly overlap the new one stay, so the summed lengths can exceed the chunk
    // length.
    std::erase_if(parts_, [&](const ChunkPart& p) { return p.offset >= offset && p.end() <= offset + length; });
    parts_.push_back(ChunkPart{offset, length, digestOf(bytes), true});
    if (parts_.size() > maxParts) parts_.erase(parts_.begin());
}

void ChunkParts::settle(int64_t offset, int64_t length, bool good) {
    for (auto it = parts_.begin(); it != parts_.end(); ++it) {
        if (it->offset != offset || it->length != length) continue;
        if (good) it->verified = true;
        else parts_.erase(it);
        // erase() invalidates `it`, so the loop must end here; without a match the list stays
        // unchanged.
        return;
    }
}

std::string ChunkParts::serialize() const {
    std::string out(kMagic);
    out += std::to_string(chunkLength_);
    out += '\n';
    for (const ChunkPart& p : parts_) {
        out += std::to_string(p.offset);
        out += ' ';
        out += std::to_string(p.length);
        out += ' ';
        out += p.digest;
        out += '\n';
    }
    return out;
}

std::optional<ChunkParts> ChunkParts::parse(std::string_view text) {
    if (!text.starts_with(kMagic)) return std::nullopt;
    text.remove_prefix(kMagic.size());
    const std::optional<int64_t> chunkLength = takeNumber(text, '\n');
    if (!chunkLength || *chunkLength <= 0 || *chunkLength > ChunkMath::chunkSize) return std::nullopt;
    ChunkParts out(*chunkLength);
    while (!text.empty()) {
        if (out.parts_.size() == maxParts) return std::nullopt;
        const std::optional<int64_t> offset = takeNumber(text, ' ');
        if (!offset) return std::nullopt;
        const std::optional<int64_t> length = takeNumber(text, ' ');
        // Both are at most 4 MiB here, so their sum cannot overflow.
        if (!length || *length <= 0 || *offset >= *chunkLength || *length > *chunkLength - *offset) return std::nullopt;
        // The size test comes first so that indexing the newline stays in bounds.
        if (text.size() < kDigestLength + 1 || text[kDigestLength] != '\n') return std::nullopt;
        const std::string_view digest = text.substr(0, kDigestLength);
        if (!isLowerHex(digest)) return std::nullopt;
        out.parts_.push_back(ChunkPart{*offset, *length, std::string(digest), false});
        text.remove_prefix(kDigestLength + 1);
    }
    return out;
}

std::string ChunkParts::digestOf(std::string_view bytes) { return hexEncode(sha256(bytes)); }

}  // namespace tarvel
