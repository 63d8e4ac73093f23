// Writes the recovery key's one-page PDF (US Letter, 612 x 792 pt): the title, the
// dated warning line and the numbered words in a grid of four columns.
//
// The file is written to a temporary file beside the target, readable by its owner
// only (0600), and renamed over the target once complete, so a half-written file never
// takes the name and no other user can read the words. Main thread (it paints).
#pragma once

#include <QDate>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvel::app::views {

// Writes the PDF; none on success, else what went wrong (for the user).
std::optional<std::string> writeRecoveryPdf(const std::filesystem::path& file, const std::string& phrase,
                                            const QDate& date);

}  // namespace tarvel::app::views
