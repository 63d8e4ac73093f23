// The onboarding illustrations' moving parts as numbers, so the views only paint:
// the drop scene's phase and everything derived from it, the "get info" panel's
// reveal, the feature cards' entrance delays, the add-from row highlight and the
// connect art's travelling dots. Times in seconds; points for lengths.
// Pure functions; thread-safe.
#pragma once

#include "Tarveldrive/Model/StatusItem/ScreenGeometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

// Seconds since 1 January 2001 UTC for a Unix time in milliseconds: the looping
// scenes are keyed to that date, so two scenes with one loop show the same moment.
double sceneSeconds(int64_t unixMillis);

// The drop scene's phase in [0, 1): `at` when given, else 0.72 under reduce motion,
// else the clock's seconds modulo `loop` over `loop`. REQUIRES: loop > 0.
double dropPhase(std::optional<double> at, bool reduce, double clockSeconds, double loop);

// What the drop scene shows at phase t.
struct DropFrame {
    double t = 0;
    bool dragging = false;
    bool hover = false;
    double dragAmount = 0;
    double dropAmount = 0;
    double uploadProgress = 0;
    bool done = false;

    bool bubbleShown() const { return hover; }
    bool cardShown() const { return uploadProgress > 0; }
    bool plateFilled() const { return hover || (dropAmount > 0 && dropAmount < 1); }
    double markScale() const { return dropAmount > 0 && dropAmount < 1 ? 1.12 : 1; }
    double sourceOpacity() const { return dragging || uploadProgress > 0 ? 0.25 : 1; }
    double draggedOpacity() const { return dragging ? 1 - dropAmount : 0; }
    double draggedScale() const { return (1 - 0.75 * dropAmount) * (1 - 0.2 * dragAmount); }
    // "42%": the whole part of the progress, cut off.
    std::string percentText() const;
    // The bar's filled width in a bar `width` wide: never under 4 points.
    double barFill(double width) const;
    std::string cardTitle() const { return done ? "trip.mov is in your drive" : "uploading trip.mov"; }
    // The dragged file's centre on the path from 20 points above `source` to 8 below
    // `tarvel`, bending 150 points up.
    ScreenPoint draggedCentre(ScreenPoint source, ScreenPoint tarvel) const;
    // Whether `other` shows the same picture, whatever the two phases: the scene
    // stands still from one to the other.
    bool looksLike(const DropFrame& other) const;
};
DropFrame dropFrame(double t);

// The "get info" panel of the file manager picture.
struct Reveal {
    double scale;
    double opacity;
    friend bool operator==(const Reveal&, const Reveal&) = default;
};
Reveal infoPanelReveal(bool info, bool reduce);
inline constexpr double kInfoRevealDelay = 0.7;

// When the feature card at `index` starts to rise.
double featureCardDelay(int index);

// The connect art's dots: which of the five are lit at phase p (0 under reduce motion).
double connectPhase(double clockSeconds, bool reduce);
std::vector<bool> litDots(double p);

}  // namespace tarvel::app
