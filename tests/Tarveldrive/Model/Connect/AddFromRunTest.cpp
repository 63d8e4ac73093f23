#include "Tarveldrive/Model/Connect/AddFromRun.h"

#include "Platform/Cancelled.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvel::app {
namespace {

struct Runs : ::testing::Test, AddFromProgram {
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    testing::TempDir folder;
    Defaults defaults{folder.path()};
    std::vector<AddFrom::Notice> notices;
    Answer answer{true, false};
    std::vector<std::pair<std::string, std::optional<std::string>>> errors;
    std::vector<AddFrom::Summary> summaries;
    std::vector<nlohmann::json> tracked;
    int signals = 0;
    bool approved = false;
    std::optional<std::string> approvedEmail;
    int signOuts = 0;

    Answer askNotice(const AddFrom::Notice& n) override {
        notices.push_back(n);
        return answer;
    }
    void showError(const std::string& t, const std::optional<std::string>& e) override { errors.emplace_back(t, e); }
    void showSummary(const AddFrom::Summary& s) override { summaries.push_back(s); }
    void postSignal() override { ++signals; }
    void track(const std::string& event, const nlohmann::json& j) override {
        EXPECT_EQ(event, "files_added_from_cloud");
        tracked.push_back(j);
    }
    AddFromPorts ports() { return {&background, &defaults, this}; }
    // Only the approval look-up before the notice reaches it.
    std::shared_ptr<FullAccess> full() {
        struct Full final : FullAccess {
            Runs& t;
            explicit Full(Runs& t) : t(t) {}
            bool isSignedIn() override { return t.approved; }
            std::optional<std::string> email() override { return t.approvedEmail; }
            SignedIn signIn() override { throw std::logic_error("no sign-in here"); }
            void commit(const SignedIn&, const std::string&) override { throw std::logic_error("no commit here"); }
            void discard(const SignedIn&) override { throw std::logic_error("no discard here"); }
            void signOut() override {
                ++t.signOuts;
                t.approved = false;
            }
        };
        return std::make_shared<Full>(*this);
    }
    AddFromRequest request(CloudProvider provider, std::function<std::optional<AddFrom::Outcome>()> result) {
        AddFromRequest r;
        r.provider = provider;
        r.displayName = "Dropbox \u203A reports";
        r.cloudEmail = "ann@x";
        if (provider == CloudProvider::dropbox) r.fullAccess = full();
        r.flow = [result]() -> Task<std::optional<AddFrom::Outcome>> { co_return result(); };
        return r;
    }
    void go(AddFromRequest r) {
        start(AddFrom::run(ports(), std::move(r)));
        queue.drain();
    }
};

TEST_F(Runs, DecliningTheNoticeStartsNothingAndStoresNothing) {
    const int64_t before = AddFrom::starts();
    answer = {false, true};
    bool flowed = false;
    go(request(CloudProvider::google, [&] {
        flowed = true;
        return std::nullopt;
    }));
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_FALSE(flowed);
    EXPECT_EQ(AddFrom::starts(), before);
    EXPECT_FALSE(defaults.boolean("addFromNoticeHidden.google drive"));
}

TEST_F(Runs, AHiddenNoticeComesBackOnlyWithANote) {
    answer = {true, true};
    go(request(CloudProvider::dropbox, [] { return std::nullopt; }));  // approval note: shown, then hidden
    EXPECT_TRUE(defaults.boolean("addFromNoticeHidden.dropbox"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].informative.find("approve tarvel drive (extended)"), std::string::npos);

    approved = true;
    approvedEmail = "ANN@x";
    go(request(CloudProvider::dropbox, [] { return std::nullopt; }));
    EXPECT_EQ(notices.size(), 1u);  // hidden, no note
    EXPECT_EQ(signOuts, 0);

    approvedEmail = "bob@x";  // another account's approval: signed out, the note is back
    go(request(CloudProvider::dropbox, [] { return std::nullopt; }));
    EXPECT_EQ(signOuts, 1);
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(Runs, OutcomesFailuresAndCancellations) {
    const int64_t starts = AddFrom::starts(), finishes = AddFrom::finishes();
    go(request(CloudProvider::google, [] { return AddFrom::Outcome{2, 1, {"“x”: a file with that name is already there"}}; }));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].title, "2 files moved to Dropbox \u203A reports");
    EXPECT_FALSE(summaries[0].pop);
    EXPECT_EQ(signals, 1);
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0], (nlohmann::json{{"provider", "google"}, {"count", 2}, {"skipped", 1}}));
    EXPECT_EQ(AddFrom::finishes(), finishes + 1);

    go(request(CloudProvider::google, []() -> std::optional<AddFrom::Outcome> { throw Cancelled(); }));
    go(request(CloudProvider::google, [] { return std::nullopt; }));
    EXPECT_TRUE(errors.empty());
    go(request(CloudProvider::google, []() -> std::optional<AddFrom::Outcome> {
        throw std::runtime_error("The Folder Went Away");
    }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "nothing was added");
    EXPECT_EQ(errors[0].second, "the folder went away");
    EXPECT_EQ(summaries.size(), 1u);
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(AddFrom::starts(), starts + 4);
    EXPECT_EQ(AddFrom::finishes(), finishes + 1);
}

}  // namespace
}  // namespace tarvel::app
