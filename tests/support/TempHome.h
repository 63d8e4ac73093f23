// A test fixture that gives each test its own TARVELDRIVE_HOME temporary folder,
// removed afterwards, so tests never touch the user's real files or each other's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarvel::testing {

// Makes a fresh temporary folder; removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "td-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class TempHome : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& home() const { return home_; }

private:
    std::filesystem::path home_;
    std::string saved_;
    bool hadSaved_ = false;
};

// Runs `body` in a forked child process and returns its exit status (0 = success).
// The child exits with 0 when body returns true, 1 when false, 2 on an exception.
int runInChild(const std::function<bool()>& body);

// Runs each body in its own forked child, all released at the same moment once every
// child exists, and returns their exit statuses in order (codes as runInChild).
// REQUIRES: no other thread of the calling process holds locks the bodies need.
std::vector<int> runTogetherInChildren(const std::vector<std::function<bool()>>& bodies);

}  // namespace tarvel::testing
