// The theme on the toolkit's side: which appearance the application draws (forced
// light or night, or the desktop's colour-scheme preference), theme colours resolved
// for it, the fonts, and whether motion is reduced. A change of appearance repaints
// every window and tells `changed` listeners; nothing else needs refreshing by hand.
//
// One shared instance, made on first use after the QApplication. Main thread only.
#pragma once

#include "Tarveldrive/Model/Ports/A11yPrefs.h"
#include "Tarveldrive/Model/Theme/ThemeSetting.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <optional>
#include <string_view>

namespace tarvel::app::views {

class Theme : public QObject {
    Q_OBJECT
public:
    static Theme& shared();

    Appearance appearance() const { return appearance_; }
    QColor colour(const ThemeColour& colour, double opacity = 1) const;

    // What ThemeSetting applies.
    void apply(AppearanceChoice choice);
    // Points the setting's `apply` here and applies it (start-up, once). REQUIRES: the
    // setting lives as long as the application.
    void follow(ThemeSetting& setting);
    AppearanceChoice choice() const { return choice_; }
    // The desktop's preference (the appearance portal; none: no preference known, the
    // toolkit's own palette decides).
    void setSystemDark(std::optional<bool> dark);

    // The appearance of the desktop's panels, where the tray icon sits.
    Appearance trayPanel() const { return trayPanelAppearance(systemDark_); }

    bool reduceMotion() const { return prefs_ && prefs_->reduceMotion(); }
    // REQUIRES: `prefs` outlives the theme's use (the application's lifetime).
    void setA11yPrefs(const A11yPrefs* prefs) { prefs_ = prefs; }

Q_SIGNALS:
    void changed();

private:
    Theme();
    void refresh();
    bool systemDark() const;

    AppearanceChoice choice_ = AppearanceChoice::light;
    Appearance appearance_ = Appearance::light;
    std::optional<bool> systemDark_;
    std::optional<QPalette> desktopPalette_;
    const A11yPrefs* prefs_ = nullptr;
};

// Theme colour in the current appearance.
inline QColor themed(const ThemeColour& colour, double opacity = 1) { return Theme::shared().colour(colour, opacity); }

// Sets `role` of the widget's palette to the theme colour, now and again whenever the
// appearance changes: a palette keeps the colour it was given, so a widget coloured
// once would keep the old appearance's colour after a switch.
void setThemedColour(QWidget* widget, QPalette::ColorRole role, const ThemeColour& colour, double opacity = 1);

}  // namespace tarvel::app::views
