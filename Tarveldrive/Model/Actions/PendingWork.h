// The work of one cloud that has not reached it yet, and the refusals built from it:
// uploads not yet done (those the user asked to cancel don't count) and edits still
// being saved into the drive (files in the cloud's scratch folder). Signing out and
// switching the cloud to another account both wait for it, since the cloud's local
// folders are deleted afterwards.
// Pure functions over the store and the folder; safe from any thread (they block on
// the database and the disk).
#pragma once

#include "Store/MetadataStore.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvel::app {

struct PendingWork {
    int64_t uploads = 0;
    int64_t edits = 0;
    bool any() const { return uploads > 0 || edits > 0; }

    // Counts the cloud's pending work; without a store only the edits. Throws the
    // store's read errors.
    static PendingWork of(const MetadataStore* store, const std::filesystem::path& scratchDir);
};

struct Refusal {
    std::string title;
    std::string message;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// Why `action` ("sign out of <name>") cannot happen now, with `closing` the verb the
// message ends on ("sign out"); none when nothing is pending. A read error of the
// store is a refusal too ("couldn't <action> right now").
std::optional<Refusal> busyRefusal(const MetadataStore* store, const std::filesystem::path& scratchDir,
                                   const std::string& action, const std::string& closing);

// The check before a cloud's stored account gives way to another one (`stored` is
// the row being replaced, `email` the account just signed in). Throws
// ReadableError with the explanation while work is pending, and the store's
// read errors; returns when the switch may go ahead.
void checkSwitch(const Account& stored, const MetadataStore* store, const std::filesystem::path& scratchDir,
                 const std::string& email);

}  // namespace tarvel::app
