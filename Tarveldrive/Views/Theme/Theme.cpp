/*
 * Works out one appearance from the user's choice and the desktop's preference, then carries it to
 * the application palette, the top-level widgets and the changed signal. Both inputs, apply and
 * setSystemDark, store their value and go through refresh, where appearance_ is set. A widget with
 * colours of its own registers them through setThemedColour, whose helper object listens to
 * changed and writes them into the widget's palette again.
 */
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace tarvel::app::views {

Theme& Theme::shared() {
    static Theme* theme = new Theme();  // lives as long as the process, like the QApplication's widgets
    return *theme;
}

Theme::Theme() = default;

QColor Theme::colour(const ThemeColour& colour, double opacity) const {
    QColor c = QColor::fromRgb(colour.resolve(appearance_));
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

void Theme::apply(AppearanceChoice choice) {
    choice_ = choice;
    refresh();
}

void Theme::follow(ThemeSetting& setting) {
    setting.apply = [this](AppearanceChoice choice) { apply(choice); };
    setting.applyTheme();
}

void Theme::setSystemDark(std::optional<bool> dark) {
    // Both are read before systemDark_ changes, so the end can tell which of them moved. If the
    // windows' appearance moved, refresh has already emitted changed; the emit below covers a move
    // of the panel alone, so listeners hear once.
    const Appearance panel = trayPanel();
    const Appearance drawn = appearance_;
    systemDark_ = dark;
    refresh();
    // The tray icon follows the desktop even when the windows keep their appearance.
    if (appearance_ == drawn && trayPanel() != panel) Q_EMIT changed();
}

bool Theme::systemDark() const {
    if (systemDark_) return *systemDark_;
    // The toolkit's palette as the desktop gave it, before ours replaced it.
    const QPalette& palette = desktopPalette_ ? *desktopPalette_ : QApplication::palette();
    // Lightness runs from 0 to 255: a window grey of 32 counts as dark, one of 240 as light.
    return palette.color(QPalette::Window).lightness() < 128;
}

void Theme::refresh() {
    // Kept once, before the first setPalette below. Taken later it would be our own palette, and
    // systemDark would judge the desktop by the colours drawn here.
    if (qApp && !desktopPalette_) desktopPalette_ = QApplication::palette();
    const Appearance next = drawingAppearance(choice_, systemDark());
    const bool moved = next != appearance_;
    // Set before the palette is filled, since colour() resolves against appearance_.
    appearance_ = next;
    if (qApp) {
        // Plain widgets (labels, fields) follow the appearance through the palette.
        QPalette palette = desktopPalette_ ? *desktopPalette_ : QApplication::palette();
        palette.setColor(QPalette::Window, colour(colours::canvas));
        palette.setColor(QPalette::Base, colour(colours::paper));
        palette.setColor(QPalette::WindowText, colour(colours::bodyText));
        palette.setColor(QPalette::Text, colour(colours::bodyText));
        palette.setColor(QPalette::ButtonText, colour(colours::bodyText));
        palette.setColor(QPalette::Button, colour(colours::wash));
        palette.setColor(QPalette::PlaceholderText, colour(colours::muted));
        palette.setColor(QPalette::Highlight, colour(colours::ink));
        palette.setColor(QPalette::HighlightedText, colour(colours::onInk));
        QApplication::setPalette(palette);
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->update();
    }
    if (moved) Q_EMIT changed();
}

namespace {

// The theme colours of one widget's palette, set again on every change of appearance.
// A child of the widget: it goes with it.
class ThemedColours final : public QObject {
public:
    static constexpr const char* name = "td-themed-colours";
    explicit ThemedColours(QWidget* widget) : QObject(widget), widget_(widget) {
        setObjectName(QString::fromLatin1(name));
        connect(&Theme::shared(), &Theme::changed, this, [this] { applyAll(); });
    }
    void set(QPalette::ColorRole role, const ThemeColour& colour, double opacity) {
        // One entry a role: setting a role again replaces its colour, so roles_ does not grow with
        // repeated calls.
        auto at = std::find_if(roles_.begin(), roles_.end(), [role](const Role& r) { return r.role == role; });
        if (at == roles_.end()) roles_.push_back({role, colour, opacity});
        else *at = {role, colour, opacity};
        applyAll();
    }

private:
    struct Role {
        QPalette::ColorRole role;
        ThemeColour colour;
        double opacity;
    };
    void applyAll() {
        // Starts from the widget's present palette, so roles not listed here keep their colours.
        QPalette palette = widget_->palette();
        for (const Role& r : roles_) palette.setColor(r.role, themed(r.colour, r.opacity));
        widget_->setPalette(palette);
    }

    QWidget* widget_;
    std::vector<Role> roles_;
};

}  // namespace

void setThemedColour(QWidget* widget, QPalette::ColorRole role, const ThemeColour& colour, double opacity) {
    // The helper is found again by its object name among the direct children, so further roles
    // join the same list instead of making another listener.
    auto* colours = dynamic_cast<ThemedColours*>(
        widget->findChild<QObject*>(QString::fromLatin1(ThemedColours::name), Qt::FindDirectChildrenOnly));
    if (!colours) colours = new ThemedColours(widget);
    colours->set(role, colour, opacity);
}

}  // namespace tarvel::app::views
