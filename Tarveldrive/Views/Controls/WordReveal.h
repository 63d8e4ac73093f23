// A headline whose words arrive one after another when it first comes on screen:
// plain words in `bodyText`, emphasised ones (between asterisks) in `ink` italic,
// laid out in centred rows. With reduced motion the words only fade in. Changing
// the text later shows it at once: the reveal plays once per view.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Theme/FlowRows.h"
#include "Tarveldrive/Model/Theme/WordReveal.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

namespace tarvel::app::views {

class WordReveal : public QWidget {
public:
    WordReveal(std::string text, double size, QWidget* parent = nullptr);
    void setText(std::string text);
    const std::vector<RevealWord>& words() const { return words_; }
    // Ends the reveal: every word at rest.
    void finishMotion();
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QFont wordFont(const RevealWord& word) const;
    std::vector<FlowSize> wordSizes() const;
    double elapsed() const;

    std::vector<RevealWord> words_;
    // The words' measures, taken once per text: layouts ask for them often.
    mutable std::vector<FlowSize> sizes_;
    mutable bool measured_ = false;
    double size_;
    bool shown_ = false;
    bool finished_ = false;
    QElapsedTimer clock_;
    QTimer frames_;
};

}  // namespace tarvel::app::views
