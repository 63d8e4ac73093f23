// The words and symbols of the command palette drawn from the application model: an
// upload row's subtitle, a cloud's storage line, an item's symbol, the footer status,
// and the two question cards (cancel an upload, quit while work is pending). Lower-case
// fixed words; the parts of one line are joined by " · ".
// Pure functions of their arguments; main queue (they read the model).
#pragma once

#include "Store/Item.h"
#include "Store/Upload.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class AppModel;
class Cloud;

namespace palette {

inline constexpr const char* kSeparator = " · ";

// a + b, held at the int64 limits instead of wrapping (sizes come from stores).
int64_t saturatingAdd(int64_t a, int64_t b);

// Whole percent of an upload: the ratio first, capped at 1, then times 100,
// truncated; 0 for a size of 0 or less.
int uploadPercent(int64_t offset, int64_t size);
// The ring's fraction: offset ÷ size, at most 1; 0 for a size of 0 or less.
double uploadFraction(int64_t offset, int64_t size);

// Some cloud is connected and the drive is not mounted.
bool driveOff(const AppModel& model, bool mounted);
// The uploads quitting would interrupt and a cancel can still reach: the active ones
// neither marked cancel-requested nor being cancelled from here, in order.
std::vector<Upload> pendingUploads(const AppModel& model);
bool beingCancelled(const AppModel& model, const Upload& upload);

std::string uploadStatusText(const Upload& upload, const AppModel& model, bool mounted);
// None when there is nothing to say (no figures; an sftp server without a limit).
std::optional<std::string> spaceUsedText(const Cloud& cloud);
std::string kindIcon(const Item& item);

struct FooterStatus {
    std::string line;
    bool ok = true;  // false: the line reports a problem
    friend bool operator==(const FooterStatus&, const FooterStatus&) = default;
};
FooterStatus footerStatus(const AppModel& model, bool mounted);

// A question over the palette.
struct QuestionCard {
    std::string lead;
    std::string emphasis;
    std::string icon;
    std::string name;
    std::string detail;
    std::optional<double> progress;
    std::string note;
    std::string secondaryTitle;
    std::string secondaryKeys;
    std::string primaryTitle;
    friend bool operator==(const QuestionCard&, const QuestionCard&) = default;
};
// `asked` is the upload as it was when asked; its live row is looked up in the model.
QuestionCard cancelQuestion(const Upload& asked, const AppModel& model);
// None when nothing is pending (the question withdraws).
std::optional<QuestionCard> quitQuestion(const AppModel& model);
// What a screen reader announces when a question comes up.
std::string cancelAnnouncement(const Upload& asked);
std::string quitAnnouncement(const AppModel& model);

}  // namespace palette
}  // namespace tarvel::app
