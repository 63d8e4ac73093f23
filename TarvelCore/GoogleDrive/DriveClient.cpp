/*
 * Carries out listing, folder creation, metadata changes, trashing and deletion as Drive REST
 * requests. Reads go through getJSON; changes are formed against the REST base, run with up to 8
 * attempts and, where the caller needs the record, decoded from the answer. The wide flag given at
 * construction decides which fields list, get and setModified ask for. Errors from the transport
 * pass through unchanged, except that trash translates one refusal and remove swallows one
 * failure.
 */
#include "GoogleDrive/DriveClient.h"

#include "CloudAccess/Backoff.h"
#include "CloudAccess/DriveError.h"
#include "GoogleDrive/DriveBodies.h"
#include "CloudAccess/ServiceURLs.h"

#include <cerrno>
#include <system_error>

namespace tarvel {

namespace {

// Joins ids in the form the parent parameters take: a and b become "a,b". An empty list gives an
// empty text, which is why update passes none for it.
std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) {
        if (!text.empty()) text += ',';
        text += id;
    }
    return text;
}

}  // namespace

DriveClient::DriveClient(HttpSession& session, HTTPRetry::TokenFunction token, bool wide)
    : DriveClient(session, std::move(token), wide, Options()) {}

// The session is handed on by address and stays the caller's, so it has to outlive the client.
DriveClient::DriveClient(HttpSession& session, HTTPRetry::TokenFunction token, bool wide, Options options)
    : wide_(wide),
      transport_(DriveTransport::Options{&session, std::move(token),
                                         options.apiHost.empty() ? ServiceURLs::googleAPI() : options.apiHost,
                                         options.clock}) {}

// For the next page, call again with the same parent and the token from the last answer; the first
// call passes none. The query is built anew each time, so its filter and page size stay the same
// for the whole listing.
FileList DriveClient::list(const std::string& parent, const std::optional<std::string>& pageToken, std::stop_token stop) {
    DriveQuery query{
        {"q", "'" + parent + "' in parents and trashed=false"},
        {"pageSize", "1000"},
        {"fields", "nextPageToken,files(" + std::string(fields()) + ")"},
        {"pageToken", pageToken},
    };
    return transport_.getJSON<FileList>("files", query, stop);
}

DriveFile DriveClient::get(const std::string& id, std::stop_token stop) {
    return transport_.getJSON<DriveFile>("files/" + id, {{"fields", std::string(fields())}}, stop);
}

DriveFile DriveClient::createFolder(const std::string& name, const std::optional<std::string>& parent,
                                    const std::optional<std::map<std::string, std::string>>& appProperties,
                                    std::stop_token stop) {
    return createFolder(name, parent, appProperties, std::nullopt, stop);
}

// Both public forms end here; the shorter one passes no id and so leaves the choice to the server.
// A reserved id lets a caller know the folder's id before the answer arrives.
DriveFile DriveClient::createFolder(const std::string& name, const std::optional<std::string>& parent,
                                    const std::optional<std::map<std::string, std::string>>& appProperties,
                                    const std::optional<std::string>& id, std::stop_token stop) {
    DriveMetadata body;
    body.name = name;
    body.mimeType = std::string(DriveFile::folderMimeType);
    if (parent) body.parents = std::vector<std::string>{*parent};
    if (appProperties) {
        std::map<std::string, std::optional<std::string>> props;
        // The metadata body uses optional values because update can remove a property with none. A
        // new folder has nothing to remove, so every value here is set.
        for (const auto& [key, value] : *appProperties) props[key] = value;
        body.appProperties = std::move(props);
    }
    body.id = id;
    // Asks for fileFields even on a wide client, as update does, so isAppAuthorized is not among
    // the fields requested for the returned record.
    auto request = DriveTransport::form(transport_.restBase(), "files", {{"fields", std::string(fileFields)}}, "POST",
                                        body.toJSON());
    DriveFile folder = DriveTransport::decode<DriveFile>(transport_.run(request, true, 8, stop).body);
    // Set on this side and not read from the answer: a folder that was just created has no
    // children, so callers need not list it to learn that.
    folder.madeEmpty = true;
    return folder;
}

std::vector<std::string> DriveClient::generateIds(int count, std::stop_token stop) {
    DriveQuery query{{"count", std::to_string(count)}, {"space", "drive"}, {"type", "files"}};
    return transport_.getJSON<gdrive::Ids>("files/generateIds", query, stop).ids;
}

std::optional<DriveFile> DriveClient::setModified(const std::string& id, SystemTime time, std::stop_token stop) {
    DriveMetadata body;
    body.modifiedTime = DriveMetadata::formatTime(time);
    auto request = DriveTransport::form(transport_.restBase(), "files/" + id, {{"fields", std::string(fields())}},
                                        "PATCH", body.toJSON());
    // The body is decoded by hand because a JSON null is a valid answer here and becomes none;
    // DriveFile::fromJSON sees only answers that are not null.
    return DriveTransport::decodeWith(transport_.run(request, true, 8, stop).body,
                                      [](const nlohmann::json& json) -> std::optional<DriveFile> {
                                          if (json.is_null()) return std::nullopt;
                                          return DriveFile::fromJSON(json);
                                      });
}

DriveFile DriveClient::update(const std::string& id, const std::optional<std::string>& name,
                              const std::vector<std::string>& addParents, const std::vector<std::string>& removeParents,
                              const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                              std::stop_token stop) {
    // Parents travel in the query while name and properties travel in the body, so a move with a
    // rename is one request and cannot stop half done between two.
    DriveQuery query{
        {"fields", std::string(fileFields)},
        {"addParents", addParents.empty() ? std::nullopt : std::optional(joined(addParents))},
        {"removeParents", removeParents.empty() ? std::nullopt : std::optional(joined(removeParents))},
    };
    DriveMetadata body;
    body.name = name;
    body.appProperties = appProperties;
    auto request = DriveTransport::form(transport_.restBase(), "files/" + id, query, "PATCH", body.toJSON());
    return DriveTransport::decode<DriveFile>(transport_.run(request, true, 8, stop).body);
}

void DriveClient::trash(const std::string& id, std::stop_token stop) {
    // Only the id is asked for, since the answer is not used; success is simply that no error was
    // thrown.
    auto request = DriveTransport::form(transport_.restBase(), "files/" + id, {{"fields", "id"}}, "PATCH",
                                        gdrive::TrashBody{}.toJSON());
    try {
        transport_.run(request, true, 8, stop);
    } catch (const DriveError& e) {
        // Drive uses 403 both for missing rights and for rate limits, and the reason tells them
        // apart. Only a reason that is not retryable becomes EACCES; a rate limit that outlasts
        // the attempts stays a DriveError, so callers can still see it as temporary.
        if (e.kind() == DriveError::Kind::http && e.status() == 403 && !Backoff::isRetryable(403, e.reason()))
            throw std::system_error(EACCES, std::generic_category(), "the cloud refused to trash the item");
        throw;
    }
}

void DriveClient::remove(const std::string& id, std::stop_token stop) {
    auto request = DriveTransport::form(transport_.restBase(), "files/" + id, {}, "DELETE");
    try {
        transport_.run(request, true, 8, stop);
    } catch (const DriveError& e) {
        // Makes the deletion repeatable: if the first attempt deleted the object but its answer
        // was lost, the retry finds nothing and still counts as done. Every other failure is
        // passed on.
        if (e.kind() != DriveError::Kind::notFound) throw;
    }
}

}  // namespace tarvel
