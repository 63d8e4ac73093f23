#include "Tarveldrive/Views/Settings/SettingsWindow.h"

#include "Tarveldrive/Views/Controls/IconTile.h"
#include "Tarveldrive/Views/Settings/SettingsLayout.h"
#include "Tarveldrive/Views/Settings/SettingsPanes.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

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
    areaLayout_ = new QVBoxLayout(area_);
    areaLayout_->setContentsMargins(0, 0, 0, 0);
    row->addWidget(area_, 1);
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
    if (pane_) {
        areaLayout_->removeWidget(pane_);
        pane_->hide();
        pane_->deleteLater();
    }
    pane_ = paneFor(panes_.pane().get(), context_);
    pane_->setObjectName(qs("pane-view-" + SettingsPanes::shownPane(panes_.pane().get())));
    areaLayout_->addWidget(pane_);
    pane_->show();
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
