#include "Tarveldrive/Views/Controls/AddFilesChooser.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace tarvel::app::views {

AddFilesChooser::AddFilesChooser(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    // The folder mode lists both kinds and lets a folder be the answer; the lists are
    // then opened up to several rows and files.
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, false);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, QString::fromLatin1(kPrompt));
    setWindowTitle(QString());
    setDirectory(QDir::home());
    for (auto* list : findChildren<QAbstractItemView*>())
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

std::vector<std::filesystem::path> AddFilesChooser::chosen() const {
    std::vector<std::filesystem::path> out;
    if (result() != QDialog::Accepted) return out;
    for (const QString& path : selectedFiles()) out.emplace_back(path.toStdString());
    return out;
}

void AddFilesChooser::accept() {
    // The folder mode would refuse a file; anything chosen that exists is an answer.
    // Nothing picked is no answer: the folder mode would take the folder on show.
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name || name->text().trimmed().isEmpty()) return;
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return;
    for (const QString& file : files)
        if (!QFileInfo::exists(file)) return;
    QDialog::accept();
}

std::vector<std::filesystem::path> chooseFilesAndFolders(QWidget* parent) {
    AddFilesChooser chooser(parent);
    chooser.exec();
    return chooser.chosen();
}

}  // namespace tarvel::app::views
