/*
 * Shows the guide's state as a panel of widgets and sends its buttons' clicks back to the guide or
 * to Actions. Nothing is updated in place: a change of the guide's steps or of its on value runs
 * rebuild(), which throws the current content widget away and makes another from the guide's
 * present values. The panel's background is painted by the view itself, behind that content.
 */
#include "Tarveldrive/Views/Onboarding/FuseGuideView.h"

#include "Tarveldrive/Views/Controls/PillButton.h"
#include "Tarveldrive/Views/Controls/TextLabel.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvel::app::views {

namespace {

// The round step badge: the number, or a check mark once done.
class StepBadge : public QWidget {
public:
    // Keeps its own copy of the step, so the badge does not depend on the guide's list staying as
    // it was. It does not follow later changes; rebuild() makes another badge.
    StepBadge(const FuseGuide::Step& step) : step_(step) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(step_.active ? themed(colours::ink) : themed(colours::wash));
        p.drawEllipse(rect());
        if (step_.done) {
            p.setFont(symbolFont(12, QFont::Black));
            p.setPen(themed(colours::muted));
            p.drawText(rect(), Qt::AlignCenter, symbolText("checkmark"));
            return;
        }
        p.setFont(textFont(11, QFont::Bold));
        p.setPen(step_.active ? themed(colours::onInk) : themed(colours::muted));
        p.drawText(rect(), Qt::AlignCenter, QString::number(step_.number));
    }

private:
    FuseGuide::Step step_;
};

}  // namespace

FuseGuideView::FuseGuideView(FuseGuide& guide, Actions& actions, QWidget* parent)
    : QWidget(parent), guide_(guide), actions_(actions) {
    // The corners outside the rounded panel are not painted, so what lies behind the view shows
    // there.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(320);
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(14, 14, 14, 14);
    subscriptions_.push_back(guide_.steps.observe([this](const auto&) { rebuild(); }));
    subscriptions_.push_back(guide_.on.observe([this](const auto&) { rebuild(); }));
    rebuild();
}

void FuseGuideView::rebuild() {
    // Everything is rebuilt in a fresh content widget: the rows nest layouts in
    // layouts, and a widget left behind in one of them would stay painted.
    if (content_) {
        // Hidden at once because the deletion waits for the event loop, and a hidden widget takes
        // no room in the layout. The deletion has to wait because the rebuild may have been set
        // off by a click on a button inside this very content.
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* rows = new QVBoxLayout(content_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    outer_->addWidget(content_);
    // Header: title, subtitle and the close button.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addWidget(textLabel(QString::fromStdString(guide_.title()), textFont(14.5, QFont::DemiBold),
                            themed(colours::bodyText)));
    titles->addWidget(textLabel(QString::fromStdString(guide_.subtitle()), textFont(11.5), themed(colours::muted)));
    header->addLayout(titles, 1);
    auto* close = new QToolButton;
    close->setText(symbolText("xmark"));
    close->setFont(symbolFont(11));
    close->setToolTip(QStringLiteral("close"));
    close->setAutoRaise(true);
    // The connection ends with the button, so discarded content leaves no handlers behind on this
    // view.
    QObject::connect(close, &QToolButton::clicked, this, [this] { guide_.close(); });
    header->addWidget(close, 0, Qt::AlignTop);
    rows->addLayout(header);

    // Once the guide is on, the rows are left out and the panel holds just the header and the
    // bottom button.
    if (!guide_.on.get()) {
        for (const auto& step : guide_.steps.get()) {
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            row->addWidget(new StepBadge(step), 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(4);
            const QColor tone = step.active ? themed(colours::bodyText) : themed(colours::muted);
            texts->addWidget(textLabel(QString::fromStdString(step.text), textFont(13.5), tone));
            // A done step keeps its text alone. An open one adds its problem, and a command row if
            // it has a command.
            if (!step.done) {
                texts->addWidget(textLabel(QString::fromStdString(step.problem), textFont(11.5), themed(colours::muted)));
                if (!step.command.empty()) {
                    auto* commandRow = new QHBoxLayout;
                    auto* command = textLabel(QString::fromStdString(step.command), QFont(QStringLiteral("monospace"), 9),
                                          themed(colours::bodyText));
                    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
                    commandRow->addWidget(command, 1);
                    auto* copy = new PillButton(QStringLiteral("copy"));
                    // Copied for the handler, because step refers to an element of the guide's
                    // list, which may have changed by the time of the click.
                    const std::string text = step.command;
                    QObject::connect(copy, &QAbstractButton::clicked, this, [this, text] {
                        actions_.copy(text);
                    });
                    commandRow->addWidget(copy, 0, Qt::AlignTop);
                    texts->addLayout(commandRow);
                }
            }
            row->addLayout(texts, 1);
            rows->addLayout(row);
        }
    }
    // Height beyond the rows' own (a wrapped line's estimate) goes above the button,
    // not between two steps.
    rows->addStretch(1);
    // Closing the guide may change an observed value and so rebuild the panel while this handler
    // runs. The button then lives on until the event loop deletes it, so the call to back() can
    // still follow.
    rows->addWidget(new PrimaryButton(QStringLiteral("back to tarvel drive"), false, true, false, [this] {
        guide_.close();
        actions_.back();
    }));
    adjustSize();
    update();
}

void FuseGuideView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintPanelBackground(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, 1);
}

}  // namespace tarvel::app::views
