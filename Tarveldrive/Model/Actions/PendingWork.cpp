#include "Tarveldrive/Model/Actions/PendingWork.h"

#include "DriveVolume/DriveVolume.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tarvel::app {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

PendingWork PendingWork::of(const MetadataStore* store, const std::filesystem::path& scratchDir) {
    PendingWork work;
    if (store) {
        std::vector<Upload> pending = store->pendingUploads();
        work.uploads = std::count_if(pending.begin(), pending.end(), [](const Upload& u) { return !u.cancelRequested; });
    }
    work.edits = int64_t(DriveVolume::unsavedEdits(scratchDir).size());
    return work;
}

std::optional<Refusal> busyRefusal(const MetadataStore* store, const std::filesystem::path& scratchDir,
                                   const std::string& action, const std::string& closing) {
    PendingWork work;
    try {
        work = PendingWork::of(store, scratchDir);
    } catch (...) {
        return Refusal{"couldn't " + action + " right now", readable(std::current_exception())};
    }
    if (!work.any()) return std::nullopt;
    std::string first = work.uploads == 1 ? "a file is still uploading"
                        : work.uploads > 1 ? std::to_string(work.uploads) + " files are still uploading"
                        : work.edits == 1  ? "a file is still being saved"
                                           : std::to_string(work.edits) + " files are still being saved";
    std::string pronoun = work.uploads + work.edits == 1 ? "it" : "them";
    std::string message = first + ". let " + pronoun + " finish";
    if (work.uploads > 0)
        message += ", or cancel " + pronoun + " in tarvel drive (" + std::string(texts::paletteHotKey) + ")";
    message += ", then " + closing + ".";
    return Refusal{"can't " + action + " yet", message};
}

void checkSwitch(const Account& stored, const MetadataStore* store, const std::filesystem::path& scratchDir,
                 const std::string& email) {
    PendingWork work = PendingWork::of(store, scratchDir);
    std::string count, advice;
    if (work.uploads > 0) {
        count = std::to_string(work.uploads) + (work.uploads == 1 ? " file" : " files");
        advice = "let them finish (or cancel them in tarvel drive, " + std::string(texts::paletteHotKey) + "), then";
    } else if (work.edits > 0) {
        count = "some edits";
        advice = "let them finish saving, then";
    } else {
        return;
    }
    const std::string& old = stored.email;
    if (!old.empty() && lower(old) != lower(email))
        throw ReadableError("that's " + email + ", not " + old + ". " + count + " still waiting to upload to " +
                                 old + ". sign in as " + old + ", or " + advice + " sign out to switch accounts.");
    throw ReadableError("your tarvel drive folder in " + email + " is a new one. " + count +
                             " still waiting to upload to the old one. " + advice + " sign out to start fresh.");
}

}  // namespace tarvel::app
