#include "Tarveldrive/App/AppResources.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace tarvel::app {

std::filesystem::path resourceFolder() {
    const std::filesystem::path bin = QCoreApplication::applicationDirPath().toStdString();
    return bin.parent_path() / "share" / "tarveldrive";
}

std::optional<std::filesystem::path> locateResource(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path beside = resourceFolder() / name;
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
    const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                 QStringLiteral("tarveldrive/") + QString::fromStdString(name));
    if (found.isEmpty()) return std::nullopt;
    return std::filesystem::path(found.toStdString());
}

}  // namespace tarvel::app
