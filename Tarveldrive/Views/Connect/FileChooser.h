// Where the connect sheets ask the user for a file: the private key of an SFTP login
// and the place of the recovery key's PDF. The program passes QtFileChooser; tests
// pass a fake of the same interface. Main thread only.
#pragma once

#include <filesystem>
#include <optional>

class QWidget;

namespace tarvel::app::views {

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // A private key file, starting in ~/.ssh with hidden files shown; none when the
    // user cancels. `over` is the sheet asking.
    virtual std::optional<std::filesystem::path> privateKey(QWidget* over) = 0;
    // Where to save the recovery key's PDF; none when the user cancels.
    virtual std::optional<std::filesystem::path> recoveryPdf(QWidget* over) = 0;
};

// The usual file dialogs of the desktop, modal over the asking sheet.
class QtFileChooser final : public FileChooser {
public:
    std::optional<std::filesystem::path> privateKey(QWidget* over) override;
    std::optional<std::filesystem::path> recoveryPdf(QWidget* over) override;
};

}  // namespace tarvel::app::views
