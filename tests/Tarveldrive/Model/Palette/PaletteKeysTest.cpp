#include "PaletteFixture.h"

#include "CloudAccess/DriveError.h"
#include "CloudStack/ShareLinks.h"
#include "Store/StoreError.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Palette/PaletteTexts.h"

#include <fstream>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
using namespace std::chrono_literals;
using Code = PaletteKey::Code;

namespace {

class PaletteKeysTest : public PaletteTest {
protected:
    void SetUp() override {
        build();
        entry(CloudID::google)->connected.set(true);
        makePalette();
        palette->open();
    }
    // An upload that can still be cancelled, listed first.
    Upload cancellable(const std::string& id, bool edit = false) {
        auto local = dir.path() / (id + ".local");
        std::ofstream(local) << "x";
        auto u = upload(id, UploadState::uploading, 100, 40);
        u.localPath = local.string();
        if (edit) u.targetDriveId = "target-" + id;
        auto list = entry(CloudID::google)->inFlight.get();
        list.push_back(u);
        entry(CloudID::google)->inFlight.set(list);
        return u;
    }
    void selectId(const std::string& id) {
        auto rows = palette->rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == id) return palette->select(i);
        FAIL() << "no row " << id;
    }
};

TEST_F(PaletteKeysTest, QuestionsTakeEveryKey) {
    model->unsavedEditNames.set({"draft.txt"});
    palette->askQuit();
    // Typing goes nowhere while the quit question shows.
    EXPECT_TRUE(palette->handleKey(key(Code::other)));
    EXPECT_TRUE(palette->handleKey(key(Code::c)));
    EXPECT_TRUE(palette->pendingQuit.get());
    EXPECT_TRUE(palette->handleKey(key(Code::q, true, false, /*repeat=*/true)));
    EXPECT_TRUE(palette->pendingQuit.get()) << "a repeated Ctrl+Q does not answer";
    host.relaunch = true;
    EXPECT_TRUE(palette->handleKey(key(Code::escape)));
    EXPECT_FALSE(palette->pendingQuit.get());
    EXPECT_EQ(palette->flash.get(), "the update installs once nothing is uploading");
    EXPECT_FALSE(host.has("terminate"));

    palette->askQuit();
    EXPECT_TRUE(palette->handleKey(key(Code::q, true)));
    EXPECT_TRUE(host.has("setQuitConfirmed"));
    EXPECT_TRUE(host.has("relaunch")) << "a waiting update relaunches instead of a plain quit";
    EXPECT_FALSE(host.has("terminate"));
}

TEST_F(PaletteKeysTest, HeldReturnConfirmsACancelAtMostOnce) {
    auto u = cancellable("c1");
    selectId("upload:c1");
    EXPECT_TRUE(palette->handleKey(key(Code::backspace, true)));
    ASSERT_TRUE(palette->pendingCancel.get());
    EXPECT_TRUE(palette->handleKey(key(Code::returnKey, false, false, /*repeat=*/true)));
    EXPECT_TRUE(palette->pendingCancel.get()) << "a repeat does not confirm";
    EXPECT_TRUE(palette->handleKey(key(Code::enter)));
    EXPECT_FALSE(palette->pendingCancel.get());
    EXPECT_TRUE(palette->handleKey(key(Code::returnKey, false, false, true)));
    EXPECT_EQ(host.count("cancelUpload c1"), 1);
    // Esc keeps the upload.
    selectId("upload:c1");
    palette->perform(*palette->selectedRow()->cancel);
    EXPECT_TRUE(palette->handleKey(key(Code::escape)));
    EXPECT_FALSE(palette->pendingCancel.get());
    EXPECT_EQ(host.count("cancelUpload c1"), 1);
}

TEST_F(PaletteKeysTest, KeyTable) {
    // Ctrl+Backspace on a row without a cancel goes on to the search field.
    selectId("finder");
    EXPECT_FALSE(palette->handleKey(key(Code::backspace, true)));
    EXPECT_FALSE(palette->handleKey(key(Code::backspace)));
    // Ctrl+K on a command row is swallowed and opens nothing.
    EXPECT_TRUE(palette->handleKey(key(Code::k, true)));
    EXPECT_FALSE(palette->actionsOpen.get());
    EXPECT_FALSE(palette->handleKey(key(Code::k)));
    // Ctrl+Shift+C on a command row does nothing but is swallowed; plain C is typing.
    EXPECT_TRUE(palette->handleKey(key(Code::c, true, true)));
    EXPECT_FALSE(palette->flash.get());
    EXPECT_FALSE(palette->handleKey(key(Code::c, true)));

    // Up on the first row stays; Down on the last stays.
    palette->select(0);
    EXPECT_TRUE(palette->handleKey(key(Code::up)));
    EXPECT_EQ(palette->selection(), 0u);
    auto count = palette->rows().size();
    for (size_t i = 0; i < count + 2; ++i) palette->handleKey(key(Code::down));
    EXPECT_EQ(palette->selection(), count - 1);

    // A file row: Ctrl+K opens its actions, the arrows move inside them, Return runs
    // the highlighted one, Esc closes the panel before the palette.
    addItem(*entry(CloudID::google)->store(), "f1", "a.txt");
    type("a.txt");
    palette->select(0);
    ASSERT_TRUE(palette->selectedRow()->item);
    EXPECT_EQ(palette->rowActions().size(), 3u);
    EXPECT_TRUE(palette->handleKey(key(Code::k, true)));
    EXPECT_TRUE(palette->actionsOpen.get());
    palette->handleKey(key(Code::down));
    palette->handleKey(key(Code::down));
    palette->handleKey(key(Code::down));
    EXPECT_EQ(palette->actionSelection.get(), 2);
    EXPECT_EQ(palette->selection(), 0u);
    palette->handleKey(key(Code::escape));
    EXPECT_FALSE(palette->actionsOpen.get());
    EXPECT_TRUE(palette->visible.get());
    palette->handleKey(key(Code::k, true));
    EXPECT_EQ(palette->actionSelection.get(), 0) << "the highlight starts at the first entry again";
    palette->handleKey(key(Code::down));
    palette->handleKey(key(Code::returnKey));
    EXPECT_TRUE(host.has("revealItem f1"));
    // Ctrl+Return reveals; plain Return opens.
    palette->open();
    palette->handleKey(key(Code::returnKey));
    EXPECT_TRUE(host.has("openItem f1 a.txt"));
    // Ctrl+Shift+C on a file row closes the actions and starts the link.
    palette->open();
    palette->handleKey(key(Code::c, true, true));
    EXPECT_EQ(palette->flash.get(), "link copied");
    EXPECT_EQ(host.clipboard, (std::vector<std::string>{"https://share.example/f1"}));
    // Esc closes the palette and gives the keyboard back.
    palette->handleKey(key(Code::escape));
    EXPECT_FALSE(palette->visible.get());
    EXPECT_EQ(host.calls.back(), "hidePalette restore");
}

TEST_F(PaletteKeysTest, ReturnOnAnEmptyListIsSwallowed) {
    type("no row is called like this");
    ASSERT_TRUE(palette->rows().empty());
    EXPECT_TRUE(palette->handleKey(key(Code::returnKey)));
    EXPECT_TRUE(palette->handleKey(key(Code::down)));
    EXPECT_EQ(palette->selection(), 0u);
}

TEST_F(PaletteKeysTest, FlashesKeepTheNewerMessage) {
    palette->showFlash("first", 2s);
    clock.advance(1s);
    palette->showFlash("second", 2s);
    clock.advance(1500ms);
    EXPECT_EQ(palette->flash.get(), "second") << "the first timer leaves the newer message alone";
    clock.advance(500ms);
    EXPECT_FALSE(palette->flash.get());
}

TEST_F(PaletteKeysTest, SettingTheSameQueryKeepsSelectionAndActions) {
    addItem(*entry(CloudID::google)->store(), "f1", "a.txt");
    addItem(*entry(CloudID::google)->store(), "f2", "b.txt");
    type(".txt");
    palette->select(1);
    palette->toggleActions();
    palette->setQuery(".txt");
    EXPECT_EQ(palette->selection(), 1u);
    EXPECT_TRUE(palette->actionsOpen.get());
    type(".tx");
    EXPECT_EQ(palette->selection(), 0u);
    EXPECT_FALSE(palette->actionsOpen.get());
}

TEST_F(PaletteKeysTest, CancelScripts) {
    struct Case {
        const char* what;
        bool driveOff;
        std::function<PaletteHost::CancelAnswer(const Upload&)> answer;
        PaletteHost::CancelWait wait;
        bool edit;
        // The flash at 0 s, at 4 s (the host's wait ends at 3 s) and at 7.5 s.
        std::optional<std::string> at0, at4, at7;
    };
    auto ok = [](const Upload&) { return PaletteHost::CancelAnswer{true, true}; };
    const Case cases[] = {
        {"drive off", true, ok, PaletteHost::CancelWait::gone, false,
         "cancelled. it's dropped when the drive is on again", "cancelled. it's dropped when the drive is on again",
         std::nullopt},
        {"landed", false, ok, PaletteHost::CancelWait::landed, false, "cancelling\u2026",
         "it finished uploading before it could be cancelled: it's in your drive",
         "it finished uploading before it could be cancelled: it's in your drive"},
        {"left, then 2 s", false, ok, PaletteHost::CancelWait::gone, false, "cancelling\u2026", "cancelling\u2026",
         "upload cancelled"},
        {"an edit", false, ok, PaletteHost::CancelWait::gone, true, "cancelling\u2026", "cancelling\u2026",
         "changes discarded"},
        {"no local file", false, [](const Upload&) { return PaletteHost::CancelAnswer{true, false}; },
         PaletteHost::CancelWait::undecided, false, "cancelling\u2026", "upload stopped. the file stays in your drive",
         "upload stopped. the file stays in your drive"},
        {"not recorded", false, [](const Upload&) { return PaletteHost::CancelAnswer{false, true}; },
         PaletteHost::CancelWait::gone, false,
         "it finished uploading before it could be cancelled: it's in your drive",
         "it finished uploading before it could be cancelled: it's in your drive", std::nullopt},
        {"error", false,
         [](const Upload&) -> PaletteHost::CancelAnswer { throw std::runtime_error("the store is read-only"); },
         PaletteHost::CancelWait::gone, false, "couldn't cancel, it's still uploading: the store is read-only",
         "couldn't cancel, it's still uploading: the store is read-only", std::nullopt},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        palette->flash.set(std::nullopt);
        auto u = cancellable("k" + std::to_string(n++), k.edit);
        mounted = !k.driveOff;
        host.cancelAnswer = k.answer;
        host.cancelWaitAnswer = k.wait;
        palette->pendingCancel.set(u);
        palette->answerCancel(true);
        queue.drain();
        EXPECT_EQ(palette->flash.get(), k.at0);
        clock.advance(4s);
        EXPECT_EQ(palette->flash.get(), k.at4);
        clock.advance(3500ms);
        EXPECT_EQ(palette->flash.get(), k.at7);
        clock.advance(30s);
        EXPECT_FALSE(palette->flash.get());
    }
}

TEST_F(PaletteKeysTest, FailuresFlashTheUsersWordsNotTheDevelopersOnes) {
    struct Case {
        const char* what;
        std::exception_ptr error;
        std::string reason;
    };
    const Case cases[] = {
        {"the cloud's own words", std::make_exception_ptr(DriveError(DriveError::Kind::quotaExceeded)),
         "your cloud storage is full."},
        {"a core error without words", std::make_exception_ptr(StoreError::notFound("u1")),
         "something went wrong. please try again."},
        {"a share stopped half-way",
         std::make_exception_ptr(ShareError({"f1"}, std::make_exception_ptr(std::runtime_error("HTTP 500")))),
         "something went wrong. please try again."},
        {"an error whose words are empty", std::make_exception_ptr(ReadableError("")), ""},
    };
    const Item file("f1", "root", "a.txt", std::nullopt, false, 1, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, false, false, std::nullopt, std::nullopt);
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto u = cancellable("e" + std::to_string(n++));
        host.cancelAnswer = [&k](const Upload&) -> PaletteHost::CancelAnswer { std::rethrow_exception(k.error); };
        palette->pendingCancel.set(u);
        palette->answerCancel(true);
        queue.drain();
        EXPECT_EQ(palette->flash.get(), "couldn't cancel, it's still uploading: " + k.reason);
        host.link = [&k](const Item&) -> std::string { std::rethrow_exception(k.error); };
        palette->perform(row::CopyLink{file});
        queue.drain();
        EXPECT_EQ(palette->flash.get(), "couldn't make a link: " + k.reason);
        EXPECT_TRUE(host.clipboard.empty());
        clock.advance(30s);
    }
}

TEST_F(PaletteKeysTest, AnUploadThatFinishedMeanwhileIsNotCancelled) {
    auto u = cancellable("gone");
    palette->pendingCancel.set(u);
    entry(CloudID::google)->inFlight.set({});
    palette->answerCancel(true);
    EXPECT_FALSE(host.has("cancelUpload gone"));
    EXPECT_EQ(palette->flash.get(), "it finished uploading meanwhile");
}

TEST_F(PaletteKeysTest, QuestionsWithdrawWhenTheirSubjectGoes) {
    auto u = cancellable("q1");
    palette->pendingCancel.set(u);
    palette->checkQuestions();
    EXPECT_TRUE(palette->pendingCancel.get());
    entry(CloudID::google)->inFlight.set({});
    palette->checkQuestions();
    EXPECT_FALSE(palette->pendingCancel.get());
    EXPECT_EQ(palette->flash.get(), "nothing to cancel: it's not uploading any more");

    cancellable("q2");
    palette->askQuit();
    auto card = app::palette::quitQuestion(*model);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->detail, "40% of 100 bytes uploaded");
    EXPECT_EQ(card->note, "it stops now and carries on next time you open tarvel drive. nothing is lost.");
    entry(CloudID::google)->inFlight.set({});
    palette->checkQuestions();
    EXPECT_FALSE(palette->pendingQuit.get());
    EXPECT_EQ(palette->flash.get(), "everything's uploaded. you can quit now");
}

TEST_F(PaletteKeysTest, QuestionCards) {
    auto fresh = cancellable("n1");
    auto edit = cancellable("e1", true);
    model->unsavedEditNames.set({"draft.txt"});
    auto quit = app::palette::quitQuestion(*model);
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->detail, "still being saved · 2 more");
    EXPECT_EQ(quit->secondaryKeys, "Ctrl+Q");
    auto c = app::palette::cancelQuestion(fresh, *model);
    EXPECT_EQ(c.lead + c.emphasis, "cancel this upload");
    EXPECT_EQ(c.primaryTitle, "cancel upload");
    EXPECT_EQ(app::palette::cancelQuestion(edit, *model).primaryTitle, "discard changes");
    // The live row's progress, not the one asked about.
    auto moved = entry(CloudID::google)->inFlight.get();
    moved[0].offset = 996;
    moved[0].size = 1000;
    entry(CloudID::google)->inFlight.set(moved);
    EXPECT_EQ(app::palette::cancelQuestion(fresh, *model).detail, "99% of 1 KB uploaded");
}

TEST_F(PaletteKeysTest, ActionRows) {
    entry(CloudID::dropbox)->connected.set(true);
    entry(CloudID::google)->email.set("me@example.com");
    entry(CloudID::google)->about.set(DriveAbout{std::nullopt, std::nullopt, 2000});
    host.lessonList = {{"basics", "show me around", "a pitch"}};
    auto rows = palette->actionRows();
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"finder", "pause", "uploads", "tour", "dock", "feedback",
                                                   "account:google", "account:dropbox", "addaccount:google",
                                                   "addaccount:dropbox", "lesson:basics"}));
    EXPECT_EQ(rows[6].subtitle, "me@example.com · 2 KB used");

    // A2: flips the pause, stays open, one signal to the file system.
    auto before = notify.posts.size();
    palette->perform(row::TogglePause{});
    EXPECT_TRUE(model->syncPaused());
    EXPECT_TRUE(settings->syncPaused());
    EXPECT_EQ(notify.posts.size(), before + 1);
    EXPECT_TRUE(palette->visible.get());
    auto pause = rowById("pause");
    EXPECT_EQ(pause->title, "resume syncing");
    EXPECT_EQ(pause->icon, "play.fill");

    struct Case {
        RowAction action;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {row::OpenDrive{}, {"hidePalette", "openDrive"}},
        {row::ShowProgress{true}, {"hidePalette restore", "showPill"}},
        {row::Tour{}, {"hidePalette", "showOnboarding"}},
        {row::ToggleDock{}, {"hidePalette restore", "setShowInDock off"}},
        {row::Feedback{}, {"hidePalette", std::string("openUrl ") + Palette::kFeedbackUrl}},
        {row::AccountPage{"google"}, {"hidePalette", "openUrl " + Provider::accountURL(CloudProvider::google)}},
        {row::AddAccount{CloudProvider::dropbox}, {"hidePalette", "addAccount dropbox"}},
        {row::Lesson{"basics"}, {"hidePalette", "startLesson basics"}},
        {row::CheckUpdates{}, {"hidePalette", "checkForUpdates"}},
        {row::OpenSettings{"general"}, {"hidePalette", "openSettings general"}},
        {row::Quit{}, {"terminate"}},
        // A stale row of a cloud that is no longer listed only closes.
        {row::AccountPage{"dropbox-00000001"}, {"hidePalette"}},
    };
    for (const Case& k : cases) {
        host.calls.clear();
        palette->open();
        host.calls.clear();
        palette->perform(k.action);
        EXPECT_EQ(host.calls, k.calls);
    }
    EXPECT_NE(std::find(host.events.begin(), host.events.end(),
                        std::pair<std::string, nlohmann::json>(
                            "feature_used", {{"feature", "lesson"}, {"lesson", "basics"}, {"source", "palette"}})),
              host.events.end());

    // A8 only closes while a sign-in runs.
    host.reconnecting = true;
    host.calls.clear();
    palette->open();
    host.calls.clear();
    palette->perform(row::AddAccount{CloudProvider::google});
    EXPECT_EQ(host.calls, (std::vector<std::string>{"hidePalette"}));
}

}  // namespace
