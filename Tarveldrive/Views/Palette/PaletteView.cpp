/*
 * Lays out the palette panel and keeps it in step with the model: a header with the search field,
 * a scrolling list, a bottom bar, and two overlays placed by hand above them. The constructor
 * makes the lasting widgets; rebuild(), called by a watch, reads the palette's state and makes the
 * rows, the bar's right side and the overlays anew. Input goes the other way: keys in the search
 * field, clicks and buttons call the palette, and the view follows through the watch. Two tweens
 * outlive the rebuilds, one scrolling the list and one scaling the panel on opening.
 */
#include "Tarveldrive/Views/Palette/PaletteView.h"

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Palette/PaletteTexts.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"
#include "Tarveldrive/Model/Theme/ThemeColour.h"
#include "Tarveldrive/Views/Controls/KeyChip.h"
#include "Tarveldrive/Views/Controls/PillLabel.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Model/Palette/PaletteMotion.h"
#include "Tarveldrive/Views/Controls/ScaleEffect.h"
#include "Tarveldrive/Views/Controls/Tween.h"
#include "Tarveldrive/Views/Decor/BlossomScene.h"
#include "Tarveldrive/Views/Decor/TarvelMark.h"
#include "Tarveldrive/Views/Palette/PaletteRowView.h"
#include "Tarveldrive/Views/Palette/QuestionCardView.h"
#include "Tarveldrive/Views/Palette/ShowChildren.h"
#include "Tarveldrive/Views/Palette/ThemedLabel.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/StatTickets.h"
#include "Tarveldrive/Views/Theme/Theme.h"
#include "Tarveldrive/Views/Theme/WindowShape.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QScrollBar>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvel::app::views {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// The length is passed along because a string view need not end in a null character.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

// Empties a layout for a rebuild. An item taken out belongs to the caller, so both the widget and
// its item are deleted here. A nested layout is its own item: the recursion empties it, then it is
// deleted as the item. Spacers have neither and just go.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget()) delete item->widget();
        else if (item->layout()) clear(item->layout());
        delete item;
    }
}

// Reduces a Qt key event to what the palette decides on. Keys without a code of their own become
// `other`, still with their modifiers, and the main Return key stays apart from the keypad's
// Enter. On macOS Qt reports Command as ControlModifier, so this flag means Command there.
PaletteKey toKey(const QKeyEvent& e) {
    using Code = PaletteKey::Code;
    Code code = Code::other;
    switch (e.key()) {
    case Qt::Key_Return: code = Code::returnKey; break;
    case Qt::Key_Enter: code = Code::enter; break;
    case Qt::Key_Escape: code = Code::escape; break;
    case Qt::Key_Up: code = Code::up; break;
    case Qt::Key_Down: code = Code::down; break;
    case Qt::Key_Backspace: code = Code::backspace; break;
    case Qt::Key_C: code = Code::c; break;
    case Qt::Key_Q: code = Code::q; break;
    case Qt::Key_O: code = Code::o; break;
    case Qt::Key_K: code = Code::k; break;
    case Qt::Key_Comma: code = Code::comma; break;
    default: break;
    }
    return PaletteKey{code, bool(e.modifiers() & Qt::ControlModifier), bool(e.modifiers() & Qt::ShiftModifier),
                      e.isAutoRepeat()};
}

// The dim behind a question: a click on it is the "keep" answer.
class DimLayer : public QWidget {
public:
    DimLayer(std::function<void()> keep, QWidget* parent) : QWidget(parent), keep_(std::move(keep)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 22, 22);
        p.fillPath(shape, QColor(0, 0, 0, int(0.42 * 255)));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) keep_();
    }

private:
    std::function<void()> keep_;
};

// One line of the action panel.
class ActionLine : public QWidget {
public:
    ActionLine(const PaletteAction& action, bool highlighted, std::function<void()> run, QWidget* parent)
        : QWidget(parent), highlighted_(highlighted), run_(std::move(run)) {
        setFixedHeight(32);
        setObjectName(q(action.title));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 10, 0);
        row->setSpacing(10);
        auto* icon = themedLabel(symbolText(action.icon), symbolFont(14), colours::ink, this);
        icon->setFixedWidth(18);
        row->addWidget(icon);
        row->addWidget(themedLabel(q(action.title), textFont(13), colours::bodyText, this));
        row->addStretch(1);
        if (action.keys) row->addWidget(new KeyChip(q(*action.keys), this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!highlighted_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(shape, themed(colours::wash));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) run_();
    }

private:
    bool highlighted_;
    std::function<void()> run_;
};

// The action panel's background; its lines are child widgets in a layout, drawn on top of it.
class ActionPanelView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintPanelBackground(p, QRectF(rect()), 16, 0.97);
    }
};

// The search field's capsule: a soft fill with a hairline along the inside of its edge,
// drawn over the header's scene.
class SearchCapsule final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        QPainterPath shape;
        // Half the height as radius gives fully round ends: 22 for the constructor's 44-point
        // capsule.
        shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(shape, themed(colours::paper, 0.7));
        strokeInside(p, r, r.height() / 2, themed(colours::hairline), 1);
    }
};

// Makes one of the bar's small symbol buttons. It refuses the focus, so a click leaves the
// keyboard in the search field, and `parent` both owns the button and bounds the connection's
// life.
QToolButton* iconButton(const std::string& symbol, const QString& tip, std::function<void()> run, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setFixedSize(26, 26);
    b->setFont(symbolFont(12));
    b->setText(symbolText(symbol));
    b->setToolTip(tip);
    b->setObjectName(q(symbol));
    b->setFocusPolicy(Qt::NoFocus);
    setTextColour(b, colours::muted);
    QObject::connect(b, &QToolButton::clicked, parent, [run = std::move(run)] { run(); });
    return b;
}

}  // namespace

// Builds everything that outlives a rebuild. The watch comes last because its callback is
// rebuild(), which relies on the widgets and tweens made above it.
PaletteView::PaletteView(AppModel& model, Palette& palette, QWidget* parent)
    : QWidget(parent), model_(model), palette_(palette) {
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* capsule = new SearchCapsule(this);
    capsule->setObjectName("searchCapsule");
    capsule->setFixedHeight(44);
    auto* capsuleRow = new QHBoxLayout(capsule);
    capsuleRow->setContentsMargins(16, 0, 16, 0);
    capsuleRow->setSpacing(10);
    capsuleRow->addWidget(themedLabel(symbolText("magnifyingglass"), symbolFont(15, QFont::Medium), colours::ink, capsule));
    search_ = new QLineEdit(capsule);
    search_->setFrame(false);
    search_->setPlaceholderText("search your drive or type a command\u2026");
    search_->setFont(textFont(17, QFont::Normal, false, -0.3));
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    search_->setStyleSheet("background: transparent");
    setTextColour(search_, colours::bodyText);
    search_->installEventFilter(this);
    // textEdited, not textChanged: it is sent for the user's typing but not for the setText() in
    // rebuild(), so the palette's own query doesn't come back to it as a new one.
    QObject::connect(search_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { palette_.setQuery(text.toStdString()); });
    capsuleRow->addWidget(search_, 1);
    escChip_ = new KeyChip("esc", capsule);
    capsuleRow->addWidget(escChip_);
    // The header: the search capsule and the statistics over the blossom scene, which
    // fades out toward the list and lets clicks through.
    header_ = new QWidget(this);
    header_->setObjectName("paletteHeader");
    auto* headerColumn = new QVBoxLayout(header_);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(0);
    // The scene is in no layout, or it would take a place of its own in the column; eventFilter()
    // gives it the header's rectangle, and lower() puts it behind its siblings.
    scene_ = new BlossomScene(header_);
    scene_->setObjectName("headerScene");
    scene_->setAttribute(Qt::WA_TransparentForMouseEvents);
    scene_->lower();
    header_->installEventFilter(this);
    styleScene();
    QObject::connect(&Theme::shared(), &Theme::changed, this, [this] { styleScene(); });
    capsule->setParent(header_);
    auto* capsuleHolder = new QHBoxLayout;
    capsuleHolder->setContentsMargins(12, 12, 12, 6);
    capsuleHolder->addWidget(capsule);
    headerColumn->addLayout(capsuleHolder);

    tickets_ = new StatTickets(palette_.stats.get(), true, header_);
    auto* ticketHolder = new QHBoxLayout;
    ticketHolder->setContentsMargins(20, 4, 20, 18);
    ticketHolder->addWidget(tickets_);
    headerColumn->addLayout(ticketHolder);
    column->addWidget(header_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on a row must leave the keyboard in the search field, where the keys
    // reach the palette: a list that took it on the click would swallow Esc and typing.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The second selector reaches the list host inside the viewport; a filled host would cover the
    // panel's background.
    scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    listHost_ = new QWidget;
    list_ = new QVBoxLayout(listHost_);
    list_->setContentsMargins(8, 0, 8, 8);
    list_->setSpacing(2);
    scroll_->setWidget(listHost_);
    column->addWidget(scroll_, 1);
    // Above the list, as the header is drawn over it.
    header_->raise();
    // The tween works in fractions of a point, the bar in whole ones: 41.6 becomes 42.
    scrollTween_ = new Tween(this, [this] {
        scroll_->verticalScrollBar()->setValue(int(std::lround(scrollTween_->value())));
    });
    openTween_ = new Tween(this, [this] { drawAtScale(); });
    openTween_->jump(1);

    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    setThemedColour(rule, QPalette::Window, colours::hairline);
    column->addWidget(rule);

    bar_ = new QWidget(this);
    bar_->setFixedHeight(46);
    auto* barRow = new QHBoxLayout(bar_);
    barRow->setContentsMargins(14, 0, 14, 0);
    barRow->setSpacing(8);
    barRow->addWidget(new TarvelMark(16, false, bar_));
    warning_ = themedLabel(symbolText("exclamationmark.triangle.fill"), symbolFont(10), colours::clay, bar_);
    barRow->addWidget(warning_);
    status_ = themedLabel("", textFont(12), colours::muted, bar_);
    status_->setObjectName("status");
    barRow->addWidget(status_);
    barRow->addStretch(1);
    // A holder of its own for the actions hint and the primary button: rebuildBar() can empty it
    // without touching the mark, the status and the icon buttons.
    barRight_ = new QWidget(bar_);
    new QHBoxLayout(barRight_);
    barRight_->layout()->setContentsMargins(0, 0, 0, 0);
    barRow->addWidget(barRight_);
    auto* sep = new QWidget(bar_);
    sep->setFixedSize(1, 18);
    sep->setAutoFillBackground(true);
    setThemedColour(sep, QPalette::Window, colours::hairline);
    barRow->addSpacing(2);
    barRow->addWidget(sep);
    barRow->addSpacing(2);
    barRow->addWidget(iconButton("questionmark.circle", "help: the tour and show me how",
                                 [this] { palette_.perform(row::OpenSettings{"help"}); }, bar_));
    barRow->addWidget(iconButton("gearshape.fill", "settings (" + q(texts::settingsShortcut) + ")",
                                 [this] { palette_.perform(row::OpenSettings{"general"}); }, bar_));
    barRow->addWidget(iconButton("power", "quit tarvel drive (" + q(texts::quitShortcut) + ")",
                                 [this] { palette_.perform(row::Quit{}); }, bar_));
    column->addWidget(bar_);

    watch_ = std::make_unique<PaletteWatch>(model_, &palette_, [this] { rebuild(); });
    rebuild();
}

PaletteView::~PaletteView() = default;

// Brings the whole view in line with the palette. The order matters: the list has to be rebuilt
// before the scroll can follow the selected row, and the overlays are placed once they have been
// made.
void PaletteView::rebuild() {
    const std::string& query = palette_.query.get();
    // Setting equal text would still move the cursor to the end, which would disturb typing in the
    // middle of a query.
    if (search_->text().toStdString() != query) search_->setText(q(query));
    // The query a reopened palette keeps is selected: typing replaces it.
    const bool reopened = palette_.visible.get() && !shownBefore_;
    // Only the step from hidden to visible counts; further rebuilds while the palette is shown
    // neither select the text nor play the opening again. selectAll() has to follow setText(),
    // which would clear the selection.
    if (reopened) {
        search_->selectAll();
        startOpening();
    }
    shownBefore_ = palette_.visible.get();
    escChip_->setVisible(!query.empty());
    tickets_->setStats(palette_.stats.get());
    tickets_->setVisible(query.empty() && palette_.stats->files >= 1);
    auto sections = palette_.sections();
    // A new query or a reopening starts the list at the top; other changes, such as a moved
    // selection, go on from the present scroll position.
    const bool toTop = reopened || query != lastQuery_;
    lastQuery_ = query;
    rebuildList(sections);
    followSelection(selectedView_, palette_.selection(), toTop);
    auto selected = palette_.selectedRow();
    bool hasActions = !palette_.rowActions().empty();
    rebuildBar(selected, hasActions);
    rebuildActionPanel(selected);
    rebuildQuestion();
    placeOverlays();
}

// Makes the rows anew. The old pointers are dropped along with the widgets that clear() deletes,
// and selectedView_ stays null when no row has the selected index.
void PaletteView::rebuildList(const std::vector<PaletteSection>& sections) {
    clear(list_);
    rows_.clear();
    selectedView_ = nullptr;
    empty_ = nullptr;
    if (sections.empty()) {
        empty_ = themedLabel(q("nothing called \u201C" + palette_.query.get() + "\u201D yet"), textFont(13), colours::muted,
                       listHost_);
        empty_->setAlignment(Qt::AlignHCenter);
        list_->addSpacing(60);
        list_->addWidget(empty_);
    }
    size_t selection = palette_.selection();
    bool first = true;
    for (const auto& section : sections) {
        if (!first) {
            list_->addSpacing(10);
            auto* rule = new QWidget(listHost_);
            rule->setFixedHeight(1);
            rule->setAutoFillBackground(true);
            setThemedColour(rule, QPalette::Window, colours::muted, 0.3);
            auto* inset = new QHBoxLayout;
            inset->setContentsMargins(8, 0, 8, 0);
            inset->addWidget(rule);
            list_->addLayout(inset);
        }
        first = false;
        auto* title = new QHBoxLayout;
        title->setContentsMargins(8, 10, 8, 4);
        title->addWidget(new PillLabel(q(section.name), listHost_));
        title->addStretch(1);
        list_->addLayout(title);
        // The index runs through all sections, as it is compared with the palette's single
        // selection.
        for (const auto& [index, row] : section.rows) {
            // The Dismiss is only a filler for the callback: a row without `cancel` gets no cross,
            // so it isn't run.
            RowAction cancel = row.cancel ? *row.cancel : RowAction(row::Dismiss{});
            // The callbacks hold copies of the index and the action, since `sections` belongs to
            // rebuild() and is gone by the time of a click.
            auto* view = new PaletteRowView(
                row, index == selection, [this, i = index] { palette_.click(i); },
                [this, cancel] { palette_.perform(cancel); }, listHost_);
            rows_.push_back(view);
            list_->addWidget(view);
            if (index == selection) selectedView_ = view;
        }
    }
    list_->addStretch(1);
    showChildren(listHost_);
}

// Keeps the selection in sight after a rebuild, in three cases: a new query or a reopening jumps
// to the top, an unchanged selection leaves the scroll alone, and a moved one animates to the
// place scrollToShow() gives. `selected` may be null, which then ends the call without scrolling.
void PaletteView::followSelection(PaletteRowView* selected, size_t selection, bool toTop) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The rows' places, before the next layout pass would give them.
    listHost_->layout()->activate();
    const bool moved = lastSelection_ != selection;
    lastSelection_ = selection;
    if (toTop) {
        scrollTween_->jump(0);
        return;
    }
    // Scrolling by wheel is respected: at rest the tween takes over the bar's own value, so a
    // rebuild doesn't pull the list back to the selected row.
    if (!moved) {
        // The list was rebuilt under the same selection: a running scroll goes on.
        if (!scrollTween_->running()) scrollTween_->jump(bar->value());
        return;
    }
    double target = 0;
    // Row 0 goes all the way to 0 instead of just into view: its section title sits above it and
    // could otherwise stay cut off.
    if (selection != 0) {
        if (!selected) return;
        // While a scroll runs, the next one is measured from where it will end. With the bar at 40
        // on its way to 84, a further Down counts from 84, so quick presses add up.
        const double from = scrollTween_->running() ? scrollTween_->target() : bar->value();
        target = scrollToShow(from, scroll_->viewport()->height(), selected->y(), selected->y() + selected->height());
    }
    // Keeps the goal where the bar can go; otherwise the tween would run on past the end with
    // nothing moving.
    target = std::clamp(target, double(bar->minimum()), double(bar->maximum()));
    // The wheel and the bar's handle move the list without going through the tween, so it first
    // takes over the current position.
    if (!scrollTween_->running()) scrollTween_->jump(bar->value());
    if (target == scrollTween_->value() && !scrollTween_->running()) return;
    const PaletteMotion motion{Theme::shared().reduceMotion()};
    scrollTween_->animate(target, [motion](double s) { return motion.progress(s); }, motion.settleTime());
}

int PaletteView::scrollPosition() const { return scroll_->verticalScrollBar()->value(); }

int PaletteView::scrollTarget() const {
    return scrollTween_->running() ? int(std::lround(scrollTween_->target())) : scrollPosition();
}

void PaletteView::finishScroll() { scrollTween_->finish(); }

// Plays the growth from kPaletteOpeningScale to 1. The jump comes first, so the tween starts from
// that scale and not from the 1 it rests at; under reduce motion it goes to 1 directly.
void PaletteView::startOpening() {
    const PaletteMotion motion{Theme::shared().reduceMotion()};
    if (motion.reduce) {
        openTween_->jump(1);
        return;
    }
    openTween_->jump(kPaletteOpeningScale);
    openTween_->animate(1, [motion](double s) { return motion.progress(s); }, motion.settleTime());
}

// Applies the opening tween's value to both the content and the window's shape. The effect is made
// on the first scaled frame and kept until the tween rests at 1.
void PaletteView::drawAtScale() {
    // At rest the effect goes: it would copy the whole palette on every repaint.
    if (!openTween_->running() && openTween_->value() == 1) {
        if (scaleEffect_) setGraphicsEffect(nullptr);  // deletes it
        scaleEffect_ = nullptr;
        scaleShape(window(), 1);
        return;
    }
    if (!scaleEffect_) {
        scaleEffect_ = new ScaleEffect(this);
        setGraphicsEffect(scaleEffect_);
    }
    scaleEffect_->setScale(openTween_->value());
    // A shaped panel (no compositor) shrinks along: its own background would show
    // around the smaller content.
    scaleShape(window(), openTween_->value());
}

double PaletteView::openingScale() const { return scaleEffect_ ? scaleEffect_->scale() : 1.0; }

bool PaletteView::opening() const { return openTween_->running(); }

void PaletteView::finishOpening() { openTween_->finish(); }

// Gives the scene a new effect for the current appearance, again on each theme change.
// setGraphicsEffect() deletes the one before, so effects don't pile up.
void PaletteView::styleScene() {
    // Dimmer at night; opaque down to 55 % of the header's height, then fading out.
    auto* effect = new QGraphicsOpacityEffect(scene_);
    effect->setOpacity(Theme::shared().appearance() == Appearance::night ? 0.55 : 1.0);
    QLinearGradient fade(0, 0, 0, 1);
    // Object mode makes the coordinates fractions of the scene, so the fade follows its height.
    // Halfway between the stops, at 0.775, the mask lets half through; at night that makes 0.55 *
    // 0.5 = 0.275.
    fade.setCoordinateMode(QGradient::ObjectMode);
    fade.setColorAt(0.55, Qt::black);
    fade.setColorAt(1.0, Qt::transparent);
    effect->setOpacityMask(QBrush(fade));
    scene_->setGraphicsEffect(effect);
}

void PaletteView::rebuildBar(const std::optional<PaletteRow>& selected, bool hasActions) {
    auto footer = palette::footerStatus(model_, palette_.mountedNow());
    warning_->setVisible(!footer.ok);
    // A flash message stands in for the status line while there is one; the warning sign still
    // follows the footer's own state.
    status_->setText(q(palette_.flash.get().value_or(footer.line)));
    clear(barRight_->layout());
    auto* row = static_cast<QHBoxLayout*>(barRight_->layout());
    row->setSpacing(8);
    if (hasActions) {
        row->addWidget(themedLabel("actions", textFont(12), colours::muted, barRight_));
        row->addWidget(new KeyChip(q(texts::actionsShortcut), barRight_));
        row->addSpacing(4);
    }
    if (selected) {
        auto* main = new PrimaryButton(q(selected->primary), false, true, false,
                                       [this, run = selected->run] { palette_.perform(run); }, barRight_);
        main->setObjectName("primary");
        main->setFocusPolicy(Qt::NoFocus);
        row->addWidget(main);
    }
    showChildren(barRight_);
}

// The old panel goes even when the actions are now closed, and the null pointer tells
// placeOverlays() there is nothing to place. The new panel is in no layout, as it floats over the
// list.
void PaletteView::rebuildActionPanel(const std::optional<PaletteRow>& selected) {
    delete actionPanel_;
    actionPanel_ = nullptr;
    if (!palette_.actionsOpen.get()) return;
    auto* panel = new ActionPanelView(this);
    panel->setObjectName("actionPanel");
    panel->setFixedWidth(290);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(2);
    if (selected) {
        auto* title = themedLabel(q(selected->title), textFont(11.5, QFont::Medium), colours::muted, panel);
        title->setContentsMargins(10, 6, 10, 6);
        column->addWidget(title);
    }
    auto actions = palette_.rowActions();
    for (size_t i = 0; i < actions.size(); ++i)
        column->addWidget(new ActionLine(actions[i], int(i) == palette_.actionSelection.get(),
                                         [this, run = actions[i].run] { palette_.perform(run); }, panel));
    panel->adjustSize();
    panel->show();
    actionPanel_ = panel;
}

// Shows at most one question; a pending quit wins over a pending cancel. The old layer takes its
// card with it as its child, so card_ is only set to null.
void PaletteView::rebuildQuestion() {
    delete question_;
    question_ = nullptr;
    card_ = nullptr;
    const auto& pendingCancel = palette_.pendingCancel.get();
    std::optional<palette::QuestionCard> card;
    std::function<void()> keep;
    std::function<void()> go;
    if (palette_.pendingQuit.get()) {
        card = palette::quitQuestion(model_);
        keep = [this] { palette_.answerQuit(false); };
        go = [this] { palette_.answerQuit(true); };
    } else if (pendingCancel) {
        card = palette::cancelQuestion(*pendingCancel, model_);
        keep = [this] { palette_.answerCancel(false); };
        go = [this] { palette_.answerCancel(true); };
    }
    if (!card) return;
    question_ = new DimLayer(keep, this);
    question_->setObjectName("questionLayer");
    auto* centre = new QVBoxLayout(question_);
    centre->setAlignment(Qt::AlignCenter);
    // The quit card's main button keeps running; its outlined one quits.
    card_ = palette_.pendingQuit.get() ? new QuestionCardView(*card, go, keep, question_)
                                       : new QuestionCardView(*card, keep, go, question_);
    centre->addWidget(card_, 0, Qt::AlignCenter);
    question_->setAccessibleName(q(palette_.pendingQuit.get() ? palette::quitAnnouncement(model_)
                                                             : palette::cancelAnnouncement(*pendingCancel)));
    question_->show();
}

// Called after each rebuild and on a resize, as the overlays are in no layout of the palette. The
// question is raised last and so lies over the action panel as well.
void PaletteView::placeOverlays() {
    if (actionPanel_) {
        // Its fixed width, not its content's hint: placed by the hint, the wider panel
        // ran past the palette's right edge and cut off the shortcuts.
        const QSize s = actionPanel_->sizeHint().expandedTo(actionPanel_->minimumSize()).boundedTo(
            actionPanel_->maximumSize());
        // The right edge is 10 points in from the palette's and the bottom edge at height - 50, 4
        // points above the 46-point bar. With the fixed width of 290 the left edge is at width -
        // 300.
        actionPanel_->setGeometry(width() - 10 - s.width(), height() - 50 - s.height(), s.width(), s.height());
        actionPanel_->raise();
    }
    if (question_) {
        question_->setGeometry(rect());
        question_->raise();
    }
}

// Keeps the scene as large as the header, and offers each key press in the search field to the
// palette first. Returning true keeps a used key from the line edit; a key the palette declines
// goes on as ordinary typing.
bool PaletteView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::Resize) scene_->setGeometry(header_->rect());
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        if (palette_.handleKey(toKey(*static_cast<QKeyEvent*>(event)))) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PaletteView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintPanelBackground(p, QRectF(rect()), 22, 0.94);
}

void PaletteView::resizeEvent(QResizeEvent*) { placeOverlays(); }

}  // namespace tarvel::app::views
