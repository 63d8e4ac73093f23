#include "Tarveldrive/Views/Settings/SettingsWindow.h"

#include "Tarveldrive/Model/Theme/Motion.h"
#include "Tarveldrive/Views/Controls/IconTile.h"
#include "Tarveldrive/Views/Controls/Tween.h"
#include "Tarveldrive/Views/Settings/SettingsLayout.h"
#include "Tarveldrive/Views/Settings/SettingsPanes.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarvel::app::views {

namespace {

// One sidebar row: the whole rectangle takes the click.
class SidebarRow : public QWidget {
public:
    SidebarRow(const SettingsPaneEntry& entry, std::function<bool()> selected, std::function<void()> click)
        : selected_(std::move(selected)), click_(std::move(click)) {
        setFixedHeight(34);
        setCursor(Qt::PointingHandCursor);
        setObjectName(qs("pane-" + entry.id));
        setAccessibleName(qs(entry.title));
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(8, 0, 8, 0);
        line->setSpacing(10);
        line->addWidget(new IconTile(entry.icon, 22, false));
        title_ = new QLabel(qs(entry.title));
        line->addWidget(title_);
        line->addStretch(1);
        refresh();
    }
    void refresh() {
        title_->setFont(textFont(13, selected_() ? QFont::Medium : QFont::Normal));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!selected_()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themed(colours::raised));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint())) click_();
    }

private:
    std::function<bool()> selected_;
    std::function<void()> click_;
    QLabel* title_;
};

}  // namespace

// A still picture of the pane going, fading as it slides away; it takes no clicks.
class PanePicture : public QWidget {
public:
    PanePicture(QPixmap picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setOpacity(double opacity) {
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity_);
        p.drawPixmap(0, 0, picture_);
    }

private:
    QPixmap picture_;
    double opacity_ = 1;
};

SettingsWindow::SettingsWindow(SettingsContext& context, const std::string& firstPane, SettingsNav& nav)
    : context_(context), nav_(nav), panes_(firstPane, nav) {
    setWindowTitle("tarvel drive settings");
    setFixedSize(contentWidth, contentHeight);
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowTitleHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFont(textFont(13));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    buildSidebar();
    row->addWidget(sidebar_);
    auto* line = new QWidget;
    line->setFixedWidth(1);
    line->setAutoFillBackground(true);
    setThemedColour(line, QPalette::Window, colours::hairline);
    row->addWidget(line);
    area_ = new SettingsBackdrop;
    area_->installEventFilter(this);
    row->addWidget(area_, 1);
    switch_ = new Tween(this, [this] { placePanes(); });
    switch_->jump(1);
    paneWatch_ = panes_.pane().observe([this](const std::string&) { showPane(); });
    showPane();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::buildSidebar() {
    sidebar_ = new QWidget;
    sidebar_->setFixedWidth(sidebarWidth);
    sidebar_->setAutoFillBackground(true);
    setThemedColour(sidebar_, QPalette::Window, colours::wash);
    auto* column = new QVBoxLayout(sidebar_);
    column->setContentsMargins(10, 40, 10, 8);
    column->setSpacing(2);
    for (const SettingsPaneEntry& entry : SettingsPanes::table()) {
        const std::string id = entry.id;
        auto* rowWidget = new SidebarRow(
            entry, [this, id] { return panes_.isSelected(id); }, [this, id] { panes_.select(id); });
        column->addWidget(rowWidget);
        Subscription* keepWatch = new Subscription(panes_.pane().observe([rowWidget](const std::string&) {
            rowWidget->refresh();
        }));
        QObject::connect(rowWidget, &QObject::destroyed, [keepWatch] { delete keepWatch; });
    }
    column->addStretch(1);
    auto* footer = new QLabel(qs("tarvel drive " + context_.version));
    footer->setObjectName("settings-version");
    footer->setFont(textFont(11));
    footer->setContentsMargins(8, 8, 8, 8);
    setThemedColour(footer, QPalette::WindowText, colours::muted);
    column->addWidget(footer);
}

void SettingsWindow::showPane() {
    const WindowMotion motion{Theme::shared().reduceMotion()};
    if (pane_) {
        // The pane that goes leaves a picture of itself; its controls go at once.
        delete leaving_;
        leaving_ = nullptr;
        if (isVisible() && pane_->isVisible()) {
            leaving_ = new PanePicture(pane_->grab(), area_);
            leaving_->setGeometry(pane_->geometry());
            leaving_->show();
        }
        // Hidden now, deleted later (the click that changed the pane may come from
        // inside it), and with the window should that come first: its posted work
        // reaches the context, which goes with the window.
        pane_->hide();
        pane_->setObjectName(QString());
        pane_->deleteLater();
        pane_ = nullptr;
        fade_ = nullptr;
    }
    pane_ = paneFor(panes_.pane().get(), context_);
    pane_->setObjectName(qs("pane-view-" + SettingsPanes::shownPane(panes_.pane().get())));
    pane_->setParent(area_);
    pane_->setGeometry(area_->rect());
    pane_->show();
    if (!leaving_) {
        switch_->jump(1);
        return;
    }
    reduced_ = motion.reduce;
    fade_ = new QGraphicsOpacityEffect(pane_);
    pane_->setGraphicsEffect(fade_);
    switch_->jump(0);
    switch_->animate(1, [motion](double s) { return motion.progress(s); }, motion.settleTime());
}

void SettingsWindow::placePanes() {
    const double p = switch_->value();
    const double shift = reduced_ ? 0 : paneShift;
    const QRect area = area_->rect();
    const bool done = !switch_->running() && p == 1;
    if (pane_) {
        pane_->setGeometry(area.translated(0, int(std::lround((1 - p) * shift))));
        if (fade_) fade_->setOpacity(std::clamp(p, 0.0, 1.0));
        if (done && fade_) {
            pane_->setGraphicsEffect(nullptr);  // deletes it
            fade_ = nullptr;
        }
    }
    if (leaving_) {
        leaving_->move(0, int(std::lround(std::clamp(p, 0.0, 1.0) * shift)));
        leaving_->setOpacity(std::clamp(1 - p, 0.0, 1.0));
        if (done) {
            delete leaving_;
            leaving_ = nullptr;
        }
    }
}

QWidget* SettingsWindow::leavingPane() const { return leaving_; }

bool SettingsWindow::switching() const { return switch_->running(); }

double SettingsWindow::paneOpacity() const { return fade_ ? fade_->opacity() : 1.0; }

void SettingsWindow::finishSwitch() { switch_->finish(); }

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) placePanes();
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::present(const std::optional<std::string>& pane, bool focus) {
    if (pane) nav_.requested.set(*pane);
    setAttribute(Qt::WA_ShowWithoutActivating, !focus);
    show();
    raise();
    if (focus) activateWindow();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // The one window is kept for the next time.
    event->ignore();
    hide();
}

}  // namespace tarvel::app::views
