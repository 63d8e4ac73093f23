// The chooser behind "add files from this computer…": files and folders together,
// several at once, with "add to tarvel drive" on its default button. The desktop's
// own dialogs choose either files or folders, never both, so this is the toolkit's.
//
// Main thread only.
#pragma once

#include <QFileDialog>

#include <filesystem>
#include <vector>

namespace tarvel::app::views {

class AddFilesChooser : public QFileDialog {
public:
    static constexpr const char* kPrompt = "add to tarvel drive";

    explicit AddFilesChooser(QWidget* parent = nullptr);

    // What was chosen, in the order shown; empty until accepted.
    std::vector<std::filesystem::path> chosen() const;

    void accept() override;
};

// Runs the chooser modally; nothing when it is cancelled or closed.
std::vector<std::filesystem::path> chooseFilesAndFolders(QWidget* parent);

}  // namespace tarvel::app::views
