// The drop panel's content: a card that says "release to add" and takes a drop into
// the default cloud, a row for each other connected cloud, and the recent folders as
// further targets. It follows the DropState (rebuilding its rows as they change).
// A drop hands the local files of its "text/uri-list" to DropActions::addFiles once
// (with the folder or cloud of the target and the source "drop") and then tells its
// owner it is done. It tells the owner when a drag enters or leaves it, so the panel
// waits for a drop that X delivers after the button's release. Main thread only.
#pragma once

#include "Tarveldrive/Model/Ports/DropActions.h"
#include "Tarveldrive/Model/StatusItem/DropState.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;
class QVBoxLayout;

namespace tarvel::app::views {

class DropCard;
class DropRow;

class DropPanelView : public QWidget {
public:
    // The panel that holds the view.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The cloud a folder's drive id belongs to (for the folder rows' details).
        virtual std::shared_ptr<Cloud> cloudForItem(const std::string& itemId) const = 0;
        // A drop was handed on: the panel may go.
        virtual void dropDone() = 0;
        virtual void dragInside(bool inside) = 0;
    };

    static constexpr double width = 290;

    // REQUIRES: `owner` outlives the view.
    DropPanelView(DropState& state, DropActions& actions, Owner& owner, QWidget* parent = nullptr);
    ~DropPanelView() override;

    // A drop on one of the targets (also what the widgets' drop events call).
    void dropped(const QMimeData& data, const std::optional<RecentFolder>& folder, const std::shared_ptr<Cloud>& cloud);
    void dragTracking(bool inside);

    // The rows now shown (titles, details), for tests.
    std::vector<DropRow*> rows() const;
    DropCard* card() const { return card_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();

    DropState& state_;
    DropActions& actions_;
    Owner& owner_;
    DropCard* card_;
    QWidget* rowsBox_;
    QVBoxLayout* rowsLayout_;
    std::vector<Subscription> watching_;
};

// A part of the panel that takes file drops for one target (a folder, a cloud, or
// the default cloud when both are none) and lights up while a drag is over it.
class DropTarget : public QWidget {
public:
    DropTarget(DropPanelView& panel, std::optional<RecentFolder> folder, std::shared_ptr<Cloud> cloud);
    bool targeted() const { return targeted_; }

protected:
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    DropPanelView& panel_;
    std::optional<RecentFolder> folder_;
    std::shared_ptr<Cloud> cloud_;
    bool targeted_ = false;
};

// The big target: the mark, "release to add" and the subtitle.
class DropCard : public DropTarget {
public:
    DropCard(DropPanelView& panel, DropState& state);
    QString subtitle() const;
    bool highlighted() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    DropState& state_;
};

// One further target: a symbol, a title and, at the right, a detail (or "drop" while
// a drag is over it).
class DropRow : public DropTarget {
public:
    DropRow(DropPanelView& panel, std::string symbol, QString title, std::optional<QString> detail,
            std::optional<RecentFolder> folder, std::shared_ptr<Cloud> cloud);
    QString title() const { return title_; }
    std::optional<QString> detail() const { return detail_; }
    QSize sizeHint() const override { return QSize(270, 36); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    QString title_;
    std::optional<QString> detail_;
};

}  // namespace tarvel::app::views
