// The shape and size of a frameless panel window. Its rounded corners: with a
// compositor the window is translucent and its painting leaves the corners clear;
// without one, clear pixels of a translucent window show black, so the window is
// shaped to its rounded rectangle instead and keeps that shape as it resizes.
// Main thread only.
#pragma once

#include <QWidget>

namespace tarvel::app::views {

// Makes `window` (a top-level widget) show as a rounded rectangle of `radius`.
// `composited`: a compositing manager draws the desktop. Call before it is shown.
void shapeRounded(QWidget* window, double radius, bool composited);
// Shapes such a window as its rounded rectangle drawn at `scale` about its centre, so
// content drawn scaled there leaves no ring of the window's own background around it
// (the desktop shows, as a compositor would show it); 1 gives the whole shape back.
// Nothing for a composited window or one not shaped by shapeRounded.
void scaleShape(QWidget* window, double scale);

// The height `window`'s content needs at `width`: wrapped texts count at that width
// (the plain size hint guesses wider texts, and a window of that height cuts the last
// lines).
int heightAtWidth(const QWidget* window, int width);

}  // namespace tarvel::app::views
