// One scratch copy: a local data file holding the whole content of a file being
// written, kept in the cloud's scratch folder until its upload has landed, and the
// JSON sidecar ("<data file>.json") that describes it.
//
// Sidecar form: one JSON object with the keys "parent", "name", "target", "base",
// "baseHash", "dirty", "upload", "staging", "rewritten", "root", "mode",
// "quarantine", "xattrs" (name -> standard base64), "unlinked", "linkTarget" and
// "accessed" (nanoseconds since 1970), "closed" and "synced" (each only when true), in
// that order;
// "staging" holds `queuedStage` when `staging` is unset;
// absent optional fields are left out, never written as null. "parent", "name" and "dirty" are required; a value of
// the wrong JSON type rejects the whole sidecar; unknown keys are ignored. The data
// file's path is never stored.
// A plain value; safe to copy between threads.
#pragma once

#include "Platform/Clock.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

struct Scratch {
    std::filesystem::path url = "/";  // the data file
    std::string parent;               // key of the containing folder
    std::string name;                 // cloud-side name, plain text
    std::optional<std::string> target;
    std::optional<int64_t> base;
    std::optional<std::string> baseHash;
    bool dirty = false;
    std::optional<std::string> upload;
    std::optional<std::string> staging;
    bool rewritten = false;
    std::optional<std::string> root;
    std::optional<int64_t> mode;
    std::optional<std::string> quarantine;
    std::map<std::string, std::string> xattrs;
    bool unlinked = false;
    std::optional<std::string> linkTarget;
    std::optional<SystemTime> accessed;
    // The writer's close returned and nothing was written since, but the copy is not
    // staged yet (a background close): a crash leaves the file as it was closed.
    bool closed = false;
    // The writer's fsync returned and nothing was written since, but the copy is not
    // staged: a crash leaves the file as its writer last made it durable. Set only on a
    // new file's dirty copy that no upload was staged from yet.
    bool synced = false;
    // The id a queued background close stages under, chosen when it queued; set only
    // while `closed`. The sidecar carries it as "staging" (when none is set), so a crash
    // restages under it or adopts its row, and the closer need not save again first.
    std::optional<std::string> queuedStage;

    // Set only on a data file found without a readable sidecar; never stored.
    bool orphan = false;

    static constexpr std::string_view sidecarExtension = ".json";

    // The sidecar's JSON text.
    std::string sidecarJSON() const;
    // The record a sidecar holds (its url "/"), or none when the text is not a valid
    // sidecar. Never throws.
    static std::optional<Scratch> fromSidecar(std::string_view json);
    // The sidecar's path: the data file's with ".json" appended.
    std::filesystem::path sidecarURL() const;
    // The file the sidecar's rewrites go through (FileOps::rewriteWithSpare): the
    // sidecar's path with ".spare" appended. It never holds anything a restart needs.
    std::filesystem::path spareURL() const;
    static constexpr std::string_view spareExtension = ".spare";

    friend bool operator==(const Scratch&, const Scratch&) = default;
};

// Deletes one file and never fails (a missing file is fine).
void removeFileQuietly(const std::filesystem::path& path);
// Deletes a copy's sidecar and its spare, as removeFileQuietly.
void removeSidecarQuietly(const Scratch& copy);

}  // namespace tarvel
