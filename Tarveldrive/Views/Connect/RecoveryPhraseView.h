// The recovery phrase: its 24 numbered words, "copy" (the secret clipboard), "save as
// pdf…" (never inside the drive; a file that could not be written is reported), the
// "i saved my recovery key" toggle, and the caller's actions below.
// Main thread only.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QVBoxLayout;

namespace tarvel::app::views {

class ErrorText;
class FileChooser;
class SecretClipboard;

class RecoveryPhraseView : public QWidget {
public:
    // REQUIRES: `files` outlives the view.
    RecoveryPhraseView(std::string phrase, std::function<void(bool)> savedChanged, SecretClipboard& clipboard,
                       std::filesystem::path mountPoint, FileChooser& files, QWidget* parent = nullptr);

    void setSaved(bool saved);
    // The words shown, as one text.
    const std::string& phrase() const { return phrase_; }
    QVBoxLayout* actions() const { return actions_; }
    void copy();
    void saveAsPdf();
    // The message under the buttons (a refused or failed save), empty when none.
    QString message() const;

private:
    std::string phrase_;
    SecretClipboard& clipboard_;
    std::filesystem::path mountPoint_;
    FileChooser& files_;
    QCheckBox* saved_;
    ErrorText* message_;
    QVBoxLayout* actions_;
};

}  // namespace tarvel::app::views
