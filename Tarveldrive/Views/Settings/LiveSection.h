// A part of a pane that is built again whenever what it shows changes: it deletes
// its children and runs its builder (which may ask for the next rebuild itself). Changes that arrive together are folded into
// one rebuild on the next turn of the event loop.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Runtime/Observed.h"

#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace tarvel::app::views {
class LiveSection;
}

namespace tarvel::app::views {

class LiveSection : public QWidget {
public:
    explicit LiveSection(std::function<void(QVBoxLayout*, LiveSection&)> build, QWidget* parent = nullptr);
    // Rebuilds after `value` changes, while this section lives.
    template <class T>
    void follow(Observed<T>& value) {
        watches_.push_back(value.observe([this](const T&) { schedule(); }));
    }
    void follow(Subscription watch) { watches_.push_back(std::move(watch)); }
    void schedule();
    void rebuild();

private:
    std::function<void(QVBoxLayout*, LiveSection&)> build_;
    QVBoxLayout* layout_;
    bool scheduled_ = false;
    std::vector<Subscription> watches_;
};

}  // namespace tarvel::app::views
