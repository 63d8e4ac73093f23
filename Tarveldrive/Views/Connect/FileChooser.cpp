#include "Tarveldrive/Views/Connect/FileChooser.h"

#include <QDir>
#include <QFileDialog>

namespace tarvel::app::views {

std::optional<std::filesystem::path> QtFileChooser::privateKey(QWidget* over) {
    QFileDialog dialog(over, "choose your ssh private key (often id_ed25519 in .ssh)", QDir::homePath() + "/.ssh");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

std::optional<std::filesystem::path> QtFileChooser::recoveryPdf(QWidget* over) {
    const QString file = QFileDialog::getSaveFileName(over, "save your recovery key",
                                                      QDir::homePath() + "/tarvel drive recovery key.pdf",
                                                      "PDF (*.pdf)");
    if (file.isEmpty()) return std::nullopt;
    return std::filesystem::path(file.toStdString());
}

}  // namespace tarvel::app::views
