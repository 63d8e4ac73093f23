// The six panes of the settings window, each built afresh from the window's context
// on every visit (so its state and appear actions start over). A pane's models live
// as long as its widget.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Settings/SettingsContext.h"

#include <QObject>
#include <QWidget>

#include <memory>
#include <string>

namespace tarvel::app::views {

// Keeps a model alive as long as the widget that owns this holder.
template <class T>
T* keep(QObject* owner, std::shared_ptr<T> model) {
    struct Holder : QObject {
        std::shared_ptr<T> kept;
    };
    auto* holder = new Holder;
    holder->kept = std::move(model);
    holder->setParent(owner);
    return holder->kept.get();
}

QWidget* generalPane(SettingsContext& context);
QWidget* uploadsPane(SettingsContext& context);
QWidget* storagePane(SettingsContext& context);
QWidget* aiPane(SettingsContext& context);
QWidget* aboutPane(SettingsContext& context);
QWidget* helpPane(SettingsContext& context);

// The pane for an id ("general" for every id the table lacks).
QWidget* paneFor(const std::string& id, SettingsContext& context);

}  // namespace tarvel::app::views
