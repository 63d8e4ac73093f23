// A backend that hands every call of the contract to another one unchanged, for
// tests and benchmarks that change one behaviour of a real backend by overriding
// just that member.
//
// Thread-safety: as the inner backend's; this class keeps no state of its own.
#pragma once

#include "CloudAccess/CloudDrive.h"

namespace tarvel::testing {

// Each member makes one call on d_ and returns its result, and an exception from the inner backend
// passes through untouched. Overrides in a subclass are seen only by callers that hold the
// subclass object. When the inner backend calls one of its own members, it reaches its own version
// and not the override.
class ForwardingDrive : public CloudDrive {
public:
    // REQUIRES: `inner` outlives this object.
    explicit ForwardingDrive(CloudDrive& inner) : d_(inner) {}

    // Each overload forwards to the same overload of the inner backend. With a MemoryDrive inside,
    // this call reaches the bool overload within that drive, so a subclass that overrides only the
    // bool form does not see it. Override both to change every way of asking for the root.
    DriveFile findOrCreateRoot(std::stop_token s) override { return d_.findOrCreateRoot(s); }
    DriveFile findOrCreateRoot(bool owned, std::stop_token s) override { return d_.findOrCreateRoot(owned, s); }
    DriveFile findOrCreateTrash(const std::string& r, std::stop_token s) override { return d_.findOrCreateTrash(r, s); }
    std::optional<DriveFile> findMeta(const std::string& r, std::stop_token s) override { return d_.findMeta(r, s); }
    // Reading has three separate entries: readRange(), streamRange() and download(). Overriding
    // one leaves the other two with the inner backend's behaviour.
    std::string readRange(const std::string& id, ByteRange r, std::stop_token s) override {
        return d_.readRange(id, r, s);
    }
    DriveFile upload(const std::string& c, const DriveMetadata& m, const std::string& mime,
                     const std::optional<std::string>& o, std::stop_token s) override {
        return d_.upload(c, m, mime, o, s);
    }
    FileList list(const std::string& p, const std::optional<std::string>& t, std::stop_token s) override {
        return d_.list(p, t, s);
    }
    void remove(const std::string& id, std::stop_token s) override { d_.remove(id, s); }
    void trash(const std::string& id, std::stop_token s) override { d_.trash(id, s); }
    DriveFile get(const std::string& id, std::stop_token s) override { return d_.get(id, s); }
    DriveFile createFolder(const std::string& n, const std::optional<std::string>& p,
                           const std::optional<std::map<std::string, std::string>>& a, std::stop_token s) override {
        return d_.createFolder(n, p, a, s);
    }
    // Separate from the overload without an id. A subclass that declares just one of them also
    // hides the other from calls made through the subclass type, though calls through CloudDrive
    // still find both.
    DriveFile createFolder(const std::string& n, const std::optional<std::string>& p,
                           const std::optional<std::map<std::string, std::string>>& a,
                           const std::optional<std::string>& id, std::stop_token s) override {
        return d_.createFolder(n, p, a, id, s);
    }
    std::vector<std::string> generateIds(int count, std::stop_token s) override { return d_.generateIds(count, s); }
    // The whole batch goes to the inner backend in one call, so an override of createFolder() here
    // is not consulted for its entries.
    std::map<std::string, FolderResult> createFolders(const std::vector<FolderEntry>& e, std::stop_token s) override {
        return d_.createFolders(e, s);
    }
    DriveFile update(const std::string& id, const std::optional<std::string>& name, const std::vector<std::string>& add,
                     const std::vector<std::string>& rm,
                     const std::optional<std::map<std::string, std::optional<std::string>>>& props,
                     std::stop_token s) override {
        return d_.update(id, name, add, rm, props, s);
    }
    std::string startPageToken(std::stop_token s) override { return d_.startPageToken(s); }
    ChangePage changes(const std::string& t, std::stop_token s) override { return d_.changes(t, s); }
    DriveAbout about(std::stop_token s) override { return d_.about(s); }
    void download(const std::string& id, const std::filesystem::path& to, std::stop_token s) override {
        d_.download(id, to, s);
    }
    // The session string comes from the inner backend and is returned as it is, so the later
    // chunk, status and discard calls can hand it back to the same backend.
    std::string startResumableUpload(const DriveMetadata& m, int64_t size, const std::string& mime,
                                     const std::optional<std::string>& o, std::stop_token s) override {
        return d_.startResumableUpload(m, size, mime, o, s);
    }
    UploadStatus uploadChunk(const std::string& session, const std::string& data, int64_t offset, int64_t total,
                             std::stop_token s) override {
        return d_.uploadChunk(session, data, offset, total, s);
    }
    UploadStatus queryUploadStatus(const std::string& session, int64_t total, std::stop_token s) override {
        return d_.queryUploadStatus(session, total, s);
    }
    std::optional<DriveFile> alreadyUploaded(const DriveMetadata& m, const std::optional<std::string>& o, int64_t total,
                                             const ByteReader& bytes, std::stop_token s) override {
        return d_.alreadyUploaded(m, o, total, bytes, s);
    }
    std::optional<DriveFile> committedUpload(const std::string& session, int64_t total, const ByteReader& bytes,
                                             std::stop_token s) override {
        return d_.committedUpload(session, total, bytes, s);
    }
    // The delta is passed on at once and no count is kept here, so an override that swallows a
    // call changes what the inner backend is told.
    void expectCommits(int delta) override { d_.expectCommits(delta); }
    void streamRange(const std::string& id, ByteRange r, const ByteSink& sink, std::stop_token s) override {
        d_.streamRange(id, r, sink, s);
    }
    // This describes the inner backend's content. A subclass that alters the bytes it returns from
    // reads still offers the inner hash unless it overrides this too.
    std::optional<ContentHash> contentHash() const override { return d_.contentHash(); }
    void warmContentConnection(std::stop_token s) override { d_.warmContentConnection(s); }
    void discard(const std::string& session, std::stop_token s) override { d_.discard(session, s); }
    DriveFile createLink(const std::string& name, const std::string& parent, const std::string& content,
                         const std::optional<std::string>& target, const std::map<std::string, std::string>& props,
                         std::stop_token s) override {
        return d_.createLink(name, parent, content, target, props, s);
    }
    std::optional<DriveFile> setModified(const std::string& id, SystemTime to, std::stop_token s) override {
        return d_.setModified(id, to, s);
    }
    // These two answers also come from the inner backend: overriding remove() does not change what
    // deletesForReal() reports.
    bool pathAddressed() const override { return d_.pathAddressed(); }
    bool deletesForReal() const override { return d_.deletesForReal(); }

protected:
    // Protected so that an override can adjust arguments or results and still call the inner
    // backend. The reference owns nothing and cannot be pointed at another backend later.
    CloudDrive& d_;
};

}  // namespace tarvel::testing
