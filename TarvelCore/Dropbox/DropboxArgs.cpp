/*
 * Packs what an upload needs into text and reads it back. commitArg builds the commit dictionary,
 * with updateMode as one possible mode for it; sessionURL joins that dictionary and a session id
 * into a single string, and sessionParts takes the string apart again, so the two must change
 * together. Both contentHash forms feed the same hasher and differ only in where the bytes come
 * from.
 */
#include "Dropbox/DropboxArgs.h"

#include "CloudAccess/DriveError.h"
#include "Dropbox/ContentHasher.h"
#include "Encryption/CryptoError.h"
#include "CloudRecords/DriveFile.h"
#include "Platform/DateText.h"
#include "Platform/Encoding.h"
#include "Platform/Url.h"

#include <algorithm>

namespace tarvel::dropbox {

namespace {

using json = nlohmann::json;

[[noreturn]] void expired() { throw DriveError(DriveError::Kind::uploadSessionExpired); }

// SystemTime counts nanoseconds, so only about 1678 to 2261 can be represented;
// a date outside is left out rather than overflowing on the way in.
bool yearRepresentable(std::string_view text) {
    // The length is tested first so that begin() + 4 stays in range, and the digit test keeps
    // std::stoi from throwing.
    if (text.size() < 4 || !std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    int year = std::stoi(std::string(text.substr(0, 4)));
    return year >= 1678 && year <= 2261;
}

}  // namespace

std::string apiArg(const json& arguments) {
    try {
        // nlohmann's objects keep their keys sorted at every level; ensure_ascii
        // writes U+007F and above as \uXXXX in lower-case hex with surrogate pairs.
        return arguments.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::strict);
    } catch (const json::exception&) {
        // The strict handler makes dump throw on text that is not UTF-8, and that ends here
        // instead of reaching the caller.
        return "{}";
    }
}

std::string contentHash(std::string_view bytes) {
    ContentHasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string contentHash(int64_t total, const std::function<std::string(int64_t, size_t)>& read) {
    ContentHasher hasher;
    for (int64_t at = 0; at < total; at += hashBlockSize) {
        // The last block may be short: a total of 10,000,000 reads 4,194,304, 4,194,304 and then
        // 1,611,392 bytes. A total of 0 reads nothing.
        const size_t count = static_cast<size_t>(std::min(hashBlockSize, total - at));
        const std::string block = read(at, count);
        hasher.update(block);
    }
    return hasher.finish();
}

json commitArg(const std::string& path, const json& mode, const std::optional<std::string>& modified) {
    json arg = {{"path", path}, {"mode", mode}, {"autorename", true}, {"mute", true}};
    if (modified && yearRepresentable(*modified)) {
        if (auto t = DriveFile::parseDate(*modified)) {
            std::string text = DateText::format(*t, 'T');  // "yyyy-MM-ddTHH:mm:ss.SSS"
            // The first 19 characters end at the seconds, so "2024-05-01T10:20:30.987" becomes
            // "2024-05-01T10:20:30Z", cut and not rounded.
            arg["client_modified"] = text.substr(0, 19) + "Z";
        }
    }
    return arg;
}

json updateMode(const std::string& rev) { return {{".tag", "update"}, {"update", rev}}; }

std::string sessionURL(const std::string& sessionId, const json& commit) {
    // The base64url alphabet has no '+' or '/', which could be misread in a query. Unlike apiArg,
    // dump throws here when a text is not UTF-8.
    return "dropbox-upload:" + percentEncode(sessionId) + "?commit=" + base64urlEncode(commit.dump());
}

SessionParts sessionParts(std::string_view url) {
    constexpr std::string_view scheme = "dropbox-upload:";
    if (!url.starts_with(scheme)) expired();
    url.remove_prefix(scheme.size());
    size_t q = url.find('?');
    if (q == std::string_view::npos) expired();
    auto sessionId = percentDecode(url.substr(0, q));
    auto items = parseQuery(url.substr(q + 1));
    if (!sessionId || !items) expired();
    auto item = std::find_if(items->begin(), items->end(), [](const QueryItem& i) { return i.name == "commit"; });
    if (item == items->end() || !item->value) expired();

    std::string text = *item->value;
    // Turns base64url back into plain base64, then pads to a multiple of four: 10 characters get
    // two '='.
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    while (text.size() % 4 != 0) text += '=';
    auto bytes = base64Decode(text);
    if (!bytes) throw CryptoError(CryptoError::Kind::badBase64);
    json commit = json::parse(*bytes);
    if (!commit.is_object()) expired();
    return {std::move(*sessionId), std::move(commit)};
}

}  // namespace tarvel::dropbox
