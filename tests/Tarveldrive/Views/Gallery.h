// Helpers of the views' tests: rendering a widget in both appearances and reading a
// pixel of the result.
#pragma once

#include "Tarveldrive/Views/Theme/Theme.h"
#include "Tarveldrive/Screenshot.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <functional>
#include <string>

namespace tarvel::testing {

inline const char* appearanceName(tarvel::app::Appearance a) {
    return a == tarvel::app::Appearance::night ? "night" : "light";
}

// Builds the widget once per appearance (light, then night), lays it out, renders it,
// saves "<name>-light" / "<name>-night" and hands each image to `check`.
inline void renderBothAppearances(const std::string& name, const std::function<QWidget*()>& build,
                                  const std::function<void(const QImage&, tarvel::app::Appearance)>& check = {}) {
    using tarvel::app::AppearanceChoice;
    for (auto choice : {AppearanceChoice::light, AppearanceChoice::night}) {
        tarvel::app::views::Theme::shared().apply(choice);
        QWidget* widget = build();
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        widget->show();
        widget->adjustSize();
        QApplication::processEvents();
        const QImage image = widget->grab().toImage();
        const auto appearance = tarvel::app::views::Theme::shared().appearance();
        saveScreenshot(image, name + "-" + appearanceName(appearance));
        if (check) check(image, appearance);
        delete widget;
    }
    tarvel::app::views::Theme::shared().apply(AppearanceChoice::light);
}

// Where `child` lies in an image grabbed from `top` (at a device pixel ratio of 1).
inline QRect areaOf(const QWidget* child, const QWidget* top) {
    return QRect(child->mapTo(top, QPoint(0, 0)), child->size());
}

// How many pixels of `area` differ from `reference` by more than `tolerance` in some
// channel: what was drawn over a flat fill of that colour.
inline int pixelsUnlike(const QImage& image, const QRect& area, const QColor& reference, int tolerance = 40) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - reference.red()) > tolerance || std::abs(c.green() - reference.green()) > tolerance ||
                std::abs(c.blue() - reference.blue()) > tolerance)
                ++count;
        }
    }
    return count;
}

// Whether a widget drew something in its area: pixels unlike the one at its top-left
// corner (its background).
inline bool drewSomething(const QImage& image, const QRect& area, int atLeast = 20) {
    return pixelsUnlike(image, area, image.pixelColor(area.topLeft())) >= atLeast;
}

// Whether two colours are within `tolerance` per channel (antialiasing, blending).
inline bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace tarvel::testing
