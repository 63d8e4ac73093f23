#include "Tarveldrive/Model/Shell/UrlRouter.h"

#include "TarvelCore/CloudAccess/OAuth.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <future>

namespace tarvel::app {
namespace {
using Ids = std::vector<std::string>;

struct UrlRouterTest : ::testing::Test, UrlRouter::Program {
    int fronts = 0;
    void bringWindowsFront() override { ++fronts; }
    UrlRouter router{*this};
    std::optional<Ids> picked;
    void pendPick(const std::string& state) {
        router.setPendingPick(UrlRouter::PendingPick{state, [this](Ids ids) { picked = std::move(ids); }});
    }
    void TearDown() override { OAuth::cancelPending(); }
};

TEST_F(UrlRouterTest, DropboxPicks) {
    struct Case {
        const char* name;
        std::optional<std::string> pending;  // the pending pick's state
        std::string url;
        std::optional<Ids> delivered;
    } cases[] = {
        {"matching pick", "s1", "tarveldrive://add-dropbox?state=s1&ids=id:abc,id:d-e_f", Ids{"id:abc", "id:d-e_f"}},
        {"only id: ids", "s1", "tarveldrive://add-dropbox?state=s1&ids=id:ok,/etc/passwd,id:,x:y,id:a%2Fb",
         Ids{"id:ok"}},
        {"wrong state", "s1", "tarveldrive://add-dropbox?state=s2&ids=id:abc", std::nullopt},
        {"no state", "s1", "tarveldrive://add-dropbox?ids=id:abc", std::nullopt},
        {"other host", "s1", "tarveldrive://oauth?state=s1&ids=id:abc", std::nullopt},
        {"no pick pending", std::nullopt, "tarveldrive://add-dropbox?state=s1&ids=id:abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        picked.reset();
        fronts = 0;
        router.setPendingPick(std::nullopt);
        if (c.pending) pendPick(*c.pending);
        size_t taken = router.handleURLs({c.url});
        EXPECT_EQ(picked, c.delivered);
        EXPECT_EQ(taken, c.delivered ? 1u : 0u);
        EXPECT_EQ(fronts, c.delivered ? 1 : 0);
        EXPECT_EQ(router.pickPending(), c.pending.has_value() && !c.delivered) << "a mismatch keeps the pick waiting";
    }
}

TEST_F(UrlRouterTest, SecondCallbackForTheSamePickFindsNothing) {
    int completions = 0;
    router.setPendingPick(UrlRouter::PendingPick{"s", [&](Ids) {
                                                     ++completions;
                                                     // The pick is already cleared when its completion runs.
                                                     EXPECT_FALSE(router.pickPending());
                                                 }});
    const std::string url = "tarveldrive://add-dropbox?state=s&ids=id:a";
    EXPECT_EQ(router.handleURLs({url, url}), 1u);
    EXPECT_EQ(completions, 1);
}

// A sign-in redirect opened together with an unrelated URL: the sign-in gets its
// redirect (the scheme compared without case), the other is dropped, and the windows
// come forward once.
TEST_F(UrlRouterTest, SignInCallbackWithAnUnrelatedURL) {
    auto redirect = std::async(std::launch::async, [] {
        return OAuth::webAuth("https://accounts.invalid/auth", "tarveldrive", "st4te", [](const std::string&) { return true; });
    });
    ASSERT_TRUE(testing::eventually([] { return OAuth::isPending(); }));
    EXPECT_EQ(router.handleURLs({"tarveldrive://oauth?state=wrong&code=c", "TarvelDrive://oauth?state=st4te&code=c",
                                 "tarveldrive://unrelated"}),
              1u);
    EXPECT_EQ(redirect.get(), "TarvelDrive://oauth?state=st4te&code=c");
    EXPECT_EQ(fronts, 1);
}

TEST_F(UrlRouterTest, NothingTakenBringsNothingForward) {
    EXPECT_EQ(router.handleURLs({"tarveldrive://oauth?state=x&code=y", "tarveldrive:"}), 0u);
    EXPECT_EQ(fronts, 0);
}

}  // namespace
}  // namespace tarvel::app
