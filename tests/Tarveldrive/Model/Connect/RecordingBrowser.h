// A desktop that only records the addresses it was asked to open (a pick's page).
#pragma once

#include "Tarveldrive/Model/Ports/Desktop.h"

#include <string>
#include <vector>

namespace tarvel::app {

class RecordingBrowser final : public Desktop {
public:
    std::vector<std::string> urls;
    bool openUrl(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
    bool openPath(const std::filesystem::path&) override { return false; }
    bool reveal(const std::vector<std::filesystem::path>&) override { return false; }
    void copyText(const std::string&) override {}
    void playSound(const std::string&) override {}
};

}  // namespace tarvel::app
