// The command palette's content, 680 × 500: the search field (with an "esc" chip
// while something is typed), the drive statistics while nothing is, the rows in their
// sections ("nothing called “…” yet" when there are none), and the action bar with the
// footer line (or the flashed message), the selected row's main button and the help,
// settings and quit buttons. Behind the search field and the statistics lies the
// blossom scene, faded out toward the list (dimmer at night). Over it float the selected row's actions and, while a
// question is pending, a dimmed layer with its card; a click on the dim answers "keep".
//
// It only draws the palette and forwards input: typing sets the query, keys go to
// `Palette::handleKey` first, a click on a row selects and runs it. It rebuilds when
// anything it shows changes. A new selection scrolls the list just enough to show
// its row, with the palette's spring (its short ease-out with reduced motion); a new
// query or a reopening shows the top at once. Each opening grows the whole content
// from 0.98 to full size with the same motion (never with reduced motion), drawn by
// the view itself, so it shows with or without a compositor. Nothing ticks while
// nothing moves. Main thread only. REQUIRES: the model and the palette outlive it.
#pragma once

#include "Tarveldrive/Model/Palette/Palette.h"
#include "Tarveldrive/Model/Palette/PaletteWatch.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tarvel::app::views {

class KeyChip;
class Tween;
class PaletteRowView;
class StatTickets;
class QuestionCardView;
class ScaleEffect;

class PaletteView : public QWidget {
public:
    static constexpr int kWidth = 680;
    static constexpr int kHeight = 500;

    PaletteView(AppModel& model, Palette& palette, QWidget* parent = nullptr);
    ~PaletteView() override;

    QLineEdit* searchField() const { return search_; }
    StatTickets* tickets() const { return tickets_; }
    std::vector<PaletteRowView*> rowViews() const { return rows_; }
    QLabel* emptyLine() const { return empty_; }
    QLabel* statusLine() const { return status_; }
    QWidget* headerScene() const { return scene_; }
    // The list's scroll position, and where a running scroll is going.
    int scrollPosition() const;
    int scrollTarget() const;
    // Ends a running scroll where it is going.
    void finishScroll();
    QWidget* actionPanel() const { return actionPanel_; }
    QWidget* questionLayer() const { return question_; }
    QuestionCardView* questionCard() const { return card_; }
    // The scale the content is drawn at (1 at rest), and whether it is still moving.
    double openingScale() const;
    bool opening() const;
    // Ends a running opening at full size.
    void finishOpening();
    // Draws what the palette holds now (the watch does it on the next turn).
    void rebuild();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuildList(const std::vector<PaletteSection>& sections);
    void rebuildBar(const std::optional<PaletteRow>& selected, bool hasActions);
    void rebuildActionPanel(const std::optional<PaletteRow>& selected);
    void rebuildQuestion();
    void placeOverlays();
    // Scrolls to show the selected row (`selected`, none for the first row) after a
    // rebuild: animated for a new selection, at once to the top otherwise.
    void followSelection(PaletteRowView* selected, size_t selection, bool toTop);
    void styleScene();
    // Starts the opening's growth (at full size at once with reduced motion).
    void startOpening();
    void drawAtScale();

    AppModel& model_;
    Palette& palette_;
    QLineEdit* search_ = nullptr;
    KeyChip* escChip_ = nullptr;
    StatTickets* tickets_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* listHost_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<PaletteRowView*> rows_;
    PaletteRowView* selectedView_ = nullptr;
    QWidget* bar_ = nullptr;
    QLabel* warning_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* barRight_ = nullptr;
    QWidget* actionPanel_ = nullptr;
    QWidget* question_ = nullptr;
    QuestionCardView* card_ = nullptr;
    std::unique_ptr<PaletteWatch> watch_;
    bool shownBefore_ = false;  // the palette was open at the last rebuild
    QWidget* header_ = nullptr;
    QWidget* scene_ = nullptr;
    Tween* scrollTween_ = nullptr;
    Tween* openTween_ = nullptr;
    ScaleEffect* scaleEffect_ = nullptr;  // set only while the opening moves
    std::optional<size_t> lastSelection_;
    std::string lastQuery_;
};

}  // namespace tarvel::app::views
