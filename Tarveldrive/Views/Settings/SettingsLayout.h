// The pieces every settings pane is built from: the backdrop behind the pane area,
// the pane frame (a scrolling column with a pill, a headline and an optional line
// under it), cards (rounded groups of rows), rows (title, detail, an unbroken tail,
// trailing controls; a hairline above every row but a card's first), switch rows and
// section labels. They hold no logic: every value is handed in by the pane.
// Main thread only.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <string>

class QHBoxLayout;
class QVBoxLayout;

namespace tarvel::app::views {

class SettingsBackdrop : public QWidget {
public:
    explicit SettingsBackdrop(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A switch drawn as a capsule with a knob.
class Toggle : public QAbstractButton {
public:
    explicit Toggle(bool on, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

class Pane : public QScrollArea {
public:
    Pane(const std::string& pill, const std::string& title, const std::string& sub, QWidget* parent = nullptr);
    // Adds a card, a label or any widget below the header.
    void add(QWidget* widget);
    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_;
};

// Its shadow is drawn by the pane it stands in (it falls outside the card).
class Card : public QWidget {
public:
    static constexpr double radius = 22;
    static constexpr double shadowBlur = 22;
    static constexpr double shadowDrop = 12;
    static constexpr double shadowOpacity = 0.07;

    explicit Card(QWidget* parent = nullptr);
    void add(QWidget* row);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* rows_;
};

class Row : public QWidget {
public:
    Row(const std::string& title, const std::string& detail, bool first, bool oneLine = false,
        const std::string& tail = {}, QWidget* parent = nullptr);
    // Adds a control at the trailing edge, in order.
    void addTrailing(QWidget* control);
    // Adds a control to a line under the detail, in order: for controls too wide to
    // stand beside the text without squeezing it.
    void addBelow(QWidget* control);
    // The symbol drawn before the title (18 points), in `tint` (0xRRGGBB) or muted.
    void setLogo(const std::string& symbol, std::optional<uint32_t> tint);
    QLabel* detailLabel() const { return detail_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool first_;
    QHBoxLayout* line_;
    QLabel* logo_ = nullptr;
    QLabel* detail_ = nullptr;
    QHBoxLayout* trailing_;
    QVBoxLayout* text_;
    QHBoxLayout* below_ = nullptr;
};

class SwitchRow : public Row {
public:
    SwitchRow(const std::string& title, const std::string& detail, bool on, std::function<void(bool)> changed,
              QWidget* parent = nullptr);
    Toggle* toggle() const { return toggle_; }

private:
    Toggle* toggle_;
};

// A small heading between cards.
QWidget* sectionLabel(const std::string& text);
// A plain text button in the window's pill style.
QAbstractButton* plainButton(const std::string& title, std::function<void()> action, bool enabled = true);
QString qs(const std::string& text);

}  // namespace tarvel::app::views
