#include "Tarveldrive/Model/Theme/FlowRows.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tarvel::app;

namespace {
std::vector<std::vector<size_t>> rowChildren(const std::vector<FlowRow>& rows) {
    std::vector<std::vector<size_t>> out;
    for (const FlowRow& row : rows) out.push_back(row.children);
    return out;
}
}  // namespace

TEST(FlowRowsTest, HalfAPointOfToleranceDecidesWhetherAChildJoins) {
    const FlowLayout flow{8, 4};
    struct Case {
        double next;
        size_t rows;
    };
    for (const Case c : {Case{32.4, 1}, Case{32.6, 2}}) {
        const auto rows = flow.rows({{60, 10}, {c.next, 10}}, 100);
        EXPECT_EQ(rows.size(), c.rows) << c.next;
    }
}

TEST(FlowRowsTest, AnOverWideChildSitsAloneAndIsCentredOverhangingBothSides) {
    const FlowLayout flow{8, 4};
    const std::vector<FlowSize> children{{30, 10}, {150, 20}, {30, 12}};
    EXPECT_EQ(rowChildren(flow.rows(children, 100)), (std::vector<std::vector<size_t>>{{0}, {1}, {2}}));
    const auto placed = flow.place(children, 0, 0, 100);
    EXPECT_EQ(placed[1], (FlowPlacement{-25, 14}));
    EXPECT_EQ(placed[2], (FlowPlacement{35, 38}));
}

TEST(FlowRowsTest, SizeHugsTheContent) {
    const FlowLayout flow{8, 4};
    EXPECT_EQ(flow.sizeThatFits({}), (FlowSize{0, 0}));
    EXPECT_EQ(flow.sizeThatFits({{20, 10}}, 300), (FlowSize{20, 10}));
    // No width proposed: one row of all, as tall as the tallest.
    EXPECT_EQ(flow.sizeThatFits({{20, 10}, {30, 16}, {40, 12}}), (FlowSize{106, 16}));
    // Two rows: the widest row, the heights plus one line spacing.
    EXPECT_EQ(flow.sizeThatFits({{60, 10}, {30, 16}, {40, 12}}, 100), (FlowSize{98, 32}));
}

TEST(FlowRowsTest, RowsAreCentredChildrenHangFromTheRowTopAndWiderBoundsRebuildRows) {
    const FlowLayout flow{10, 5};
    const std::vector<FlowSize> children{{40, 20}, {40, 10}, {40, 10}};
    // Rows for a proposal of 100: [0,1] and [2]. Bounds of 200 rebuild as one row.
    auto placed = flow.place(children, 10, 50, 100, 100);
    EXPECT_EQ(placed[0], (FlowPlacement{15, 50}));
    EXPECT_EQ(placed[1], (FlowPlacement{65, 50}));  // hangs from the top, not centred
    EXPECT_EQ(placed[2], (FlowPlacement{40, 75}));
    placed = flow.place(children, 0, 0, 200, 100);
    EXPECT_EQ(placed[2], (FlowPlacement{130, 0}));
}
