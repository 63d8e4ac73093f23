// The change feed, the quota, content reads, the content hash and sharing.
#include "CloudAccess/DriveError.h"
#include "GoogleDrive/DriveBodies.h"
#include "GoogleDrive/DriveClient.h"
#include "CloudAccess/DownloadToFile.h"
#include "Platform/Encoding.h"

#include <algorithm>
#include <stdexcept>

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
    std::string out;
    // The size is the caller's (maybe taken from a record): reserve only a bounded part.
    out.reserve(static_cast<size_t>(std::clamp<int64_t>(range.size(), 0, 64 * 1024 * 1024)));
    streamRange(id, range, [&](std::string_view bytes) { out.append(bytes); }, stop);
    return out;
}

void DriveClient::streamRange(const std::string& id, ByteRange range, const ByteSink& sink, std::stop_token stop) {
    if (range.first < 0 || range.last < range.first) throw std::invalid_argument("an empty or negative byte range");
    auto request = DriveTransport::form(transport_.restBase(), "files/" + id, {{"alt", "media"}}, "GET", std::nullopt,
                                        {{"Range", "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last)}});
    HttpSession& session = transport_.session();
    int64_t delivered = 0;  // bytes the sink has, over every attempt
    HttpResponse response = transport_.run(
        request, true, 8,
        [&](const HttpRequest& r) {
            int64_t seen = 0;  // content bytes of this attempt
            std::string errorBody;
            HttpResponse answer = session.stream(
                r,
                [&](int status, std::string_view chunk) {
                    // Content is the range (206), or the whole file (200) where the range
                    // starts at its first byte; never more than was asked for.
                    const bool content = status == 206 || (status == 200 && range.first == 0);
                    if (status == 200 && !content) invalidResponse();
                    if (!content) {
                        if (status < 200 || status > 299)
                            errorBody.append(chunk.substr(0, HttpSession::maxErrorBodyBytes -
                                                                 std::min(errorBody.size(), HttpSession::maxErrorBodyBytes)));
                        return true;
                    }
                    if (static_cast<int64_t>(chunk.size()) > range.size() - seen) invalidResponse();
                    // A retried transfer starts again at the range's first byte.
                    const int64_t skip = std::clamp<int64_t>(delivered - seen, 0, static_cast<int64_t>(chunk.size()));
                    seen += static_cast<int64_t>(chunk.size());
                    if (skip < static_cast<int64_t>(chunk.size())) {
                        sink(chunk.substr(static_cast<size_t>(skip)));
                        delivered += static_cast<int64_t>(chunk.size()) - skip;
                    }
                    return true;
                },
                stop);
            answer.body = std::move(errorBody);
            return answer;
        },
        stop);
    // The verdict accepts any 2xx; only the range (206) or the whole file (200) are content.
    if (response.status != 200 && response.status != 206) invalidResponse();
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
