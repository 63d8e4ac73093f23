#include "CloudRecords/DriveFile.h"

#include "Encryption/TDE1.h"
#include "CloudRecords/JsonFields.h"
#include "Platform/DateText.h"

namespace tarvel {

namespace {

// "size" and "version": a JSON string holding a whole number; another JSON kind fails.
std::optional<int64_t> numberText(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return json_fields::wholeNumber(it->get<std::string>());
}

// "size": also a length no file can have (negative, or more than the largest
// encrypted file stores) fails the decoding, so no layer above does arithmetic on it.
std::optional<int64_t> sizeText(const nlohmann::json& json) {
    std::optional<int64_t> size = numberText(json, "size");
    if (size && (*size < 0 || *size > TDE1::maxCiphertextSize))
        throw nlohmann::json::out_of_range::create(406, "size outside 0 ... " + std::to_string(TDE1::maxCiphertextSize),
                                                   &json);
    return size;
}

}  // namespace

std::optional<SystemTime> DriveFile::parseDate(std::string_view s) {
    // yyyy-MM-ddTHH:mm:ss[.fraction](Z|±HHmm|±HH:mm)
    auto r = DateText::parse(s, "T");
    if (!r) return std::nullopt;
    size_t pos = r->end;
    if (pos >= s.size()) return std::nullopt;
    std::chrono::seconds offset{0};  // east of UTC
    if (s[pos] == 'Z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        auto twoDigits = [&](size_t at) -> std::optional<int> {
            if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return std::nullopt;
            return (s[at] - '0') * 10 + (s[at + 1] - '0');
        };
        auto oh = twoDigits(pos + 1);
        size_t mpos = pos + 3;
        if (mpos < s.size() && s[mpos] == ':') ++mpos;
        auto om = twoDigits(mpos);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offset = std::chrono::seconds(sign * (*oh * 3600 + *om * 60));
        pos = mpos + 2;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // Applied to the wide form: an offset may push a time at either end out of range.
    return DateText::clamped(r->seconds - offset, r->fraction);
}

DriveFile DriveFile::fromJSON(const nlohmann::json& json) {
    DriveFile f;
    f.id = json.at("id").get<std::string>();
    f.name = json.at("name").get<std::string>();
    f.mimeType = json.at("mimeType").get<std::string>();
    f.size = sizeText(json);
    f.md5Checksum = json_fields::optional<std::string>(json, "md5Checksum");
    f.version = numberText(json, "version");
    if (auto t = json_fields::optional<std::string>(json, "modifiedTime")) f.modifiedTime = parseDate(*t);
    if (auto t = json_fields::optional<std::string>(json, "createdTime")) f.createdTime = parseDate(*t);
    f.parents = json_fields::optional<std::vector<std::string>>(json, "parents");
    f.appProperties = json_fields::optional<std::map<std::string, std::string>>(json, "appProperties");
    f.trashed = json_fields::optional<bool>(json, "trashed");
    f.isAppAuthorized = json_fields::optional<bool>(json, "isAppAuthorized");
    f.ownedByMe = json_fields::optional<bool>(json, "ownedByMe");
    bool me = false;
    if (auto user = json.find("lastModifyingUser"); user != json.end() && !user->is_null()) {
        if (!user->is_object()) throw nlohmann::json::type_error::create(302, "lastModifyingUser must be an object", &*user);
        me = json_fields::optional<bool>(*user, "me").value_or(false);
    }
    f.lastModifiedByMe = me;
    return f;
}

}  // namespace tarvel
