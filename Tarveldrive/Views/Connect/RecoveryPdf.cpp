#include "Tarveldrive/Views/Connect/RecoveryPdf.h"

#include "Tarveldrive/Model/Connect/RecoveryKey.h"

#include <QFont>
#include <QFontDatabase>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvel::app::views {

namespace {

constexpr double kPadding = 48;
constexpr double kGap = 18;

void paintPage(QPainter& p, const std::string& phrase, const QDate& date) {
    p.fillRect(QRectF(0, 0, 612, 792), Qt::white);
    p.setPen(Qt::black);
    double y = kPadding;
    const double width = 612 - 2 * kPadding;

    QFont title;
    title.setPixelSize(22);
    title.setWeight(QFont::DemiBold);
    p.setFont(title);
    QRectF titleBox(kPadding, y, width, 30);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(RecoveryKey::kPdfTitle));
    y += QFontMetricsF(title).height() + kGap;

    QFont line;
    line.setPixelSize(11);
    p.setFont(line);
    const QString text = QString::fromStdString(
        RecoveryKey::dateLine(QLocale().toString(date, QLocale::LongFormat).toLower().toStdString()));
    QRectF lineBox = p.boundingRect(QRectF(kPadding, y, width, 200), Qt::AlignLeft | Qt::TextWordWrap, text);
    p.drawText(lineBox, Qt::AlignLeft | Qt::TextWordWrap, text);
    y += lineBox.height() + kGap;

    QFont number;
    number.setPixelSize(12);
    QFont word = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    word.setPixelSize(12);
    const auto words = RecoveryKey::words(phrase);
    const double column = width / 4;
    const double rowHeight = QFontMetricsF(word).height() + 6;
    for (size_t i = 0; i < words.size(); ++i) {
        const double x = kPadding + static_cast<double>(i % 4) * column;
        const double rowY = y + static_cast<double>(i / 4) * rowHeight;
        p.setFont(number);
        p.setPen(QColor(0x6b, 0x6b, 0x66));
        p.drawText(QRectF(x, rowY, 18, rowHeight), Qt::AlignRight | Qt::AlignVCenter, QString::number(i + 1));
        p.setFont(word);
        p.setPen(Qt::black);
        p.drawText(QRectF(x + 22, rowY, column - 22, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(words[i]));
    }
}

std::string lastError() { return std::strerror(errno); }

}  // namespace

std::optional<std::string> writeRecoveryPdf(const std::filesystem::path& file, const std::string& phrase,
                                            const QDate& date) {
    const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::string temp = (folder / ".tarvel-recovery-XXXXXX").string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // made 0600
    if (fd < 0) return RecoveryKey::saveFailed(lastError());
    ::close(fd);
    auto discard = [&](std::string reason) -> std::optional<std::string> {
        ::unlink(temp.c_str());
        return RecoveryKey::saveFailed(reason);
    };
    {
        QPdfWriter writer(QString::fromStdString(temp));
        writer.setResolution(72);  // one unit is one point
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Point));
        writer.setTitle(QString::fromUtf8(RecoveryKey::kPdfTitle));
        writer.setCreator(QStringLiteral("tarvel drive"));
        QPainter painter;
        if (!painter.begin(&writer)) return discard("it couldn't be written there");
        paintPage(painter, phrase, date);
        if (!painter.end()) return discard("it couldn't be written there");
    }
    struct stat st{};
    if (::stat(temp.c_str(), &st) != 0 || st.st_size == 0) return discard("it couldn't be written there");
    if (int sync = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC); sync >= 0) {
        ::fsync(sync);
        ::close(sync);
    }
    if (::chmod(temp.c_str(), 0600) != 0) return discard(lastError());
    if (::rename(temp.c_str(), file.c_str()) != 0) return discard(lastError());
    return std::nullopt;
}

}  // namespace tarvel::app::views
