/*
 * Turns Google Drive's JSON answers into plain values and request values into JSON, and handles
 * the byte positions of resumable uploads. The storage answer takes two steps: fromJSON keeps the
 * numbers as text and toAbout converts them, so a text that is no number costs only its own field
 * and not the whole answer. contentRange names the bytes being sent, and rangeEnd reads from the
 * reply where to go on.
 */
#include "GoogleDrive/DriveBodies.h"

#include "CloudRecords/JsonFields.h"

#include <limits>

namespace tarvel::gdrive {

Ids Ids::fromJSON(const nlohmann::json& json) {
    Ids answer;
    // One entry that is not a string throws and fails the whole answer.
    for (const auto& id : json_fields::array(json, "ids")) answer.ids.push_back(id.get<std::string>());
    return answer;
}

nlohmann::json TrashBody::toJSON() const { return nlohmann::json{{"trashed", trashed}}; }

AboutAnswer AboutAnswer::fromJSON(const nlohmann::json& json) {
    AboutAnswer answer;
    if (auto user = json.find("user"); user != json.end() && !user->is_null()) {
        if (!user->is_object()) throw nlohmann::json::type_error::create(302, "user must be an object", &*user);
        answer.user = User{json_fields::optional<std::string>(*user, "emailAddress")};
    }
    const auto& quota = json.at("storageQuota");
    if (!quota.is_object()) throw nlohmann::json::type_error::create(302, "storageQuota must be an object", &quota);
    answer.storageQuota.limit = json_fields::optional<std::string>(quota, "limit");
    answer.storageQuota.usage = json_fields::optional<std::string>(quota, "usage");
    return answer;
}

DriveAbout AboutAnswer::toAbout() const {
    DriveAbout about;
    if (user) about.email = user->emailAddress;
    if (storageQuota.limit) about.limit = json_fields::wholeNumber(*storageQuota.limit);
    if (storageQuota.usage) about.usage = json_fields::wholeNumber(*storageQuota.usage).value_or(0);
    return about;
}

StartTokenAnswer StartTokenAnswer::fromJSON(const nlohmann::json& json) {
    return StartTokenAnswer{json.at("startPageToken").get<std::string>()};
}

nlohmann::json PermissionBody::toJSON() const { return nlohmann::json{{"role", role}, {"type", type}}; }

std::string contentRange(int64_t offset, int64_t length, int64_t total) {
    if (length <= 0) return "bytes */" + std::to_string(total);
    // The last position is inclusive, hence the - 1: offset 100, length 50 and total 1000 give
    // "bytes 100-149/1000".
    return "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" + std::to_string(total);
}

std::optional<int64_t> rangeEnd(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::string_view text = *header;
    std::string_view last;
    // Keeps the last non-empty piece between dashes. "bytes=0-149" yields "bytes=0" and then
    // "149", so the result is 150.
    while (!text.empty()) {
        size_t dash = text.find('-');
        std::string_view piece = text.substr(0, dash);
        if (!piece.empty()) last = piece;
        if (dash == std::string_view::npos) break;
        text.remove_prefix(dash + 1);
    }
    if (last.empty()) return std::nullopt;
    auto n = json_fields::wholeNumber(last);
    if (!n || *n == std::numeric_limits<int64_t>::max()) return std::nullopt;
    return *n + 1;
}

}  // namespace tarvel::gdrive
