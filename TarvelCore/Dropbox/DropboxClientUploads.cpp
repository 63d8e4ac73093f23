// Commit dictionaries, upload sessions, the one-request upload and the
// already-uploaded check.
#include "CloudAccess/Backoff.h"
#include "CloudAccess/DriveError.h"
#include "Dropbox/DropboxArgs.h"
#include "Dropbox/DropboxClient.h"
#include "Dropbox/DropboxNames.h"
#include "Platform/JsonInput.h"

namespace tarvel {

using dropbox::DropboxMeta;
using json = nlohmann::json;

namespace {

// The values are optional here, so a key mapped to null counts as not set, like a missing key.
bool isOne(const DriveMetadata& metadata, const char* key) {
    if (!metadata.appProperties) return false;
    auto it = metadata.appProperties->find(key);
    return it != metadata.appProperties->end() && it->second == std::optional<std::string>("1");
}

// Removes a private key of the commit, giving its text value.
std::optional<std::string> take(json& commit, const char* key) {
    // A value that is not text is removed too, but reported as absent.
    auto it = commit.find(key);
    if (it == commit.end()) return std::nullopt;
    std::optional<std::string> value;
    if (it->is_string()) value = it->get<std::string>();
    commit.erase(it);
    return value;
}

// Lets the 409 through so that sessionCall can read its body, where Dropbox puts the correct
// offset or the reason.
Backoff::Verdict conflictVerdict(int64_t status, std::string_view body) {
    if (status == 409) return Backoff::Verdict::ok();
    return Backoff::dropboxVerdict(status, body);
}

std::string sessionId(const std::string& answer) {
    return DriveTransport::decodeWith(answer, [](const json& j) { return dropbox::requiredText(j, "session_id"); });
}

// The offset is the number of bytes the session should already hold; Dropbox compares it with its
// own count.
json cursor(const std::string& session, int64_t offset) { return {{"session_id", session}, {"offset", offset}}; }

}  // namespace

// Builds the commit for a new file or a replacement. For a replacement it first checks that the
// file is still the one the caller's edit was based on, and adds private keys that must be taken
// out before the commit is sent.
json DropboxClient::commitInfo(const DriveMetadata& md, const std::optional<std::string>& overwriting,
                               std::stop_token stop) {
    if (!overwriting) {
        std::string stored = dropbox::storedName(md.name.value_or("untitled"), isOne(md, "tdLink"),
                                                 isOne(md, "tdEnc"));
        std::string parent = md.parents && !md.parents->empty() ? md.parents->front() : rootID(stop);
        // Mode "add" never overwrites a file that already has this name.
        return dropbox::commitArg(path(parent, stop) + "/" + stored, "add", md.modifiedTime);
    }
    DropboxMeta current = metadata(*overwriting, stop);
    const bool noBase = !md.baseVersion && !md.baseHash;
    json mode;
    // With a matching base version, or none given, the commit is tied to the current revision, so
    // Dropbox can notice a change made between this check and the commit. A different version
    // still passes when the content hash equals the base hash, since the content is what the
    // caller started from. Anything else is changedSinceBase.
    if (current.rev && (noBase || md.baseVersion == dropbox::revisionVersion(*current.rev))) {
        mode = dropbox::updateMode(*current.rev);
    } else if (!current.rev && noBase) {
        mode = "overwrite";
    } else if (current.content_hash && md.baseHash && *current.content_hash == *md.baseHash) {
        mode = current.rev ? dropbox::updateMode(*current.rev) : json("overwrite");
    } else {
        throw DriveError(DriveError::Kind::changedSinceBase);
    }
    json commit = dropbox::commitArg(current.path_lower.value_or(*overwriting), mode, md.modifiedTime);
    // Remembers the target by id, so that uploadChunk can find the file again if it moves while
    // the upload runs.
    commit["tdFileID"] = *overwriting;
    // Set only when the content becomes encrypted while the file still has a plain name; the file
    // must then be renamed before the commit.
    if (isOne(md, "tdEnc") && md.name && !current.name.ends_with(dropbox::encSuffix))
        commit["tdEncName"] = *md.name + std::string(dropbox::encSuffix);
    return commit;
}

// Gives the file its encrypted name before the new content is committed, and returns the commit
// with path and mode adjusted to match.
json DropboxClient::moveIntoPlace(const std::string& fileId, const std::string& encName, json commit,
                                  std::stop_token stop) {
    DropboxMeta current = metadata(fileId, stop);
    if (!current.path_lower) throw DriveError(DriveError::Kind::invalidResponse);
    // The name is already right, for instance because an earlier attempt got as far as the move,
    // so only the path and revision are refreshed.
    if (current.name.ends_with(dropbox::encSuffix)) {
        commit["path"] = *current.path_lower;
        if (current.rev) commit["mode"] = dropbox::updateMode(*current.rev);
        return commit;
    }
    // "/a/b.txt" gives the folder "/a", and "/b.txt" gives an empty one, so the target starts with
    // a single slash in both cases.
    size_t slash = current.path_lower->rfind('/');
    std::string target = (slash == std::string::npos ? std::string() : current.path_lower->substr(0, slash)) + "/" + encName;
    const json& mode = commit["mode"];
    // Only an update mode names a revision. The text mode "overwrite" never counts as updating
    // another one.
    const bool updatesOther = mode.is_object() && mode.value("update", std::string()) != current.rev.value_or("");
    if (updatesOther || !current.rev) {
        // The file moved on: the new content goes beside it rather than over it.
        commit["path"] = target;
        commit["mode"] = "add";
        return commit;
    }
    DropboxMeta moved = move(fileId, target, stop);
    // Path and revision come from the move's answer, because the commit has to match the file as
    // it stands after the move.
    commit["path"] = moved.path_lower.value_or(target);
    if (moved.rev) commit["mode"] = dropbox::updateMode(*moved.rev);
    return commit;
}

// Runs one session request and reads a 409 as an outcome. A correct offset becomes an incomplete
// status to resume from, a missing or closed session becomes uploadSessionExpired, and other
// conflicts are thrown.
UploadStatus DropboxClient::sessionCall(const std::string& endpoint, const json& arguments, std::string body,
                                        const std::function<UploadStatus(const std::string&)>& success,
                                        std::stop_token stop) {
    HttpResponse answer =
        transport_.run(transport_.contentRequest(endpoint, arguments, std::move(body)), stop, conflictVerdict, 1);
    if (answer.status != 409) return success(answer.body);
    auto doc = JsonInput::parseOrDiscarded(answer.body);
    // Tested before the summary text, so an answer that carries an offset resumes the session
    // instead of giving it up.
    if (auto offset = dropbox::byteCount(dropbox::deepValue("correct_offset", doc))) return UploadStatus::incomplete(*offset);
    std::string summary;
    if (doc.is_object())
        if (auto s = doc.find("error_summary"); s != doc.end() && s->is_string()) summary = s->get<std::string>();
    if (summary.find("not_found") != std::string::npos || summary.find("closed") != std::string::npos)
        throw DriveError(DriveError::Kind::uploadSessionExpired);
    Backoff::Verdict v = Backoff::dropboxVerdict(409, answer.body);
    if (v.error) throw *v.error;
    throw DriveError::http(409, summary, summary);
}

UploadStatus DropboxClient::finishedFile(const std::string& answer, std::stop_token stop) {
    DropboxMeta meta = DriveTransport::decode<DropboxMeta>(answer);
    return UploadStatus::complete(oneReferenced(file(meta, stop)));
}

// A session is opened now only for a replacement or for content larger than one chunk. A new file
// of exactly uploadChunkSize gets none, and uploadChunk starts it together with the data. The
// returned URL carries both session and commit, so the later calls need nothing else.
std::string DropboxClient::startResumableUpload(const DriveMetadata& md, int64_t size, const std::string&,
                                                const std::optional<std::string>& overwriting, std::stop_token stop) {
    json commit = commitInfo(md, overwriting, stop);
    std::string session;
    if (overwriting || size > uploadChunkSize)
        session = sessionId(transport_.content("files/upload_session/start", json{{"close", false}}, "", stop));
    return dropbox::sessionURL(session, commit);
}

// Middle chunks are appended. The last one either finishes the session directly or, for a new file
// sent whole, closes the session and goes through commitBatched.
UploadStatus DropboxClient::uploadChunk(const std::string& sessionURL, const std::string& data, int64_t offset,
                                        int64_t total, std::stop_token stop) {
    auto [session, commit] = dropbox::sessionParts(sessionURL);
    const int64_t end = offset + static_cast<int64_t>(data.size());
    if (session.empty()) {
        // A URL without a session takes the whole file in one call only.
        if (offset != 0 || static_cast<int64_t>(data.size()) < total)
            throw DriveError(DriveError::Kind::uploadSessionExpired);
    } else if (end < total) {
        // With offset 0, 4 bytes of data and a total of 10, end is 4, and the caller is told to
        // continue from there.
        return sessionCall("files/upload_session/append_v2", json{{"cursor", cursor(session, offset)}, {"close", false}},
                           data, [end](const std::string&) { return UploadStatus::incomplete(end); }, stop);
    }
    // Reports all bytes as received but the upload as incomplete, so the caller calls again with
    // empty data. That call skips this branch and reaches the finish below, and a failed move or
    // commit can be repeated without sending the bytes again.
    if (!data.empty() && commit.contains("tdEncName")) {
        // The bytes go first; the next call (no bytes) moves the file and commits.
        return sessionCall("files/upload_session/append_v2", json{{"cursor", cursor(session, offset)}, {"close", false}},
                           data, [end](const std::string&) { return UploadStatus::incomplete(end); }, stop);
    }
    std::optional<std::string> encName = take(commit, "tdEncName");
    const bool replaces = commit.contains("tdFileID");
    // The private keys must be gone before the commit is sent. Replacements always come this way,
    // and so does a last chunk after earlier ones; a new file in one piece goes on to
    // commitBatched.
    if (offset != 0 || replaces || encName) {
        std::optional<std::string> fileId = take(commit, "tdFileID");
        if (fileId && encName) {
            commit = moveIntoPlace(*fileId, *encName, std::move(commit), stop);
        } else if (fileId) {
            // Lands where the file is now, should it have moved since the upload began.
            try {
                // When the lookup fails with a DriveError, the path chosen at the start stays in
                // the commit.
                if (auto now = metadata(*fileId, stop).path_lower) commit["path"] = *now;
            } catch (const DriveError&) {
            }
        }
        return sessionCall("files/upload_session/finish", json{{"cursor", cursor(session, offset)}, {"commit", commit}},
                           data, [&](const std::string& answer) { return finishedFile(answer, stop); }, stop);
    }
    if (session.empty()) {
        session = sessionId(transport_.content("files/upload_session/start", json{{"close", true}}, data, stop));
    } else {
        // The session was opened earlier but holds nothing yet, so the whole content is appended
        // and the session closed in one request.
        UploadStatus closed =
            sessionCall("files/upload_session/append_v2", json{{"cursor", cursor(session, offset)}, {"close", true}}, data,
                        [total](const std::string&) { return UploadStatus::incomplete(total); }, stop);
        // Only a session holding exactly total bytes may be committed. Any other offset goes back
        // to the caller to resume from.
        if (closed.isComplete() || closed.nextOffset != total) return closed;
    }
    return commitBatched(json{{"cursor", cursor(session, total)}, {"commit", commit}}, total, stop);
}

// Appends nothing at offset 0. If the session holds bytes, Dropbox objects and names the correct
// offset, which sessionCall returns as the status; if the request succeeds, the session is still
// empty.
UploadStatus DropboxClient::queryUploadStatus(const std::string& sessionURL, int64_t, std::stop_token stop) {
    auto parts = dropbox::sessionParts(sessionURL);
    if (parts.sessionId.empty()) throw DriveError(DriveError::Kind::uploadSessionExpired);
    return sessionCall("files/upload_session/append_v2", json{{"cursor", cursor(parts.sessionId, 0)}, {"close", false}},
                       "", [](const std::string&) { return UploadStatus::incomplete(0); }, stop);
}

DriveFile DropboxClient::upload(const std::string& content, const DriveMetadata& md, const std::string&,
                                const std::optional<std::string>& overwriting, std::stop_token stop) {
    json commit = commitInfo(md, overwriting, stop);
    // Dropbox refuses unknown fields, and ciphertext must not land under a plain name:
    // the private keys are applied here as the session commit applies them.
    std::optional<std::string> encName = take(commit, "tdEncName");
    std::optional<std::string> fileId = take(commit, "tdFileID");
    // The move comes before the content is sent, so the upload request already names the encrypted
    // path.
    if (fileId && encName) commit = moveIntoPlace(*fileId, *encName, std::move(commit), stop);
    DropboxMeta meta = DriveTransport::decode<DropboxMeta>(transport_.content("files/upload", commit, content, stop));
    return oneReferenced(file(meta, stop));
}

// Looks for the content at the place the upload would go to: by id for a replacement, by the path
// commitInfo would choose for a new file. A missing file gives nullopt, while other errors are
// passed on.
std::optional<DriveFile> DropboxClient::alreadyUploaded(const DriveMetadata& md,
                                                        const std::optional<std::string>& overwriting, int64_t total,
                                                        const ByteReader& bytes, std::stop_token stop) {
    std::optional<DropboxMeta> entry;
    try {
        if (overwriting) {
            entry = metadata(*overwriting, stop);
        } else {
            json commit = commitInfo(md, std::nullopt, stop);
            auto p = commit.find("path");
            if (p == commit.end() || !p->is_string()) return std::nullopt;
            entry = lookup(p->get<std::string>(), stop);
        }
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::notFound) return std::nullopt;
        throw;
    }
    return holding(entry, total, bytes, stop);
}

// Finds a finished upload from its session URL alone, for a new file whose commit may have gone
// through without the caller learning of it.
std::optional<DriveFile> DropboxClient::committedUpload(const std::string& sessionURL, int64_t total,
                                                        const ByteReader& bytes, std::stop_token stop) {
    json commit;
    try {
        commit = dropbox::sessionParts(sessionURL).commit;
    } catch (...) {
        return std::nullopt;  // not a URL this client wrote: nothing to find
    }
    // A replacement commits onto its file, which alreadyUploaded checks by id.
    if (commit.contains("tdFileID")) return std::nullopt;
    auto p = commit.find("path");
    if (p == commit.end() || !p->is_string()) return std::nullopt;
    std::optional<DropboxMeta> entry;
    try {
        entry = lookup(p->get<std::string>(), stop);
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::notFound) return std::nullopt;
        throw;
    }
    return holding(entry, total, bytes, stop);
}

std::optional<DriveFile> DropboxClient::holding(const std::optional<DropboxMeta>& entry, int64_t total,
                                                const ByteReader& bytes, std::stop_token stop) {
    // The cheap tests come first, because the hash has to read all the content. An entry without a
    // size never equals total and is refused as well.
    if (!entry || entry->isFolderTag() || entry->size != total || !entry->content_hash) return std::nullopt;
    // The hash covers every byte, so an edit anywhere in a file of the same size is
    // never taken for the stored content.
    if (dropbox::contentHash(total, bytes) != *entry->content_hash) return std::nullopt;
    return oneReferenced(file(*entry, stop));
}

}  // namespace tarvel
