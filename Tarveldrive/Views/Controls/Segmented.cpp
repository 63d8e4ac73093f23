#include "Tarveldrive/Views/Controls/Segmented.h"

#include "Tarveldrive/Model/Theme/ControlLooks.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace tarvel::app::views {

namespace {
QFont segmentFont() { return textFont(12, QFont::Medium); }
constexpr double kHeight = 28;
constexpr double kInset = 2;  // the chosen segment inside the track
}  // namespace

Segment::Segment(QString label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

QSize Segment::sizeHint() const {
    return QSize(int(std::ceil(QFontMetricsF(segmentFont()).horizontalAdvance(text()) + 24)), int(kHeight));
}

void Segment::paintEvent(QPaintEvent*) {
    const SegmentLook look = segmentLook(isChecked());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    if (look.fillOpacity > 0) p.fillPath(capsulePath(body), themed(look.fill, look.fillOpacity));
    p.setPen(themed(look.label));
    p.setFont(segmentFont());
    p.drawText(body, Qt::AlignCenter, text());
}

Segmented::Segmented(const std::vector<std::string>& options, int selected, int width, const std::string& prefix,
                     std::function<void(int)> chosen, QWidget* parent)
    : QWidget(parent) {
    setFixedSize(width, int(kHeight));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* group = new QButtonGroup(this);
    for (size_t i = 0; i < options.size(); ++i) {
        auto* b = new Segment(QString::fromStdString(options[i]));
        b->setChecked(static_cast<int>(i) == selected);
        b->setObjectName(QString::fromStdString(prefix + options[i]));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(b, static_cast<int>(i));
        line->addWidget(b);
    }
    QObject::connect(group, &QButtonGroup::idClicked, this, [chosen = std::move(chosen)](int id) {
        if (chosen) chosen(id);
    });
}

void Segmented::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsulePath(QRectF(rect())), themed(colours::wash));
}

}  // namespace tarvel::app::views
