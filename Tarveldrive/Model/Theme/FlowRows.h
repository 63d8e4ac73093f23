// The rule of the flow layout: children side by side in rows, a new row when the
// next child would not fit the width, every row centred. Children are measured at
// their ideal size and never shrunk, so a child wider than the limit sits alone.
// Half a point of tolerance keeps a row that overshoots by rounding. Pure functions;
// thread-safe.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace tarvel::app {

struct FlowSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const FlowSize&, const FlowSize&) = default;
};

struct FlowRow {
    std::vector<size_t> children;  // positions in the child list, in order
    double width = 0;              // children plus one spacing between neighbours
    double height = 0;             // the tallest child
};

struct FlowPlacement {
    double x = 0;  // top-left corner of the child
    double y = 0;
    friend bool operator==(const FlowPlacement&, const FlowPlacement&) = default;
};

struct FlowLayout {
    double spacing = 0;      // between neighbours of one row
    double lineSpacing = 0;  // between rows

    static constexpr double tolerance = 0.5;
    static constexpr double unlimited = std::numeric_limits<double>::infinity();

    // The rows for a width limit.
    std::vector<FlowRow> rows(const std::vector<FlowSize>& children, double width) const;
    // The size the container wants for a proposed width (none: one row of all). It
    // hugs its content: the widest row, not the proposal.
    FlowSize sizeThatFits(const std::vector<FlowSize>& children, double proposedWidth = unlimited) const;
    // Where each child goes inside bounds (left, top, width); rows are built for the
    // larger of the bounds' width and the proposed width, centred on the bounds'
    // middle, children hanging from their row's top.
    std::vector<FlowPlacement> place(const std::vector<FlowSize>& children, double left, double top,
                                     double boundsWidth, double proposedWidth = 0) const;
};

}  // namespace tarvel::app
