// The card of a palette question (cancel an upload, quit while work is pending): a
// headline with its emphasised word, the file with its detail and progress, a note,
// and two buttons, the outlined "keep" answer and the main one. Main thread only.
#pragma once

#include "Tarveldrive/Model/Palette/PaletteTexts.h"

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace tarvel::app::views {

class QuestionCardView : public QWidget {
public:
    QuestionCardView(const palette::QuestionCard& card, std::function<void()> secondary, std::function<void()> primary,
                     QWidget* parent = nullptr);
    QAbstractButton* secondaryButton() const { return secondary_; }
    QAbstractButton* primaryButton() const { return primary_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QAbstractButton* secondary_ = nullptr;
    QAbstractButton* primary_ = nullptr;
};

}  // namespace tarvel::app::views
