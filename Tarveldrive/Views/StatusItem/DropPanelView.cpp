#include "Tarveldrive/Views/StatusItem/DropPanelView.h"

#include "Tarveldrive/Views/Controls/PillLabel.h"
#include "Tarveldrive/Views/Decor/TarvelMark.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace tarvel::app::views {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), int(text.size())); }

bool offersFiles(const QMimeData* data) { return data && data->hasFormat(kUriList); }

}  // namespace

DropPanelView::DropPanelView(DropState& state, DropActions& actions, Owner& owner, QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions), owner_(owner) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    card_ = new DropCard(*this, state_);
    column->addWidget(card_);
    rowsBox_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    column->addWidget(rowsBox_);
    setFixedWidth(int(width));
    auto refresh = [this](const auto&) {
        rebuild();
        card_->update();
    };
    watching_.push_back(state_.count.observe(refresh));
    watching_.push_back(state_.target.observe(refresh));
    watching_.push_back(state_.others.observe(refresh));
    watching_.push_back(state_.folders.observe(refresh));
    watching_.push_back(state_.iconTargeted.observe([this](const bool&) { card_->update(); }));
    rebuild();
}

DropPanelView::~DropPanelView() = default;

int DropPanelView::heightForWidth(int) const { return sizeHint().height(); }

void DropPanelView::rebuild() {
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& cloud : state_.others.get()) {
        rowsLayout_->addWidget(new DropRow(*this, "externaldrive.fill", QString::fromStdString(dropCloudRowTitle(cloud->name.get())),
                                           std::nullopt, std::nullopt, cloud));
    }
    if (!state_.folders->empty()) {
        auto* caption = new PillLabel(qs(dropFolderCaption));
        auto* holder = new QWidget;
        auto* line = new QVBoxLayout(holder);
        line->setContentsMargins(4, 8, 4, 2);
        line->addWidget(caption, 0, Qt::AlignLeft);
        rowsLayout_->addWidget(holder);
        const bool several = !state_.others->empty();
        for (const RecentFolder& folder : state_.folders.get()) {
            std::optional<QString> detail;
            if (several) {
                if (auto text = dropFolderDetail(true, owner_.cloudForItem(folder.id))) detail = QString::fromStdString(*text);
            }
            rowsLayout_->addWidget(
                new DropRow(*this, "folder.fill", QString::fromStdString(folder.name), detail, folder, nullptr));
        }
    }
    rowsBox_->setVisible(rowsLayout_->count() > 0);
    adjustSize();
}

std::vector<DropRow*> DropPanelView::rows() const {
    std::vector<DropRow*> rows;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        if (auto* row = dynamic_cast<DropRow*>(rowsLayout_->itemAt(i)->widget())) rows.push_back(row);
    }
    return rows;
}

void DropPanelView::dropped(const QMimeData& data, const std::optional<RecentFolder>& folder,
                            const std::shared_ptr<Cloud>& cloud) {
    const QByteArray list = data.data(kUriList);
    const auto files = localFilesFromUriList(std::string_view(list.constData(), size_t(list.size())));
    dragTracking(false);
    actions_.addFiles(files, folder, cloud, "drop");
    owner_.dropDone();
}

void DropPanelView::dragTracking(bool inside) {
    owner_.dragInside(inside);
}

void DropPanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPanelBackground(p, QRectF(rect()), 22, 0.94);
}

// ---- Targets

DropTarget::DropTarget(DropPanelView& panel, std::optional<RecentFolder> folder, std::shared_ptr<Cloud> cloud)
    : QWidget(nullptr), panel_(panel), folder_(std::move(folder)), cloud_(std::move(cloud)) {
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DropTarget::dragEnterEvent(QDragEnterEvent* event) {
    if (!offersFiles(event->mimeData())) return;
    event->acceptProposedAction();
    targeted_ = true;
    panel_.dragTracking(true);
    update();
}

void DropTarget::dragLeaveEvent(QDragLeaveEvent*) {
    targeted_ = false;
    panel_.dragTracking(false);
    update();
}

void DropTarget::dropEvent(QDropEvent* event) {
    targeted_ = false;
    event->acceptProposedAction();
    panel_.dropped(*event->mimeData(), folder_, cloud_);
}

// ---- Card

DropCard::DropCard(DropPanelView& panel, DropState& state) : DropTarget(panel, std::nullopt, nullptr), state_(state) {}

QString DropCard::subtitle() const { return QString::fromStdString(dropSubtitle(state_.count.get(), state_.target.get())); }

bool DropCard::highlighted() const { return targeted() || state_.iconTargeted.get(); }

QSize DropCard::sizeHint() const {
    const double title = QFontMetricsF(textFont(19)).height();
    const double sub = QFontMetricsF(textFont(12, QFont::Medium)).height();
    return QSize(270, int(std::ceil(22 + 40 + 6 + title + 6 + sub + 22)));
}

void DropCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(rect());
    p.fillPath(roundedPath(body, 18), themed(colours::onInk));
    if (highlighted()) strokeInside(p, body, 18, themed(colours::petal, 0.9), 1.5);
    const bool reduce = Theme::shared().reduceMotion();
    const QRectF mark(body.center().x() - 20, 22, 40, 40);
    p.save();
    if (highlighted() && !reduce) {
        p.translate(mark.center());
        p.rotate(-6);
        p.scale(1.12, 1.12);
        p.translate(-mark.center());
    }
    paintMark(p, mark, themed(colours::markFill), themed(colours::markStemOnDark));
    p.restore();
    const QFont titleFont = textFont(19, QFont::Normal, false, -0.6);
    const double titleHeight = QFontMetricsF(titleFont).height();
    p.setFont(titleFont);
    p.setPen(themed(colours::bodyText));
    p.drawText(QRectF(0, mark.bottom() + 6, width(), titleHeight), Qt::AlignHCenter | Qt::AlignTop, qs(dropTitle));
    const QFont subFont = textFont(12, QFont::Medium);
    p.setFont(subFont);
    p.setPen(themed(colours::bodyText, 0.7));
    p.drawText(QRectF(8, mark.bottom() + 12 + titleHeight, width() - 16, QFontMetricsF(subFont).height()),
               Qt::AlignHCenter | Qt::AlignTop, subtitle());
}

// ---- Row

DropRow::DropRow(DropPanelView& panel, std::string symbol, QString title, std::optional<QString> detail,
                 std::optional<RecentFolder> folder, std::shared_ptr<Cloud> cloud)
    : DropTarget(panel, std::move(folder), std::move(cloud)),
      symbol_(std::move(symbol)),
      title_(std::move(title)),
      detail_(std::move(detail)) {
    setFixedHeight(36);
}

void DropRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(rect());
    p.fillPath(capsulePath(body), targeted() ? themed(colours::petal, 0.45) : themed(colours::wash));
    double x = 14;
    p.setPen(themed(colours::ink));
    p.setFont(symbolFont(13));
    p.drawText(QRectF(x, 0, 16, height()), Qt::AlignCenter, symbolText(symbol_));
    x += 16 + 10;
    QString right;
    QFont rightFont;
    QColor rightColour;
    if (targeted()) {
        right = QStringLiteral("drop");
        rightFont = textFont(11, QFont::DemiBold);
        rightColour = themed(colours::ink);
    } else if (detail_) {
        right = *detail_;
        rightFont = textFont(11);
        rightColour = themed(colours::muted);
    }
    const double rightWidth = right.isEmpty() ? 0 : QFontMetricsF(rightFont).horizontalAdvance(right) + 10;
    const QFont titleFont = textFont(13.5);
    p.setFont(titleFont);
    p.setPen(themed(colours::bodyText));
    const double room = width() - 14 - x - rightWidth;
    p.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(titleFont).elidedText(title_, Qt::ElideRight, room));
    if (!right.isEmpty()) {
        p.setFont(rightFont);
        p.setPen(rightColour);
        p.drawText(QRectF(0, 0, width() - 14, height()), Qt::AlignVCenter | Qt::AlignRight, right);
    }
}

}  // namespace tarvel::app::views
