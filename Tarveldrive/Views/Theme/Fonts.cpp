#include "Tarveldrive/Views/Theme/Fonts.h"

#include "Tarveldrive/Model/Theme/SymbolNames.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace tarvel::app::views {

namespace {

const QString& textFamily() {
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* name : {"Inter Tight", "Inter Display", "Inter"}) {
            if (families.contains(QString::fromLatin1(name))) return QString::fromLatin1(name);
        }
        return QFont().family();
    }();
    return family;
}

void setDesignSize(QFont& font, double size) {
    // A design point is a logical pixel; fractional sizes go through point sizes.
    double dpi = 96;
    if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    font.setPointSizeF(std::max(1.0, size * 72.0 / dpi));
}

}  // namespace

int registerFonts(const std::filesystem::path& folder) {
    std::error_code ec;
    int registered = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto ext = it->path().extension();
        if (ext != ".ttf" && ext != ".otf") continue;
        if (QFontDatabase::addApplicationFont(QString::fromStdString(it->path().string())) >= 0) ++registered;
    }
    return registered;
}

QFont textFont(double size, QFont::Weight weight, bool italic, double letterSpacing) {
    QFont font(textFamily());
    setDesignSize(font, size);
    font.setWeight(weight);
    font.setItalic(italic);
    if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

QFont symbolFont(double size, QFont::Weight weight) {
    QFont font(QStringLiteral("Material Icons"));
    setDesignSize(font, size);
    font.setWeight(weight);
    return font;
}

QString symbolText(std::string_view symbol) { return QString::fromStdString(symbolGlyphName(symbol)); }

}  // namespace tarvel::app::views
