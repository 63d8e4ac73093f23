#include "Tarveldrive/Views/Controls/PrimaryButton.h"

#include "Tarveldrive/Model/Theme/ControlLooks.h"
#include "Tarveldrive/Model/Theme/Motion.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QShortcut>

#include <cmath>

namespace tarvel::app::views {

namespace {

constexpr double kGap = 7;
constexpr double kSpinner = 12;  // the small indeterminate indicator
constexpr double kShadowRoom = 5;
const EaseOut kHoverEase{0.15};
const QString kReturnSign = QStringLiteral("\u23CE");

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

PrimaryButton::PrimaryButton(QString title, bool busy, bool small, bool isDefault, std::function<void()> action,
                             QWidget* parent)
    : QAbstractButton(parent),
      busy_(busy),
      small_(small),
      isDefault_(isDefault),
      action_(std::move(action)),
      hoverTween_(this, [this] { update(); }) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    QObject::connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
    returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    enterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut* key : {returnKey_, enterKey_}) {
        key->setContext(Qt::WindowShortcut);
        key->setEnabled(isDefault_);
        QObject::connect(key, &QShortcut::activated, this, [this] {
            if (isEnabled()) click();
        });
    }
    spinner_.setInterval(80);
    QObject::connect(&spinner_, &QTimer::timeout, this, [this] {
        spinnerStep_ = (spinnerStep_ + 1) % 12;
        update();
    });
    setBusy(busy);
}

void PrimaryButton::setBusy(bool busy) {
    busy_ = busy;
    if (busy_) spinner_.start();
    else spinner_.stop();
    updateGeometry();
    update();
}

void PrimaryButton::setDefault(bool isDefault) {
    if (isDefault == isDefault_) return;
    isDefault_ = isDefault;
    returnKey_->setEnabled(isDefault);
    enterKey_->setEnabled(isDefault);
    updateGeometry();
    update();
}

void PrimaryButton::setHover(bool hover) {
    if (hover == hover_) return;
    hover_ = hover;
    hoverTween_.animate(hover ? 1 : 0, [](double s) { return kHoverEase.progress(s); }, kHoverEase.duration);
}

QFont PrimaryButton::titleFont() const {
    return textFont(primaryButtonLook(true, false, small_).titleSize, QFont::DemiBold);
}
QFont PrimaryButton::returnFont() const {
    return textFont(primaryButtonLook(true, false, small_).returnSize, QFont::DemiBold);
}

double PrimaryButton::contentWidth() const {
    double w = QFontMetricsF(titleFont()).horizontalAdvance(text());
    if (busy_) w += kSpinner + kGap;
    if (isDefault_) w += kGap + QFontMetricsF(returnFont()).horizontalAdvance(kReturnSign);
    return w;
}

QSize PrimaryButton::sizeHint() const {
    const PrimaryButtonLook look = primaryButtonLook(true, false, small_);
    // Room around the capsule for the lift and the shadow.
    return QSize(int(std::ceil(contentWidth() + 2 * look.horizontalPadding + 2 * kShadowRoom)),
                 int(std::ceil(look.height + 2 * kShadowRoom)));
}

void PrimaryButton::enterEvent(QEnterEvent*) { setHover(true); }
void PrimaryButton::leaveEvent(QEvent*) { setHover(false); }

void PrimaryButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    const bool enabled = isEnabled();
    const double h = hoverTween_.value();  // 0 … 1 on the way between the two fills
    const PrimaryButtonLook rest = primaryButtonLook(enabled, false, small_);
    const PrimaryButtonLook over = primaryButtonLook(enabled, true, small_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double capsuleWidth = width() - 2 * kShadowRoom;
    QRectF capsule(kShadowRoom, (height() - rest.height) / 2, capsuleWidth, rest.height);
    capsule.translate(0, -(rest.lift + (over.lift - rest.lift) * h));
    const QPainterPath shape = capsulePath(capsule);
    if (rest.shadowOpacity > 0) {
        // A soft shadow: a few widening, fading copies 2 points down.
        for (int i = 3; i >= 1; --i) {
            p.fillPath(capsulePath(capsule.translated(0, 2).adjusted(-i * 0.7, -i * 0.5, i * 0.7, i * 0.7)),
                       QColor(0, 0, 0, int(255 * rest.shadowOpacity / (i + 2))));
        }
    }
    p.fillPath(shape, mix(themed(rest.fill), themed(over.fill), h));
    // The rim of light on the upper half, fading out by the middle.
    QLinearGradient fade(capsule.topLeft(), QPointF(capsule.left(), capsule.center().y()));
    fade.setColorAt(0, QColor(255, 255, 255, int(255 * 0.25)));
    fade.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(QPen(QBrush(fade), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(capsulePath(capsule.adjusted(0.5, 0.5, -0.5, -0.5)));

    const QColor label = themed(rest.label);
    double x = capsule.center().x() - contentWidth() / 2;
    const double mid = capsule.center().y();
    if (busy_) {
        QPen pen(label, 1.6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const QRectF spin(x + 1, mid - kSpinner / 2 + 1, kSpinner - 2, kSpinner - 2);
        p.drawArc(spin, -spinnerStep_ * 30 * 16, 270 * 16);
        x += kSpinner + kGap;
    }
    p.setPen(label);
    p.setFont(titleFont());
    const double titleWidth = QFontMetricsF(titleFont()).horizontalAdvance(text());
    p.drawText(QRectF(x, capsule.top(), titleWidth + 1, capsule.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    x += titleWidth + kGap;
    if (isDefault_) {
        QColor faded = label;
        faded.setAlphaF(float(label.alphaF() * 0.65));
        p.setPen(faded);
        p.setFont(returnFont());
        p.drawText(QRectF(x, capsule.top(), capsule.right() - x, capsule.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   kReturnSign);
    }
}

}  // namespace tarvel::app::views
