#include "Tarveldrive/Views/Pill/PillView.h"

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"
#include "Tarveldrive/Model/Theme/ThemeColour.h"
#include "Tarveldrive/Views/Controls/KeyChip.h"
#include "Tarveldrive/Views/Controls/ProgressRing.h"
#include "Tarveldrive/Views/Palette/ShowChildren.h"
#include "Tarveldrive/Views/Palette/ThemedLabel.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvel::app::views {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QPushButton* capsuleButton(const QString& text, const ThemeColour& fill, const ThemeColour& ink, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFont(textFont(12, QFont::DemiBold));
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: 11px;"
                             " padding: 5px 9px; }")
                         .arg(themed(fill).name(), themed(ink).name()));
    return b;
}

}  // namespace

PillView::PillView(AppModel& model, PillController& pill, bool quitting, QWidget* parent)
    : QWidget(parent), model_(model), pill_(pill), quitting_(quitting) {
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    watch_ = std::make_unique<PaletteWatch>(model_, nullptr, [this] {
        pill_.checkQuestion();
        rebuild();
    });
    watch_->watch(pill_.asking);
    watch_->watch(pill_.note);
    rebuild();
}

PillView::~PillView() = default;

void PillView::setHover(bool hover) {
    if (hover_ == hover) return;
    hover_ = hover;
    rebuild();
}

void PillView::rebuild() {
    build();
    // Shown and laid out first: while the pill shows, the layout leaves out children
    // not shown yet, and the detail's width would not be the room it has.
    showChildren(this);
    // A detail longer than the room the pill leaves it (the hover's chip and cross
    // take some) ends in an ellipsis rather than being cut mid-letter; the whole text
    // stays in its tooltip. Titles are short enough by their wording.
    if (detail_) {
        const QString full = detail_->text();
        const QString fitted = detail_->fontMetrics().elidedText(full, Qt::ElideRight, detail_->width());
        if (fitted != full) {
            detail_->setText(fitted);
            detail_->setToolTip(full);
        }
    }
}

void PillView::build() {
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    delete layout();
    title_ = detail_ = nullptr;
    chip_ = nullptr;
    ring_ = nullptr;
    cancel_ = keep_ = confirm_ = nullptr;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(10);
    if (quitting_) {
        auto* spinner = themedLabel(symbolText("arrow.triangle.2.circlepath"), symbolFont(16), colours::ink, this);
        spinner->setFixedSize(26, 26);
        row->addWidget(spinner);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        title_ = themedLabel("unmounting and quitting\u2026", textFont(13, QFont::DemiBold), colours::bodyText, this);
        detail_ = themedLabel("taking your drive out of " + q(std::string(texts::fileManager)), textFont(11.5),
                        colours::muted, this);
        texts->addWidget(title_);
        texts->addWidget(detail_);
        row->addLayout(texts, 1);
        return;
    }
    auto asked = pill_.asked();
    if (!asked.empty()) {
        auto question = pill::question(asked);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        title_ = themedLabel(q(question.question), textFont(13, QFont::DemiBold), colours::bodyText, this);
        title_->setText(title_->fontMetrics().elidedText(title_->text(), Qt::ElideMiddle, 170));
        detail_ = themedLabel(q(question.detail), textFont(11.5), colours::muted, this);
        texts->addWidget(title_);
        texts->addWidget(detail_);
        row->addLayout(texts, 1);
        keep_ = capsuleButton("keep", colours::wash, colours::bodyText, this);
        QObject::connect(keep_, &QPushButton::clicked, this, [this] { pill_.keep(); });
        row->addWidget(keep_);
        confirm_ = capsuleButton(q(question.confirm), colours::ink, colours::onInk, this);
        QObject::connect(confirm_, &QPushButton::clicked, this, [this] { pill_.confirmCancel(); });
        row->addWidget(confirm_);
        setAccessibleName(q(question.announcement));
        return;
    }
    auto face = pill_.face();
    auto* ringBox = new QWidget(this);
    ringBox->setFixedSize(26, 26);
    ring_ = new ProgressRing(face.progress, 26, ringBox);
    ring_->finishMotion();
    auto* symbol = themedLabel(symbolText(face.symbol), symbolFont(10, QFont::Bold), colours::ink, ringBox);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setGeometry(0, 0, 26, 26);
    row->addWidget(ringBox);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    title_ = themedLabel(q(face.title), textFont(13, QFont::DemiBold), colours::bodyText, this);
    detail_ = themedLabel(q(face.detail), textFont(11.5), colours::muted, this);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    row->addSpacing(4);
    if (hover_) {
        chip_ = new KeyChip(q(std::string(texts::paletteHotKey)), this);
        row->addWidget(chip_);
        auto pending = pill_.pending();
        if (!pending.empty()) {
            auto* cancel = new QToolButton(this);
            cancel->setAutoRaise(true);
            cancel->setFont(symbolFont(15));
            cancel->setText(symbolText("xmark.circle.fill"));
            cancel->setToolTip(q(pill::cancelTooltip(pending.size())));
            cancel->setAccessibleName(q(pill::cancelLabel(pending.size())));
            cancel->setFocusPolicy(Qt::NoFocus);
            QObject::connect(cancel, &QToolButton::clicked, this, [this] { pill_.askCancel(); });
            row->addWidget(cancel);
            cancel_ = cancel;
        }
    }
}

void PillView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, themed(colours::canvas));
    p.fillPath(capsule, themed(colours::paper, 0.55));
    p.setPen(QPen(QColor(255, 255, 255, 153), 1));
    p.drawPath(capsule);
    QPainterPath outer;
    QRectF o = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    outer.addRoundedRect(o, o.height() / 2, o.height() / 2);
    p.setPen(QPen(themed(colours::hairline), 0.5));
    p.drawPath(outer);
}

void PillView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || quitting_ || !pill_.asked().empty()) return;
    pill_.tapPill();
}

// The hover rebuilds the pill's children, and Qt is still telling them of the
// pointer's coming or going when these run (the pointer may land straight on a
// label): the rebuild waits until that is done.
void PillView::enterEvent(QEnterEvent*) {
    QMetaObject::invokeMethod(this, [this] { setHover(true); }, Qt::QueuedConnection);
}

void PillView::leaveEvent(QEvent*) {
    QMetaObject::invokeMethod(this, [this] { setHover(false); }, Qt::QueuedConnection);
}

}  // namespace tarvel::app::views
