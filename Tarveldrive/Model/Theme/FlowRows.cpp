#include "Tarveldrive/Model/Theme/FlowRows.h"

#include <algorithm>

namespace tarvel::app {

std::vector<FlowRow> FlowLayout::rows(const std::vector<FlowSize>& children, double width) const {
    const double limit = width + tolerance;
    std::vector<FlowRow> result;
    for (size_t i = 0; i < children.size(); ++i) {
        const FlowSize& child = children[i];
        if (!result.empty() && result.back().width + spacing + child.width <= limit) {
            FlowRow& row = result.back();
            row.children.push_back(i);
            row.width += spacing + child.width;
            row.height = std::max(row.height, child.height);
        } else {
            result.push_back(FlowRow{{i}, child.width, child.height});
        }
    }
    return result;
}

FlowSize FlowLayout::sizeThatFits(const std::vector<FlowSize>& children, double proposedWidth) const {
    FlowSize size;
    const auto built = rows(children, proposedWidth);
    for (const FlowRow& row : built) {
        size.width = std::max(size.width, row.width);
        size.height += row.height;
    }
    if (!built.empty()) size.height += lineSpacing * double(built.size() - 1);
    return size;
}

std::vector<FlowPlacement> FlowLayout::place(const std::vector<FlowSize>& children, double left, double top,
                                             double boundsWidth, double proposedWidth) const {
    std::vector<FlowPlacement> placed(children.size());
    const double mid = left + boundsWidth / 2;
    double y = top;
    for (const FlowRow& row : rows(children, std::max(boundsWidth, proposedWidth))) {
        double x = mid - row.width / 2;
        for (size_t i : row.children) {
            placed[i] = {x, y};
            x += children[i].width + spacing;
        }
        y += row.height + lineSpacing;
    }
    return placed;
}

}  // namespace tarvel::app
