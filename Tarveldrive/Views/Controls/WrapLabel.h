// A word-wrapping label that remembers its heights: nested layouts ask a wrapping
// label for its height at the same few widths many times while a window is laid out,
// and each answer would shape the whole text again. The remembered heights are
// forgotten when the text, the font or the margins change.
// Main thread only.
#pragma once

#include <QLabel>

#include <array>
#include <utility>

namespace tarvel::app::views {

class WrapLabel : public QLabel {
public:
    explicit WrapLabel(const QString& text = {}, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

private:
    // Width and height pairs, the most recent first.
    mutable std::array<std::pair<int, int>, 4> heights_{};
    mutable int count_ = 0;
    mutable QString text_;
    mutable QFont font_;
    mutable QMargins margins_;
    mutable int indent_ = 0;
};

}  // namespace tarvel::app::views
