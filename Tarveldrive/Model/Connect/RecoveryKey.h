// The recovery phrase as the key screens show, copy and save it: its words in order,
// the PDF page's texts, and the rule that a PDF must not be saved inside the drive
// (a lost drive would take the only way back in with it). Pure; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvel::app::RecoveryKey {

inline constexpr const char* kPdfFileName = "tarvel drive recovery key.pdf";
inline constexpr const char* kPdfTitle = "tarvel drive recovery key";
// How long a copied phrase stays on the clipboard.
inline constexpr int kClipboardSeconds = 60;

// The phrase split at spaces, empty pieces dropped.
std::vector<std::string> words(const std::string& phrase);
// Typed recovery words as the core takes them: lower case, split at any Unicode white
// space (a paste may carry no-break or wide spaces), joined by single spaces.
std::string normalisedRecoveryWords(const std::string& typed);
// The page's line under the title, from the date in the user's long style.
std::string dateLine(const std::string& longDate);
// Whether `file` would lie inside the drive mounted at `mountPoint`.
bool insideDrive(const std::filesystem::path& file, const std::filesystem::path& mountPoint);
std::string insideDriveWarning();
// The message of a PDF that could not be written.
std::string saveFailed(const std::string& reason);

}  // namespace tarvel::app::RecoveryKey
