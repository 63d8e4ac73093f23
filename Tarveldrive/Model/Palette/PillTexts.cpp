/*
 * Picks the upload pill's ring and words through chains of cases in which the first match wins, so
 * the order of the branches is part of the behaviour. The face is computed from the model on each
 * call, while the question and the outcome depend only on their arguments. Nothing is kept between
 * calls.
 */
#include "Tarveldrive/Model/Palette/PillTexts.h"

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Palette/PaletteTexts.h"
#include "Tarveldrive/Model/Texts/ByteCount.h"
#include "Tarveldrive/Model/Texts/TimeLeftText.h"

#include <algorithm>

namespace tarvel::app::pill {

Face face(const AppModel& model, bool mounted, const std::optional<Note>& note) {
    auto uploads = model.activeUploads();
    int64_t total = 0;
    int64_t sent = 0;
    for (const auto& u : uploads) {
        total = palette::saturatingAdd(total, u.size);
        sent = palette::saturatingAdd(sent, u.offset);
    }
    // Counts more than the active uploads: with none active, 2 uploads and 1 unsaved edit give 3,
    // hence the clock and "3 not in your cloud yet".
    auto count = model.allUploads().size() + model.unsavedEditNames->size();
    bool down = palette::driveOff(model, mounted);
    Face f;
    // The test avoids dividing by zero: with no active uploads, or only empty files, the ring is
    // full. With 25 of 100 bytes sent it stands at 0.25.
    f.progress = total > 0 ? double(sent) / double(total) : 1.0;
    f.symbol = !uploads.empty() ? "arrow.up" : count < 1 ? "checkmark" : "clock";
    // A note replaces only the words; the ring and symbol set above still follow the model.
    if (note) {
        f.title = note->title;
        f.detail = note->detail;
    } else if (!uploads.empty() && down) {
        f.title = "drive not mounted";
        f.detail = "the drive isn't mounted. turn it on in settings.";
    } else if (!uploads.empty()) {
        f.title = "uploading " + std::to_string(uploads.size()) + (uploads.size() == 1 ? " file…" : " files…");
        f.detail = byteCountText(sent) + " of " + byteCountText(total);
        std::string left = timeLeftText(model.timeLeft());
        if (!left.empty()) f.detail += palette::kSeparator + left + " left";
    } else if (count < 1) {
        f.title = "all uploaded";
        f.detail = "your files are safe in your cloud";
    } else {
        f.title = "waiting to upload";
        f.detail = std::to_string(count) + " not in your cloud yet. open tarvel drive to see why.";
    }
    return f;
}

std::string cancelTooltip(size_t pending) { return pending == 1 ? "cancel upload" : "cancel uploads"; }

std::string cancelLabel(size_t pending) {
    return pending == 1 ? "cancel upload" : "cancel " + std::to_string(pending) + " uploads";
}

Question question(const std::vector<Upload>& asked) {
    // A single upload without a target makes this false, so one new file among edits gives the
    // whole batch the warning about no other copy.
    bool editsOnly = std::all_of(asked.begin(), asked.end(), [](const Upload& u) { return u.targetDriveId.has_value(); });
    Question q;
    if (asked.size() == 1) {
        q.question = (editsOnly ? "discard changes to " : "cancel ") + asked.front().name + "?";
        q.announcement = "cancel uploading " + asked.front().name + "?";
    } else {
        q.question = "cancel " + std::to_string(asked.size()) + " uploads?";
        q.announcement = q.question;
    }
    q.detail = editsOnly ? "your cloud keeps its version" : "there may be no other copy";
    q.confirm = editsOnly ? "discard" : "cancel";
    return q;
}

Note outcome(size_t asked, const PaletteHost::CancelCount& count, std::optional<PaletteHost::CancelWait> single,
             bool edit) {
    auto c = int64_t(asked);
    if (count.failed == c) return {"couldn't cancel, still uploading", "open tarvel drive to see why"};
    // Nothing stopped and nothing failed means that every upload had already finished.
    if (count.stopped == 0 && count.failed == 0) return {"it finished before it could be cancelled", "it's in your drive"};
    if (c == 1) {
        if (single == PaletteHost::CancelWait::landed)
            return {"it finished before it could be cancelled", "it's in your drive"};
        // The edit case must come first, since the next test would match it too and lose the words
        // about the cloud's version.
        if (count.allLocal && edit) return {"changes discarded", "your cloud keeps the version it had"};
        if (count.allLocal) return {"upload cancelled", "it won't be added to your drive"};
        return {"upload stopped", "the file stays in your drive"};
    }
    Note note;
    // With 5 asked, 3 stopped and 1 failed this reads "3 of 5 uploads stopped", and the detail
    // reports the 1.
    note.title = count.stopped == c ? std::to_string(count.stopped) + " uploads stopped"
                                    : std::to_string(count.stopped) + " of " + std::to_string(c) + " uploads stopped";
    note.detail = count.failed == 0 ? "any that finished first are in your drive"
                                    : std::to_string(count.failed) + " couldn't be: open tarvel drive to see why";
    return note;
}

}  // namespace tarvel::app::pill
