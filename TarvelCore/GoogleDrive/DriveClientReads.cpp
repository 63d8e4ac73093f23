// The change feed, the quota, content reads, the content hash and sharing.
#include "CloudAccess/DriveError.h"
#include "GoogleDrive/DriveBodies.h"
#include "GoogleDrive/DriveClient.h"
#include "CloudAccess/DownloadToFile.h"
#include "Platform/Encoding.h"

namespace tarvel {

namespace {

[[noreturn]] void invalidResponse() { throw DriveError(DriveError::Kind::invalidResponse); }

}  // namespace

ChangePage DriveClient::changes(const std::string& pageToken, std::stop_token stop) {
    DriveQuery query{
        {"pageToken", pageToken},
        {"pageSize", "1000"},
        {"spaces", "drive"},
        {"fields", "nextPageToken,newStartPageToken,changes(fileId,removed,file(" + std::string(fields()) + "))"},
        {"restrictToMyDrive", wide_ ? std::optional<std::string>("true") : std::nullopt},
    };
    return transport_.getJSON<ChangePage>("changes", query, stop);
}

DriveAbout DriveClient::about(std::stop_token stop) {
    return transport_.getJSON<gdrive::AboutAnswer>("about", {{"fields", "user(emailAddress),storageQuota(limit,usage)"}}, stop)
        .toAbout();
}

std::optional<CloudDrive::ContentHash> DriveClient::contentHash() const {
    return [](std::string_view bytes) { return hexEncode(md5(bytes)); };
}

void DriveClient::warmContentConnection(std::stop_token stop) {
    try {
        about(stop);
    } catch (...) {
    }
}

std::string DriveClient::readRange(const std::string& id, ByteRange range, std::stop_token stop) {
    auto request = DriveTransport::form(transport_.restBase(), "files/" + id, {{"alt", "media"}}, "GET", std::nullopt,
                                        {{"Range", "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last)}});
    HttpResponse response = transport_.run(request, true, 8, stop);
    // The verdict accepts any 2xx; only the range (206) or the whole file (200) are content.
    if (response.status != 200 && response.status != 206) invalidResponse();
    return std::move(response.body);
}

void DriveClient::download(const std::string& id, const std::filesystem::path& destination, std::stop_token stop) {
    auto request = DriveTransport::form(transport_.restBase(), "files/" + id, {{"alt", "media"}}, "GET");
    HttpSession& session = transport_.session();
    HttpResponse response = transport_.run(
        request, true, 8, [&](const HttpRequest& r) { return fetchToFile(session, r, destination, stop); }, stop);
    // Any other accepted answer placed nothing at the destination.
    if (response.status != 200) invalidResponse();
}

void DriveClient::createPermissionAnyoneReader(const std::string& id, std::stop_token stop) {
    auto request = DriveTransport::form(transport_.restBase(), "files/" + id + "/permissions", {{"fields", "id"}}, "POST",
                                        gdrive::PermissionBody{}.toJSON());
    transport_.run(request, true, 8, stop);
}

}  // namespace tarvel
