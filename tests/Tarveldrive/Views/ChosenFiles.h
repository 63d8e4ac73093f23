// Test support: the connect sheets' file dialogs answered by the test, counting how
// often each was asked; none until the test names a file.
#pragma once

#include "Tarveldrive/Views/Connect/FileChooser.h"

#include <filesystem>
#include <optional>

namespace tarvel::app::views {

struct ChosenFiles final : FileChooser {
    std::optional<std::filesystem::path> key;
    std::optional<std::filesystem::path> pdf;
    int asked = 0;
    std::optional<std::filesystem::path> privateKey(QWidget*) override {
        ++asked;
        return key;
    }
    std::optional<std::filesystem::path> recoveryPdf(QWidget*) override {
        ++asked;
        return pdf;
    }
};

}  // namespace tarvel::app::views
