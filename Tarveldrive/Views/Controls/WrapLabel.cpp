#include "Tarveldrive/Views/Controls/WrapLabel.h"

namespace tarvel::app::views {

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

int WrapLabel::heightForWidth(int width) const {
    if (text() != text_ || font() != font_ || contentsMargins() != margins_ || indent() != indent_ ||
        !wordWrap()) {
        count_ = 0;
        text_ = text();
        font_ = font();
        margins_ = contentsMargins();
        indent_ = indent();
    }
    for (int i = 0; i < count_; ++i)
        if (heights_[i].first == width) return heights_[i].second;
    const int height = QLabel::heightForWidth(width);
    // Newest first; the oldest falls off.
    for (int i = std::min(count_, int(heights_.size()) - 1); i > 0; --i) heights_[i] = heights_[i - 1];
    heights_[0] = {width, height};
    count_ = std::min(count_ + 1, int(heights_.size()));
    return height;
}

}  // namespace tarvel::app::views
