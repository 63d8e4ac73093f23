/*
 * Builds the tutorial's windows and keeps them in step with the guide. A PanelSet is either an
 * offer, one cat panel with buttons, or a lesson, a cat panel that lets clicks through and a
 * separate bar with the controls. fit places the bar and measures the cat's panel, and placeCat
 * positions that panel; both first run refresh, which reads the guide's state into the widgets.
 * Control goes the other way through the buttons, which call the guide and change no widget
 * themselves, so refresh is what brings the outcome on screen.
 */
#include "Tarveldrive/Views/Tutorial/GuidePanelsQt.h"

#include "Tarveldrive/Model/Tutorial/GuideTexts.h"
#include "Tarveldrive/Views/Controls/ErrorText.h"
#include "Tarveldrive/Views/Controls/PillButton.h"
#include "Tarveldrive/Views/Controls/TextLabel.h"
#include "Tarveldrive/Views/StatusItem/AppHiding.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"
#include "Tarveldrive/Views/Theme/WindowShape.h"
#include "Tarveldrive/Views/Tutorial/CatView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QWindow>

#include <cmath>
#include <QVBoxLayout>

namespace tarvel::app::views {

namespace {

// The panels do not accept focus, so a click on the bar leaves the keyboard with the window the
// user is working in.
constexpr Qt::WindowFlags kPanelFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                        Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;

constexpr double kPanelRadius = 18;
constexpr int kCatWidth = 400;

class Panel : public QWidget {
public:
    Panel(Qt::WindowFlags flags, bool composited) : QWidget(nullptr, flags) {
        shapeRounded(this, kPanelRadius, composited);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintPanelBackground(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, 0.96);
    }
};

// The lesson's progress: one capsule a step, the current one wide.
class GuideDotsView : public QWidget {
public:
    GuideDotsView() { setFixedHeight(4); }
    void setDots(std::vector<GuideDot> dots) {
        dots_ = std::move(dots);
        double width = 0;
        for (const auto& d : dots_) width += d.width;
        // Four pixels between neighbours, the same gap paintEvent steps by: widths 16, 4 and 4
        // give 24 + 8 = 32. The empty case stands apart because size() is unsigned and 0 - 1 would
        // wrap.
        width += 4.0 * (dots_.empty() ? 0 : dots_.size() - 1);
        setFixedWidth(static_cast<int>(std::ceil(width)));
        update();
    }
    const std::vector<GuideDot>& dots() const { return dots_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        double x = 0;
        for (const auto& d : dots_) {
            p.setBrush(d.tone == GuideDot::Tone::current ? themed(colours::ink) : themed(colours::muted, d.opacity));
            p.drawPath(capsulePath(QRectF(x, 0, d.width, 4)));
            x += d.width + 4;
        }
    }

private:
    std::vector<GuideDot> dots_;
};

// The sample's upload: a thin bar filled in ink up to the share sent.
class UploadBar : public QWidget {
public:
    UploadBar() {
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setProgress(double progress) {
        progress_ = progress;
        update();
    }
    double progress() const { return progress_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF track(0, 0, width(), height());
        p.setBrush(themed(colours::ink, 0.12));
        p.drawPath(capsulePath(track));
        if (progress_ <= 0) return;
        p.setBrush(themed(colours::ink));
        // At least as wide as it is high, so the capsule's ends stay round: 1 percent of a 200
        // pixel track fills 4 pixels, not 2.
        p.drawPath(capsulePath(QRectF(0, 0, std::max(track.height(), track.width() * progress_), track.height())));
    }

private:
    double progress_ = 0;
};

// The bar's close button: the "xmark" symbol in a small washed circle.
class CloseMark : public QAbstractButton {
public:
    CloseMark() {
        setToolTip(QStringLiteral("close"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themed(colours::wash));
        p.drawEllipse(QRectF(rect()));
        p.setPen(themed(colours::muted));
        p.setFont(symbolFont(11, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, symbolText("xmark"));
    }
};

class PanelSet : public GuidePanels::Set {
public:
    // The mode is fixed here, in the window flags and in which widgets exist, so going from offer
    // to lesson takes another set. The guide is kept as a plain pointer and must outlive the set,
    // as must its queue, on which the cat view books its frames.
    PanelSet(CatGuide* guide, bool offering, bool composited) : guide_(guide), offering_(offering) {
        Qt::WindowFlags catFlags = kPanelFlags;
        // During a lesson clicks go through to what lies under the cat.
        if (!offering) catFlags |= Qt::WindowTransparentForInput;
        cat_ = std::make_unique<Panel>(catFlags, composited);
        cat_->setObjectName(QStringLiteral("tutorial-cat-panel"));
        catRow_ = new QHBoxLayout(cat_.get());
        catRow_->setContentsMargins(14, 12, 14, 14);
        catRow_->setSpacing(10);
        catView_ = new CatView(guide_->queue());
        catView_->setFixedSize(80, 87);
        // No parent yet: catRow_ takes it in below, and cat_ then owns it with all it holds.
        auto* bubble = new QWidget;
        auto* texts = new QVBoxLayout(bubble);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(6);
        dots_ = new GuideDotsView;
        dots_->setObjectName(QStringLiteral("tutorial-dots"));
        texts->addWidget(dots_);
        title_ = textLabel({}, textFont(17, QFont::DemiBold), themed(colours::bodyText));
        line_ = textLabel({}, textFont(14.5), themed(colours::muted));
        texts->addWidget(title_);
        texts->addWidget(line_);
        upload_ = new UploadBar;
        upload_->setObjectName(QStringLiteral("tutorial-upload"));
        texts->addWidget(upload_);
        error_ = new ErrorText({});
        error_->setObjectName(QStringLiteral("tutorial-error"));
        texts->addWidget(error_);
        if (offering && guide_) {
            auto* buttons = new QHBoxLayout;
            buttons->setContentsMargins(0, 2, 0, 0);
            buttons->setSpacing(8);
            buttons->addStretch(1);
            auto* later = new PillButton(QStringLiteral("later"));
            // The panel is the connection's context object, so the connection ends with the panel.
            QObject::connect(later, &QAbstractButton::clicked, cat_.get(), [g = guide_] { g->close("closed"); });
            buttons->addWidget(later);
            buttons->addWidget(
                new PrimaryButton(QStringLiteral("show me how"), false, true, false, [g = guide_] { g->primary(); }));
            texts->addLayout(buttons);
        }
        bubble_ = bubble;
        catRow_->addWidget(catView_, 0, Qt::AlignBottom);
        catRow_->addWidget(bubble_, 1);
        // Fixed so that the texts wrap alike when measured and when shown. Margins of 14 and 14,
        // the cat's 80 and the spacing of 10 leave 282 pixels for the bubble.
        cat_->setFixedWidth(kCatWidth);
        if (!offering) {
            bar_ = std::make_unique<Panel>(kPanelFlags, composited);
            bar_->setObjectName(QStringLiteral("tutorial-bar"));
            auto* barRow = new QHBoxLayout(bar_.get());
            barRow->setContentsMargins(14, 6, 8, 6);
            barRow->setSpacing(10);
            barCount_ = textLabel({}, textFont(12.5), themed(colours::muted));
            barCount_->setObjectName(QStringLiteral("tutorial-counter"));
            barCount_->setWordWrap(false);
            barRow->addWidget(barCount_);
            if (guide_) {
                skip_ = new PillButton(QStringLiteral("skip this step"));
                // Skip, done and the offer's main button call the same primary(); what the press
                // means is left to the guide.
                QObject::connect(skip_, &QAbstractButton::clicked, bar_.get(), [g = guide_] { g->primary(); });
                barRow->addWidget(skip_);
                next_ = new PillButton({});
                next_->setObjectName(QStringLiteral("tutorial-next"));
                QObject::connect(next_, &QAbstractButton::clicked, bar_.get(), [g = guide_] { startNextLesson(*g); });
                barRow->addWidget(next_);
                done_ = new PrimaryButton(QStringLiteral("done"), false, true, false, [g = guide_] { g->primary(); });
                barRow->addWidget(done_);
                auto* close = new CloseMark;
                QObject::connect(close, &QAbstractButton::clicked, bar_.get(), [g = guide_] { g->close("closed"); });
                barRow->addWidget(close);
            }
        }
        // Last, since it writes to the widgets made above.
        refresh();
    }

    void hide() override {
        // The windows are kept, so placeCat and fit can show them again without building anything.
        cat_->hide();
        if (bar_) bar_->hide();
    }

    void placeCat(ScreenPoint origin, PanelSize size, double alpha) override {
        refresh();
        // Position, size and opacity are set before show, so a hidden panel first appears in its
        // place. Fractions are cut off, not rounded.
        cat_->setGeometry(static_cast<int>(origin.x), static_cast<int>(origin.y), static_cast<int>(size.width),
                          static_cast<int>(size.height));
        cat_->setWindowOpacity(alpha);
        // A program the user hid keeps its guide away until a window is shown.
        if (!cat_->isVisible() && !AppHiding::hidden()) {
            cat_->show();
            // The platform window applies an empty input shape only once it exists.
            if (!offering_ && cat_->windowHandle()) cat_->windowHandle()->setFlag(Qt::WindowTransparentForInput, true);
        }
    }

    PanelSize fit(ScreenRect area) override {
        // Comes before measuring, because the texts and the rows that show decide the height: a
        // new error makes the panel taller.
        refresh();
        if (bar_) {
            bar_->adjustSize();
            const QSize s = bar_->sizeHint();
            // Centred across the area, 6 pixels below its top: in an area from 0 to 1920 a bar 300
            // wide starts at 810.
            bar_->setGeometry(static_cast<int>(area.midX() - s.width() * 0.5), static_cast<int>(area.y + 6), s.width(),
                              s.height());
            if (!bar_->isVisible() && !AppHiding::hidden()) bar_->show();
        }
        // The texts wrap at the panel's width.
        return {double(kCatWidth), static_cast<double>(std::max(heightAtWidth(cat_.get(), kCatWidth), 110))};
    }

private:
    void refresh() {
        if (!guide_) return;
        const LessonStep* step = guide_->step();
        // The cat stands on the side away from the screen's edge.
        const bool right = guide_->catOnRight.get();
        // The row holds just the cat and the bubble, so index 1 means the cat stands on the right,
        // and it moves only when the side differs. With the cat taken out the bubble is the one
        // item left: inserting at 1 puts the cat after it, at 0 before it.
        if (right != (catRow_->indexOf(catView_) == 1)) {
            catRow_->removeWidget(catView_);
            catRow_->insertWidget(right ? 1 : 0, catView_, 0, Qt::AlignBottom);
        }
        title_->setText(QString::fromStdString(bubbleTitle(*guide_)));
        line_->setText(QString::fromStdString(bubbleLine(*guide_)));
        const auto dots = guideDots(*guide_);
        dots_->setDots(dots);
        // A hidden row takes no room in the layout, so the bubble closes up when there are no
        // dots, no upload or no error.
        dots_->setVisible(!dots.empty());
        const auto progress = uploadProgress(*guide_);
        upload_->setVisible(progress.has_value());
        if (progress) upload_->setProgress(*progress);
        const auto error = guide_->error.get();
        error_->setVisible(error.has_value());
        error_->setText(QString::fromStdString(error.value_or(std::string())));
        // Read on each refresh, so a change of the motion setting reaches the cat at the next one.
        const bool still = Theme::shared().reduceMotion();
        // The offer comes first and idles with a meow. A step that has a pose function gets what
        // that function returns; no step, or a step without one, idles. This runs on every
        // refresh, so play has to bear repeated calls with the same values.
        if (guide_->offering.get()) {
            catView_->play("idle", std::string("meow"), guide_->beat.get(), still);
        } else if (step && step->pose) {
            const Pose pose = step->pose(*guide_);
            catView_->play(pose.loop, pose.once, guide_->beat.get(), still);
        } else {
            catView_->play("idle", std::nullopt, guide_->beat.get(), still);
        }
        // skip_, next_ and done_ are made together, so testing one covers all three.
        if (bar_ && skip_) {
            barCount_->setText(QString::fromStdString(guideCounter(*guide_)));
            const GuideBarButtons buttons = guideBarButtons(*guide_);
            skip_->setVisible(buttons.skip);
            next_->setVisible(buttons.nextTitle.has_value());
            // A title of "sharing" reads "next: sharing"; without a title the button is hidden and
            // its text left alone.
            if (buttons.nextTitle) next_->setText(QStringLiteral("next: ") + QString::fromStdString(*buttons.nextTitle));
            done_->setVisible(buttons.done);
        } else if (bar_) {
            barCount_->setText(QString::fromStdString(guideCounter(*guide_)));
        }
    }

    CatGuide* guide_;
    bool offering_;
    // Both windows have no parent and are owned here; bar_ stays null for an offer. The plain
    // pointers below are widgets and a layout inside them, which go with their window and must not
    // be deleted by hand.
    std::unique_ptr<Panel> cat_;
    std::unique_ptr<Panel> bar_;
    QHBoxLayout* catRow_ = nullptr;
    CatView* catView_ = nullptr;
    QWidget* bubble_ = nullptr;
    GuideDotsView* dots_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* line_ = nullptr;
    UploadBar* upload_ = nullptr;
    ErrorText* error_ = nullptr;
    QLabel* barCount_ = nullptr;
    PillButton* skip_ = nullptr;
    PillButton* next_ = nullptr;
    PrimaryButton* done_ = nullptr;
};

}  // namespace

// A set keeps the compositor state it was made with, since its windows are shaped once, in their
// constructor.
std::unique_ptr<GuidePanels::Set> GuidePanelsQt::make(bool offering) {
    return std::make_unique<PanelSet>(guide_, offering, composited_);
}

}  // namespace tarvel::app::views
