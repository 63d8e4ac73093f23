/*
 * Turns the state of uploads, clouds and items into the fixed words, symbols and question cards
 * that a view shows. Callers pass the model and, where it matters, whether the drive is mounted;
 * nothing is cached here, so each call reads the model afresh. Rows and cards share the same
 * percent and fraction helpers, which keeps their figures in step. Where several conditions hold
 * at once, the order of the checks decides which one is told, so moving a branch changes what
 * people read.
 */
#include "Tarveldrive/Model/Palette/PaletteTexts.h"

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Texts/ByteCount.h"
#include "Tarveldrive/Model/Texts/TimeLeftText.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <string_view>

namespace tarvel::app::palette {


// Signed addition overflows only when both operands have the same sign, so the sign of b alone
// tells which limit to return: the maximum plus 1 stays at the maximum, the minimum plus -1 at the
// minimum.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

int uploadPercent(int64_t offset, int64_t size) {
    if (size <= 0) return 0;
    // The ratio first, then the hundredfold: 29 of 100 gives 28, as people have seen it.
    double ratio = std::min(double(offset) / double(size), 1.0);
    // A negative offset would otherwise give a negative percent; the upper end is already held by
    // the min above, so 150 of 100 reads as 100.
    if (ratio < 0) ratio = 0;
    return int(ratio * 100.0);
}

// Unlike uploadPercent this isn't truncated: 1 of 3 gives about 0.333 here and 33 there.
double uploadFraction(int64_t offset, int64_t size) {
    if (size <= 0) return 0;
    return std::clamp(double(offset) / double(size), 0.0, 1.0);
}

// With no cloud connected an unmounted drive is the normal state, so the answer is false then.
bool driveOff(const AppModel& model, bool mounted) { return !mounted && !model.connectedClouds().empty(); }

// A cancel shows up either as a flag on the upload itself or as its id in the model's set;
// checking both catches one that has reached only one of them.
bool beingCancelled(const AppModel& model, const Upload& upload) {
    return upload.cancelRequested || model.cancelling->contains(upload.id);
}

std::vector<Upload> pendingUploads(const AppModel& model) { return model.unfinishedUploads(); }

std::string uploadStatusText(const Upload& upload, const AppModel& model, bool mounted) {
    // Tested before the drive, so a finished upload still reads as done while the drive is off.
    if (upload.state == UploadState::done) return "done";
    // This goes ahead of the switch: while the drive is off, a queued or failed upload also reads
    // as paused, and its own reason isn't told.
    if (driveOff(model, mounted)) {
        if (beingCancelled(model, upload)) return "cancelled · dropped when the drive is on again";
        return "paused at " + std::to_string(uploadPercent(upload.offset, upload.size)) + "% · the drive isn't mounted";
    }
    switch (upload.state) {
    case UploadState::queued:
        return "waiting · " + byteCountText(upload.size);
    case UploadState::uploading: {
        std::string text =
            std::to_string(uploadPercent(upload.offset, upload.size)) + "% of " + byteCountText(upload.size);
        auto rate = model.rates->find(upload.id);
        // The rate is the divisor below, so a missing, zero or tiny one leaves out both the speed
        // and the time left.
        if (rate != model.rates->end() && rate->second > 1) {
            text += kSeparator + byteRateText(rate->second);
            // With 1000 to send, 400 sent and a rate of 200, this passes (1000 - 400) / 200 = 3.
            // An empty text back means no time is shown.
            std::string left = timeLeftText((double(upload.size) - double(upload.offset)) / rate->second);
            if (!left.empty()) text += kSeparator + left + " left";
        }
        return text;
    }
    case UploadState::committing:
        return "finishing";
    case UploadState::failed:
        // A planned retry hides the last error; the error is told only when no retry is set.
        if (upload.retryAt) return "retrying soon";
        return upload.lastError ? "failed" + std::string(kSeparator) + *upload.lastError : "failed";
    case UploadState::paused:
        if (!upload.pausedReason) return "paused";
        switch (*upload.pausedReason) {
        case PauseReason::quota: return "paused · storage full";
        case PauseReason::dailyCap: return "paused · daily upload limit, resumes later";
        case PauseReason::metered: return "paused · metered network";
        case PauseReason::offline: return "paused · offline";
        case PauseReason::user: return "paused";
        }
        // Reached only if the reason holds a value outside the cases above.
        return "paused";
    case UploadState::done:
        break;
    }
    return "done";
}

std::optional<std::string> spaceUsedText(const Cloud& cloud) {
    const auto& about = cloud.about.get();
    // No figures give no line at all, rather than a made-up zero.
    if (!about) return std::nullopt;
    if (!about->limit) {
        // Without a limit, sftp shows nothing, while the other providers still show their usage
        // alone.
        if (cloud.id().provider == CloudProvider::sftp) return std::nullopt;
        return byteCountText(about->usage) + " used";
    }
    return byteCountText(about->usage) + " of " + byteCountText(*about->limit) + " used";
}

// Only the part after the last dot counts, in any case: "a.tar.GZ" is looked up as "gz" and gets
// the archive symbol. Names with no dot, or with nothing after it, get the plain document.
std::string kindIcon(const Item& item) {
    if (item.isFolder) return "folder.fill";
    auto dot = item.name.rfind('.');
    if (dot == std::string::npos || dot + 1 == item.name.size()) return "doc.fill";
    std::string ext = item.name.substr(dot + 1);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes outside ASCII can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    struct Kind {
        std::string_view symbol;
        // Shorter lists leave empty views at the end, which the search skips. The photo list fills
        // all 16 places, so one more extension there needs a larger size here.
        std::array<std::string_view, 16> extensions;
    };
    static constexpr std::array<Kind, 5> kinds{{
        {"film.fill", {"mov", "mp4", "m4v", "avi", "mkv", "webm", "mpg", "mpeg", "wmv", "flv", "3gp", "ogv"}},
        {"photo.fill",
         {"jpg", "jpeg", "png", "gif", "heic", "heif", "tif", "tiff", "bmp", "webp", "svg", "ico", "psd", "raw", "cr2",
          "nef"}},
        {"waveform", {"mp3", "m4a", "aac", "wav", "flac", "ogg", "oga", "opus", "aif", "aiff", "wma", "mid", "midi"}},
        {"archivebox.fill", {"zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "rar", "zst", "lz", "lzma", "cpio"}},
        {"doc.richtext.fill", {"pdf"}},
    }};
    for (const auto& kind : kinds)
        for (auto e : kind.extensions)
            if (!e.empty() && e == ext) return std::string(kind.symbol);
    return "doc.fill";
}

namespace {

// "<word>" alone, or "<word> · <name>" when two or more clouds are connected and
// exactly one of them is affected.
std::string namedWhenAlone(const std::string& word, const std::vector<const Cloud*>& affected, size_t connected) {
    // With a single cloud connected its name would add nothing, and with several affected one name
    // would mislead.
    if (connected >= 2 && affected.size() == 1) return word + kSeparator + affected.front()->name.get();
    return word;
}

}  // namespace

// Returns at the first condition that holds, from problems with the clouds down to "synced". The
// flag beside the text isn't simply "all is synced": being offline, paused or still uploading also
// counts as ok.
FooterStatus footerStatus(const AppModel& model, bool mounted) {
    // Held for the whole function because the two lists below keep raw pointers to its clouds.
    auto connected = model.connectedClouds();
    std::vector<const Cloud*> signedOut;
    std::vector<const Cloud*> full;
    for (auto& c : connected) {
        // One cloud can land in both lists; signed out is then told, being tested first.
        if (c->signedOut.get()) signedOut.push_back(c.get());
        if (c->storageFull()) full.push_back(c.get());
    }
    // A changed key or a damaged store says so, not "signed out".
    if (std::string detail = model.badgeDetail(); !detail.empty()) return {detail, false};
    if (!signedOut.empty()) return {namedWhenAlone("signed out", signedOut, connected.size()), false};
    if (!full.empty()) return {namedWhenAlone("storage full", full, connected.size()), false};
    if (model.offline.get()) return {"offline", true};
    if (model.syncPaused()) return {"paused", true};
    auto inFlight = int64_t(model.allUploads().size());
    auto unsaved = int64_t(model.unsavedEditNames->size());
    if (!connected.empty() && !mounted) {
        // Uploads and unsaved edits are counted together: 2 uploads and 1 edit read as "3
        // waiting".
        int64_t waiting = inFlight + unsaved;
        if (waiting == 0) return {"drive not mounted", false};
        return {"drive not mounted · " + std::to_string(waiting) + " waiting", false};
    }
    auto active = int64_t(model.activeUploads().size());
    if (active > 0) {
        std::string line = "uploading " + std::to_string(active);
        std::string left = timeLeftText(model.timeLeft());
        if (!left.empty()) line += kSeparator + left + " left";
        return {line, true};
    }
    // Reached only when no upload is active, so these are uploads that exist but aren't moving.
    if (inFlight > 0) return {std::to_string(inFlight) + " waiting to upload", true};
    // A full disk is reported only while an edit is waiting to be saved; otherwise it doesn't
    // affect the footer.
    if (unsaved > 0 && model.macDiskFull.get()) return {"can't save: " + std::string(texts::thisComputer) + "'s disk is full", false};
    if (unsaved > 0) return {std::to_string(unsaved) + " still being saved", true};
    // The name decides whether there is a line; the total only fills in the count and picks
    // singular or plural.
    auto [waitingTotal, waitingName] = model.waitingChanges(model.changesWaiting.get());
    if (waitingName)
        return {std::to_string(waitingTotal) + (waitingTotal == 1 ? " change" : " changes") + " waiting for " +
                    *waitingName,
                true};
    auto [refusedTotal, refusedName] = model.waitingChanges(model.changesRefused.get());
    if (refusedName)
        return {std::to_string(refusedTotal) + (refusedTotal == 1 ? " change " : " changes ") + *refusedName +
                    " didn't take",
                true};
    return {"synced", true};
}

namespace {

// Returns a reference into one of its arguments, so both must outlive the result. An upload no
// longer in the list falls back to the copy taken when the question was asked.
const Upload& liveUpload(const Upload& asked, const std::vector<Upload>& all) {
    for (const auto& u : all)
        if (u.id == asked.id) return u;
    return asked;
}

std::string uploadedDetail(const Upload& u) {
    return std::to_string(uploadPercent(u.offset, u.size)) + "% of " + byteCountText(u.size) + " uploaded";
}

}  // namespace

QuestionCard cancelQuestion(const Upload& asked, const AppModel& model) {
    // Kept in a local because `live` may refer into it until the card is built.
    auto all = model.allUploads();
    const Upload& live = liveUpload(asked, all);
    // A target id marks an edit of a file the cloud already holds, which changes the wording from
    // cancelling an upload to discarding changes.
    bool edit = asked.targetDriveId.has_value();
    QuestionCard card;
    card.lead = edit ? "discard these " : "cancel this ";
    card.emphasis = edit ? "changes" : "upload";
    card.icon = edit ? "pencil" : "arrow.up";
    card.name = live.name;
    card.detail = uploadedDetail(live);
    card.progress = uploadFraction(live.offset, live.size);
    card.note = edit ? "your changes to this file won't be uploaded. your cloud keeps the version it has now."
                     : "it won't be added to your drive, and it's removed from tarvel drive. if you moved it here or "
                       "saved it here, there's no other copy.";
    card.secondaryTitle = "keep uploading";
    card.secondaryKeys = "esc";
    // Here the primary button carries out the cancel and the secondary one backs out; quitQuestion
    // has them the other way round.
    card.primaryTitle = edit ? "discard changes" : "cancel upload";
    return card;
}

std::optional<QuestionCard> quitQuestion(const AppModel& model) {
    const auto& unsaved = model.unsavedEditNames.get();
    auto pending = pendingUploads(model);
    QuestionCard card;
    card.lead = "quit while ";
    // The secondary button is the one that quits, and the primary one stays in the app, so buttons
    // can't be wired by position alone across both cards.
    card.secondaryTitle = "quit anyway";
    card.secondaryKeys = std::string(texts::quitShortcut);
    // Unsaved edits come first because quitting can lose them, while uploads resume. The count
    // covers both kinds: 2 edits and 3 uploads name one edit and add "4 more".
    if (!unsaved.empty()) {
        size_t total = unsaved.size() + pending.size();
        card.emphasis = "saving";
        card.icon = "pencil";
        card.name = unsaved.front();
        card.detail = "still being saved";
        if (total > 1) card.detail += kSeparator + std::to_string(total - 1) + " more";
        card.note = "it's still being written to your drive. quitting now can lose its latest changes.";
        card.primaryTitle = "keep saving";
        return card;
    }
    if (pending.empty()) return std::nullopt;
    const Upload& first = pending.front();
    card.emphasis = "uploading";
    card.icon = "arrow.up";
    card.name = first.name;
    card.detail = uploadedDetail(first);
    if (pending.size() > 1) card.detail += kSeparator + std::to_string(pending.size() - 1) + " more";
    // Only the upload form of the card sets progress; the saving form leaves it empty.
    card.progress = uploadFraction(first.offset, first.size);
    card.note = pending.size() == 1 ? "it stops now and carries on next time you open tarvel drive. nothing is lost."
                                    : "they stop now and carry on next time you open tarvel drive. nothing is lost.";
    card.primaryTitle = "keep uploading";
    return card;
}

std::string cancelAnnouncement(const Upload& asked) {
    if (asked.targetDriveId) return "discard your changes to " + asked.name + "?";
    return "cancel uploading " + asked.name + "?";
}

// Pending uploads aren't checked, so the second text is true only while quitQuestion gives a card
// for uploads.
std::string quitAnnouncement(const AppModel& model) {
    if (!model.unsavedEditNames->empty()) return "quit tarvel drive while a file is being saved?";
    return "quit tarvel drive while files are uploading?";
}

}  // namespace tarvel::app::palette
