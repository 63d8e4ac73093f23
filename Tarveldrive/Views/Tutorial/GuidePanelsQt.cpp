#include "Tarveldrive/Views/Tutorial/GuidePanelsQt.h"

#include "Tarveldrive/Views/Controls/PillButton.h"
#include "Tarveldrive/Views/Controls/TextLabel.h"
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
#include <QVBoxLayout>

namespace tarvel::app::views {

namespace {

constexpr Qt::WindowFlags kPanelFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                        Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;

constexpr double kPanelRadius = 18;
constexpr int kCatWidth = 360;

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

class PanelSet : public GuidePanels::Set {
public:
    PanelSet(CatGuide* guide, bool offering, bool composited) : guide_(guide), offering_(offering) {
        Qt::WindowFlags catFlags = kPanelFlags;
        // During a lesson clicks go through to what lies under the cat.
        if (!offering) catFlags |= Qt::WindowTransparentForInput;
        cat_ = std::make_unique<Panel>(catFlags, composited);
        cat_->setObjectName(QStringLiteral("tutorial-cat-panel"));
        auto* row = new QHBoxLayout(cat_.get());
        row->setContentsMargins(12, 10, 14, 10);
        row->setSpacing(10);
        catView_ = new CatView;
        catView_->setFixedSize(80, 87);
        row->addWidget(catView_, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        title_ = textLabel({}, textFont(14, QFont::DemiBold), themed(colours::bodyText));
        line_ = textLabel({}, textFont(12.5), themed(colours::muted));
        texts->addWidget(title_);
        texts->addWidget(line_);
        if (offering && guide_) {
            auto* buttons = new QHBoxLayout;
            auto* later = new PillButton(QStringLiteral("later"));
            QObject::connect(later, &QAbstractButton::clicked, cat_.get(), [g = guide_] { g->close("closed"); });
            buttons->addWidget(later);
            buttons->addWidget(
                new PrimaryButton(QStringLiteral("show me how"), false, true, true, [g = guide_] { g->primary(); }));
            texts->addLayout(buttons);
        }
        row->addLayout(texts, 1);
        cat_->setFixedWidth(kCatWidth);
        if (!offering) {
            bar_ = std::make_unique<Panel>(kPanelFlags, composited);
            bar_->setObjectName(QStringLiteral("tutorial-bar"));
            auto* barRow = new QHBoxLayout(bar_.get());
            barRow->setContentsMargins(14, 8, 10, 8);
            barRow->setSpacing(12);
            barTitle_ = textLabel({}, textFont(12.5, QFont::DemiBold), themed(colours::bodyText));
            barCount_ = textLabel({}, textFont(12.5), themed(colours::muted));
            barRow->addWidget(barTitle_);
            barRow->addWidget(barCount_);
            if (guide_) {
                primary_ = new PillButton(QStringLiteral("skip this step"));
                QObject::connect(primary_, &QAbstractButton::clicked, bar_.get(), [g = guide_] { g->primary(); });
                barRow->addWidget(primary_);
                auto* close = new PillButton(QStringLiteral("close"));
                QObject::connect(close, &QAbstractButton::clicked, bar_.get(), [g = guide_] { g->close("closed"); });
                barRow->addWidget(close);
            }
        }
        refresh();
    }

    void hide() override {
        cat_->hide();
        if (bar_) bar_->hide();
    }

    void placeCat(ScreenPoint origin, PanelSize size, double alpha) override {
        refresh();
        cat_->setGeometry(static_cast<int>(origin.x), static_cast<int>(origin.y), static_cast<int>(size.width),
                          static_cast<int>(size.height));
        cat_->setWindowOpacity(alpha);
        if (!cat_->isVisible()) {
            cat_->show();
            // The platform window applies an empty input shape only once it exists.
            if (!offering_ && cat_->windowHandle()) cat_->windowHandle()->setFlag(Qt::WindowTransparentForInput, true);
        }
    }

    PanelSize fit(ScreenRect area) override {
        refresh();
        if (bar_) {
            bar_->adjustSize();
            const QSize s = bar_->sizeHint();
            bar_->setGeometry(static_cast<int>(area.midX() - s.width() * 0.5), static_cast<int>(area.y + 6), s.width(),
                              s.height());
            if (!bar_->isVisible()) bar_->show();
        }
        // The texts wrap at the panel's width.
        return {double(kCatWidth), static_cast<double>(std::max(heightAtWidth(cat_.get(), kCatWidth), 110))};
    }

private:
    void refresh() {
        if (!guide_) return;
        const LessonStep* step = guide_->step();
        const Lesson* lesson = guide_->lesson();
        if (guide_->offering.get() && lesson) {
            title_->setText(QString::fromStdString(lesson->title));
            line_->setText(QString::fromStdString(lesson->pitch));
        } else if (step) {
            title_->setText(QString::fromStdString(step->title(*guide_)));
            line_->setText(QString::fromStdString(step->line(*guide_)));
        }
        if (step) {
            const Pose pose = step->pose(*guide_);
            catView_->play(pose.loop, pose.once, guide_->beat.get(), Theme::shared().reduceMotion());
        }
        if (bar_ && lesson) {
            barTitle_->setText(QString::fromStdString(lesson->title));
            barCount_->setText(QStringLiteral("%1 / %2").arg(guide_->index.get() + 1).arg(lesson->steps.size()));
            if (primary_) primary_->setText(guide_->atLastStep() ? QStringLiteral("done") : QStringLiteral("skip this step"));
        }
    }

    CatGuide* guide_;
    bool offering_;
    std::unique_ptr<Panel> cat_;
    std::unique_ptr<Panel> bar_;
    CatView* catView_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* line_ = nullptr;
    QLabel* barTitle_ = nullptr;
    QLabel* barCount_ = nullptr;
    PillButton* primary_ = nullptr;
};

}  // namespace

std::unique_ptr<GuidePanels::Set> GuidePanelsQt::make(bool offering) {
    return std::make_unique<PanelSet>(guide_, offering, composited_);
}

}  // namespace tarvel::app::views
