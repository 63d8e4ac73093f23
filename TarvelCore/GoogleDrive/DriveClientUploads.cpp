// Resumable uploads: opening a session, sending chunks, asking where a session
// stands, and whole small files in one chunk. Session URLs carry their own
// authority (no bearer token is sent), so none is ever logged.
#include "CloudAccess/DriveError.h"
#include "GoogleDrive/DriveBodies.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/Url.h"

#include <algorithm>
#include <cstring>

namespace tarvel {

namespace {

// A PUT of `data` to the session; the body streams from `data`, which must outlive
// the request.
HttpRequest sessionRequest(const std::string& session, std::string_view data, int64_t offset, int64_t total) {
    HttpRequest request;
    request.method = "PUT";
    request.url = session;
    request.headers.emplace_back("Content-Range", gdrive::contentRange(offset, static_cast<int64_t>(data.size()), total));
    // Empty data leaves the request without a body, which is how queryUploadStatus asks for the
    // session's state.
    if (!data.empty()) {
        request.bodySize = static_cast<int64_t>(data.size());
        // The closure holds a view and its own read position. The position is not rewound, so
        // after the last byte further calls return 0.
        request.bodySource = [data, sent = size_t(0)](char* buffer, size_t capacity) mutable {
            size_t n = std::min(capacity, data.size() - sent);
            std::memcpy(buffer, data.data() + sent, n);
            sent += n;
            return n;
        };
    }
    return request;
}

}  // namespace

// Opens a session and sends no content yet. An empty overwriting id counts as none: id "abc" gives
// PATCH on uploadBase/abc, no id gives POST on uploadBase itself.
std::string DriveClient::startResumableUpload(const DriveMetadata& metadata, int64_t size, const std::string& mime,
                                              const std::optional<std::string>& overwriting, std::stop_token stop) {
    bool overwrite = overwriting && !overwriting->empty();
    auto request = DriveTransport::form(transport_.uploadBase(), overwrite ? *overwriting : std::string(),
                                        {{"uploadType", "resumable"}, {"fields", std::string(fileFields)}},
                                        overwrite ? "PATCH" : "POST", metadata.toJSON(),
                                        {{"X-Upload-Content-Type", mime}, {"X-Upload-Content-Length", std::to_string(size)}});
    HttpResponse response = transport_.run(request, true, 8, stop);
    auto location = response.header("Location");
    // The address becomes the URL of the later PUT requests unchanged, so one that is missing or
    // does not parse is refused here.
    if (!location || !Url::parse(*location)) throw DriveError(DriveError::Kind::invalidResponse);
    return *location;
}

// Shared by chunks and status queries. It sends no bearer token, and turns 404 and 410 into
// uploadSessionExpired so that the caller can tell a dead session from other failures, which pass
// through unchanged.
UploadStatus DriveClient::putChunk(const HttpRequest& request, int64_t attempts, std::stop_token stop) {
    HttpResponse response;
    try {
        response = transport_.run(request, false, attempts, stop);
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::notFound || (e.kind() == DriveError::Kind::http && e.status() == 410))
            throw DriveError(DriveError::Kind::uploadSessionExpired);
        throw;
    }
    // 308 means the session still waits for bytes. With no usable Range header nothing counts as
    // stored, so the result is 0.
    if (response.status == 308) return UploadStatus::incomplete(gdrive::rangeEnd(response.header("Range")).value_or(0));
    return UploadStatus::complete(DriveTransport::decode<DriveFile>(response.body));
}

UploadStatus DriveClient::uploadChunk(const std::string& session, const std::string& data, int64_t offset, int64_t total,
                                      std::stop_token stop) {
    // A single attempt, because the body source cannot rewind and the server may already hold part
    // of the chunk; queryUploadStatus tells where to continue.
    return putChunk(sessionRequest(session, data, offset, total), 1, stop);
}

UploadStatus DriveClient::queryUploadStatus(const std::string& session, int64_t total, std::stop_token stop) {
    // This carries no content and changes nothing on the server, so it may be repeated up to 8
    // times.
    return putChunk(sessionRequest(session, {}, 0, total), 8, stop);
}

// Opens a session and sends the whole content as one chunk without resuming. The view into content
// stays valid because putChunk returns only after the request has ended.
DriveFile DriveClient::upload(const std::string& content, const DriveMetadata& metadata, const std::string& mime,
                              const std::optional<std::string>& overwriting, std::stop_token stop) {
    const auto size = static_cast<int64_t>(content.size());
    std::string session = startResumableUpload(metadata, size, mime, overwriting, stop);
    UploadStatus status = putChunk(sessionRequest(session, content, 0, size), 1, stop);
    // An incomplete status after the only chunk means that the server did not take everything, so
    // it is an error here.
    if (!status.isComplete()) throw DriveError(DriveError::Kind::invalidResponse);
    return std::move(*status.file);
}

}  // namespace tarvel
