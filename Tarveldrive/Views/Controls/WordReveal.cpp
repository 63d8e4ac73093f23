#include "Tarveldrive/Views/Controls/WordReveal.h"

#include "Tarveldrive/Model/Theme/FlowRows.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tarvel::app::views {

WordReveal::WordReveal(std::string text, double size, QWidget* parent)
    : QWidget(parent), words_(revealWords(text)), size_(size) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] {
        if (elapsed() >= revealDuration(words_.size(), Theme::shared().reduceMotion())) finishMotion();
        update();
    });
}

void WordReveal::setText(std::string text) {
    words_ = revealWords(text);
    measured_ = false;
    updateGeometry();
    update();
}

void WordReveal::finishMotion() {
    frames_.stop();
    shown_ = true;
    finished_ = true;
    update();
}

double WordReveal::elapsed() const { return clock_.isValid() ? double(clock_.nsecsElapsed()) / 1e9 : 0; }

QFont WordReveal::wordFont(const RevealWord& word) const {
    return textFont(size_, word.emphasised ? QFont::Medium : QFont::Normal, word.emphasised, revealLetterSpacing(size_));
}

std::vector<FlowSize> WordReveal::wordSizes() const {
    if (measured_) return sizes_;
    sizes_.clear();
    for (const RevealWord& word : words_) {
        QFontMetricsF metrics(wordFont(word));
        sizes_.push_back({metrics.horizontalAdvance(QString::fromStdString(word.text)), metrics.height()});
    }
    measured_ = true;
    return sizes_;
}

int WordReveal::heightForWidth(int width) const {
    const tarvel::app::FlowLayout rule{revealWordSpacing(size_), revealLineSpacing(size_)};
    return int(std::ceil(rule.sizeThatFits(wordSizes(), width).height));
}

QSize WordReveal::sizeHint() const {
    const tarvel::app::FlowLayout rule{revealWordSpacing(size_), revealLineSpacing(size_)};
    const FlowSize size = rule.sizeThatFits(wordSizes());
    return QSize(int(std::ceil(size.width)), int(std::ceil(size.height)));
}

void WordReveal::showEvent(QShowEvent*) {
    if (shown_) return;
    shown_ = true;
    clock_.start();
    frames_.start();
}

void WordReveal::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto sizes = wordSizes();
    const tarvel::app::FlowLayout rule{revealWordSpacing(size_), revealLineSpacing(size_)};
    const auto placed = rule.place(sizes, 0, 0, width());
    const bool reduce = Theme::shared().reduceMotion();
    const double t = elapsed();
    for (size_t i = 0; i < words_.size(); ++i) {
        const RevealPose pose = finished_ ? RevealPose{1, 0, 0} : (shown_ ? revealPose(i, t, reduce) : RevealPose{});
        if (pose.opacity <= 0) continue;
        const RevealWord& word = words_[i];
        // A blurred word is drawn softer; the blur itself is left to a compositor.
        const double softness = 1 / (1 + pose.blur / 10);
        p.setOpacity(pose.opacity * softness);
        p.setFont(wordFont(word));
        p.setPen(themed(word.emphasised ? colours::ink : colours::bodyText));
        const QRectF box(placed[i].x, placed[i].y + pose.drop, sizes[i].width + 1, sizes[i].height);
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(word.text));
    }
}

}  // namespace tarvel::app::views
