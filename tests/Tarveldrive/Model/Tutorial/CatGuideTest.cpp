// The tutorial guide over fake panels, a fake pointer and a fake clock: starting,
// offering and closing, the last step's self-close, the tick, the panels released
// after a close without touching the next lesson's, the lesson table's rules, and the
// launch offers.
#include "Tarveldrive/Model/Tutorial/CatGuide.h"
#include "Tarveldrive/Model/Tutorial/GuideTexts.h"

#include "GuideFakes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace tarvel::testing::guide;
using namespace std::chrono_literals;

struct GuideRig {
    TempDir dir{"td-guide"};
    FakeClock clock;
    MainQueue queue{clock};
    Defaults defaults{dir.path()};
    FakePanels panels;
    FakePointer pointer;
    FakeScreens screens;
    FakeWorld world;
    NoSample sample;
    std::vector<std::pair<std::string, nlohmann::json>>& events = world.events;
    std::vector<std::string>& sounds = world.sounds;
    std::vector<CloudProvider>& connected = world.connected;
    std::vector<CloudProvider>& addFrom = world.addFrom;
    bool& settingsShown = world.settings;
    bool& paletteShown = world.palette;
    int64_t& starts = world.starts;
    std::string& version = world.shippedVersion;
    std::unique_ptr<CatGuide> guide;

    GuideRig() {
        CatGuide::Parts p;
        p.queue = &queue;
        p.defaults = &defaults;
        p.panels = &panels;
        p.pointer = &pointer;
        p.windows = &screens;
        p.world = &world;
        p.sample = &sample;
        guide = std::make_unique<CatGuide>(p);
    }
    ~GuideRig() {
        guide.reset();
        clock.settle();  // releases what a close left to the queue, while the fakes stand
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (auto& [e, props] : events) out.push_back(e + ":" + props.value("lesson", "") + "/" + props.value("step", ""));
        return out;
    }
    std::vector<std::string> seen() const {
        auto v = defaults.suite().object("lessonsSeen");
        return v ? v->get<std::vector<std::string>>() : std::vector<std::string>{};
    }
};

LessonStep plainStep(std::string id, bool done = false) {
    LessonStep s;
    s.id = id;
    s.title = [id](const CatGuide&) { return id; };
    s.line = [](const CatGuide&) { return std::string(); };
    s.pose = [](const CatGuide&) { return Pose{"idle", std::nullopt}; };
    if (done) s.done = [](CatGuide&) { return true; };
    return s;
}

Lesson lessonOf(std::string id, std::vector<LessonStep> steps) {
    Lesson l;
    l.id = id;
    l.title = id;
    l.available = [](const CatGuide&) { return true; };
    l.steps = std::move(steps);
    return l;
}

TEST(CatGuide, AStartClosesTheEarlierLessonWithoutAnEvent) {
    GuideRig rig;
    rig.guide->start(lessonOf("one", {plainStep("a"), plainStep("b")}));
    rig.guide->start(lessonOf("two", {plainStep("x"), plainStep("y")}));
    EXPECT_EQ(rig.eventNames(), (std::vector<std::string>{"lesson_step:one/a", "lesson_step:two/x"}));
    EXPECT_EQ(rig.guide->lesson()->id, "two");
    EXPECT_EQ(rig.guide->step()->id, "x");
    EXPECT_EQ(rig.seen(), (std::vector<std::string>{"one", "two"}));
}

TEST(CatGuide, AOneStepLessonClosesItselfOnceAfterNineSeconds) {
    GuideRig rig;
    rig.guide->start(lessonOf("solo", {plainStep("only")}));
    EXPECT_EQ(rig.sounds, std::vector<std::string>{"done.m4a"});
    rig.clock.advance(8999ms);
    EXPECT_TRUE(rig.guide->shown());
    rig.clock.advance(1ms);
    EXPECT_FALSE(rig.guide->shown());
    rig.clock.advance(30s);
    EXPECT_EQ(rig.eventNames(), (std::vector<std::string>{"lesson_step:solo/only", "lesson_done:solo/only"}));
}

TEST(CatGuide, ANewStartWithinTheNineSecondsSurvives) {
    GuideRig rig;
    rig.guide->start(lessonOf("solo", {plainStep("only")}));
    rig.clock.advance(5s);
    rig.guide->start(lessonOf("next", {plainStep("a"), plainStep("b")}));
    rig.clock.advance(10s);
    EXPECT_TRUE(rig.guide->shown());
    EXPECT_EQ(rig.guide->lesson()->id, "next");
}

TEST(CatGuide, ClosingReleasesOnlyThePanelsItClosed) {
    GuideRig rig;
    rig.guide->start(lessonOf("one", {plainStep("a"), plainStep("b")}));
    EXPECT_EQ(rig.panels.alive, 1);
    rig.guide->close("closed");
    rig.guide->start(lessonOf("two", {plainStep("a"), plainStep("b")}));
    EXPECT_TRUE(rig.panels.made[0]->hidden);
    rig.clock.settle();
    EXPECT_EQ(rig.panels.alive, 1) << "the old panels went, the new ones stay";
    EXPECT_FALSE(rig.panels.made[1]->hidden);
    EXPECT_EQ(rig.eventNames()[1], "lesson_closed:one/a");
}

TEST(CatGuide, TheTickMovesOnWithASoundAndTheLastStepPlaysDone) {
    GuideRig rig;
    bool firstDone = false, secondDone = false;
    auto s1 = plainStep("a");
    s1.done = [&](CatGuide&) { return firstDone; };
    auto s2 = plainStep("b");
    s2.done = [&](CatGuide&) { return secondDone; };
    rig.guide->start(lessonOf("three", {s1, s2, plainStep("end")}));
    rig.clock.advance(1s);
    EXPECT_EQ(rig.guide->index.get(), 0);
    firstDone = true;
    rig.clock.advance(500ms);
    EXPECT_EQ(rig.guide->step()->id, "b");
    EXPECT_EQ(rig.sounds, std::vector<std::string>{"step.m4a"});
    secondDone = true;
    rig.clock.advance(500ms);
    EXPECT_EQ(rig.guide->step()->id, "end");
    EXPECT_EQ(rig.sounds, (std::vector<std::string>{"step.m4a", "done.m4a"})) << "the last step plays only done";
}

TEST(CatGuide, ADoneTestThatMovesTheLessonItselfIsNotFollowedByAnotherMove) {
    GuideRig rig;
    auto s1 = plainStep("a");
    auto s2 = plainStep("b");
    s2.done = [](CatGuide& g) {
        g.goToStep("a");
        return true;
    };
    rig.guide->start(lessonOf("back", {s1, s2, plainStep("end")}));
    rig.guide->go(1);
    rig.clock.advance(500ms);
    EXPECT_EQ(rig.guide->step()->id, "a");
}

TEST(CatGuide, SkippedStepsAndPrimary) {
    GuideRig rig;
    auto skipped = plainStep("skipped");
    skipped.skip = [](CatGuide&) { return true; };
    auto jumper = plainStep("jump");
    jumper.skipTo = "end";
    rig.guide->start(lessonOf("skips", {skipped, jumper, plainStep("middle"), plainStep("end")}));
    EXPECT_EQ(rig.guide->step()->id, "jump");
    rig.guide->primary();
    EXPECT_EQ(rig.guide->step()->id, "end");
    rig.guide->primary();
    EXPECT_FALSE(rig.guide->shown());
    EXPECT_EQ(rig.eventNames().back(), "lesson_done:skips/end");
}

TEST(CatGuide, AnOfferWaitsAtTheTopRightAndLaterClosesIt) {
    GuideRig rig;
    rig.guide->offer(lessonOf("offered", {plainStep("first"), plainStep("end")}));
    EXPECT_TRUE(rig.guide->offering.get());
    EXPECT_TRUE(rig.panels.made[0]->offering);
    EXPECT_EQ(rig.panels.made[0]->places.back(), (ScreenPoint{1440 - 360 - 260, 30 + 4}));
    EXPECT_EQ(rig.sounds, std::vector<std::string>{"meow.wav"});
    const int placements = rig.panels.placements;
    rig.pointer.at = {100, 100};
    rig.clock.advance(2s);
    EXPECT_EQ(rig.panels.placements, placements) << "no following while offered";
    rig.guide->close("closed");
    EXPECT_EQ(rig.eventNames(), (std::vector<std::string>{"lesson_offered:offered/", "lesson_closed:offered/first"}));
    EXPECT_EQ(rig.seen(), std::vector<std::string>{"offered"});
}

TEST(CatGuide, TheCatFollowsThePointerAndAStillPointerCostsNothing) {
    GuideRig rig;
    rig.guide->start(lessonOf("follow", {plainStep("a"), plainStep("b")}));
    rig.pointer.at = {800, 500};
    rig.clock.advance(3s);
    const ScreenPoint settled = rig.panels.made[0]->places.back();
    // It eases until a frame would move it 0.3 points or less: within 1.5 of the target.
    EXPECT_NEAR(settled.x, 812, 1.5);
    EXPECT_NEAR(settled.y, 520, 1.5);
    const int placements = rig.panels.placements;
    rig.clock.advance(3s);
    EXPECT_EQ(rig.panels.placements, placements);
}

TEST(CatGuide, ASettledCatRestsUntilThePointerMoves) {
    GuideRig rig;
    rig.pointer.watchable = true;
    rig.guide->start(lessonOf("follow", {plainStep("a"), plainStep("b")}));
    rig.pointer.at = {800, 500};
    rig.clock.advance(3s);
    ASSERT_TRUE(rig.pointer.watched()) << "settled beside a still pointer: it waits for a move";
    const int reads = rig.pointer.reads;
    rig.clock.advance(10s);
    EXPECT_LE(rig.pointer.reads - reads, 21) << "only the tick's readings, twice a second: no frames while it rests";

    rig.pointer.moveTo({300, 300});
    rig.clock.advance(3s);
    const ScreenPoint settled = rig.panels.made[0]->places.back();
    EXPECT_NEAR(settled.x, 312, 1.5) << "a move wakes the follow";
    EXPECT_NEAR(settled.y, 320, 1.5);
    EXPECT_TRUE(rig.pointer.watched()) << "and it rests again once settled";

    rig.pointer.at = {600, 200};  // warped: no move is reported
    rig.clock.advance(3s);
    const ScreenPoint warped = rig.panels.made[0]->places.back();
    EXPECT_NEAR(warped.x, 612, 1.5) << "the tick's reading wakes the follow";
    EXPECT_NEAR(warped.y, 220, 1.5);

    rig.guide->close();
    EXPECT_FALSE(rig.pointer.watched()) << "a closed lesson watches nothing";
}

TEST(CatGuide, TheFollowDoesNotRestWhileTheButtonIsHeldOrMovesCannotBeWatched) {
    for (const bool watchable : {true, false}) {
        GuideRig rig;
        rig.pointer.watchable = watchable;
        rig.pointer.down = watchable;  // held: a drag may start without a move yet
        rig.guide->start(lessonOf("follow", {plainStep("a"), plainStep("b")}));
        rig.clock.advance(3s);
        EXPECT_FALSE(rig.pointer.watched());
        const int reads = rig.pointer.reads;
        rig.clock.advance(1s);
        EXPECT_GE(rig.pointer.reads, reads + 55) << "still following at 60 a second, watchable " << watchable;
    }
}

TEST(CatGuide, APointerMovedJustBeforeATickKeepsOneRunOfFrames) {
    // The tick reads the pointer elsewhere while the follow runs; it must not start a
    // second run of frames beside the first.
    GuideRig rig;
    rig.pointer.watchable = true;
    rig.guide->start(lessonOf("follow", {plainStep("a"), plainStep("b")}));
    const int reads = rig.pointer.reads;
    // Each move lands just before a tick, after the frame before it: the tick is the
    // first to read it.
    for (int i = 0; i < 6; ++i) {
        rig.clock.advance(CatGuide::tickInterval - 500us);
        rig.pointer.at = {400.0 + 40 * i, 300.0 + 20 * i};  // moved without a watch standing
        rig.clock.advance(500us);
    }
    EXPECT_LE(rig.pointer.reads - reads, 3 * 60 + 6 + 10) << "three seconds: 60 frames and 2 ticks a second";
}

TEST(CatGuide, NextLessonFilters) {
    GuideRig rig;
    rig.addFrom = {CloudProvider::google};
    rig.guide->start(lessonTable()[0]);
    ASSERT_TRUE(rig.guide->nextLesson());
    EXPECT_EQ(rig.guide->nextLesson()->id, "add-from");
    rig.addFrom.clear();  // no longer available
    EXPECT_EQ(rig.guide->nextLesson()->id, "accounts");
    rig.connected = {CloudProvider::sftp};
    EXPECT_EQ(rig.guide->nextLesson(), std::nullopt);
    rig.connected = {CloudProvider::dropbox};
    rig.guide->start(lessonTable()[2]);
    EXPECT_EQ(rig.guide->nextLesson(), std::nullopt) << "basics and accounts seen, add-from unavailable";
}

TEST(GuideTexts, BubbleDotsCounterAndTheBarsButtonsFollowTheLesson) {
    GuideRig rig;
    const Lesson four = lessonOf("four", {plainStep("a"), plainStep("b"), plainStep("c"), plainStep("d")});
    EXPECT_EQ(bubbleTitle(*rig.guide), "");
    EXPECT_EQ(guideCounter(*rig.guide), " \u00B7 step 1 of 0");
    rig.guide->offer(four);
    EXPECT_EQ(bubbleTitle(*rig.guide), "new: four");
    EXPECT_TRUE(guideDots(*rig.guide).empty()) << "no dots on an offer";
    rig.guide->start(four);
    using T = GuideDot::Tone;
    struct Case {
        int index;
        std::string title, counter;
        std::vector<T> tones;
        bool skip, done;
    };
    for (const Case& c : std::vector<Case>{
             {0, "a", "four \u00B7 step 1 of 4", {T::current, T::after, T::after, T::after}, true, false},
             {2, "c", "four \u00B7 step 3 of 4", {T::before, T::before, T::current, T::after}, true, false},
             {3, "d", "four \u00B7 step 4 of 4", {T::before, T::before, T::before, T::current}, false, true},
         }) {
        SCOPED_TRACE(c.index);
        rig.guide->go(c.index);
        EXPECT_EQ(bubbleTitle(*rig.guide), c.title);
        EXPECT_EQ(guideCounter(*rig.guide), c.counter);
        const auto dots = guideDots(*rig.guide);
        std::vector<T> tones;
        for (const auto& d : dots) {
            tones.push_back(d.tone);
            EXPECT_EQ(d.width, d.tone == T::current ? 12 : 4);
            EXPECT_EQ(d.opacity, d.tone == T::current ? 1 : d.tone == T::before ? 0.5 : 0.25);
        }
        EXPECT_EQ(tones, c.tones);
        const GuideBarButtons b = guideBarButtons(*rig.guide);
        EXPECT_EQ(b.skip, c.skip);
        EXPECT_EQ(b.done, c.done);
    }
}

TEST(GuideTexts, TheLastStepOffersTheNextUnseenLessonTakenAgainAtTheClick) {
    GuideRig rig;
    rig.addFrom = {CloudProvider::google};
    const Lesson& basics = lessonTable()[0];
    rig.guide->start(basics);
    rig.guide->go(static_cast<int>(basics.steps.size()) - 1);
    auto b = guideBarButtons(*rig.guide);
    ASSERT_TRUE(b.nextTitle);
    EXPECT_EQ(*b.nextTitle, lessonTable()[1].title);
    EXPECT_TRUE(b.done);
    rig.addFrom.clear();  // gone before the click: the one after it is started
    startNextLesson(*rig.guide);
    ASSERT_NE(rig.guide->lesson(), nullptr);
    EXPECT_EQ(rig.guide->lesson()->id, "accounts");
    rig.guide->go(static_cast<int>(rig.guide->lesson()->steps.size()) - 1);
    EXPECT_FALSE(guideBarButtons(*rig.guide).nextTitle) << "every other lesson seen or unavailable";
    startNextLesson(*rig.guide);
    EXPECT_EQ(rig.guide->lesson()->id, "accounts") << "nothing to start";
}

TEST(GuideTexts, TheUploadBarShowsOnlyWhileTheSampleIsSentAtTheLookStep) {
    GuideRig rig;
    const Lesson l = lessonOf("up", {plainStep("drop"), plainStep("look"), plainStep("end")});
    rig.guide->start(l);
    rig.guide->sending.set(Sending{Sending::Kind::sending, 0.4});
    EXPECT_EQ(uploadProgress(*rig.guide), std::nullopt) << "not at the step look";
    rig.guide->goToStep("look");
    EXPECT_EQ(uploadProgress(*rig.guide), 0.4);
    rig.guide->sending.set(Sending{Sending::Kind::paused, 0});
    EXPECT_EQ(uploadProgress(*rig.guide), std::nullopt);
}

TEST(CatGuide, AnErrorOrTheUploadsProgressRefitsThePanels) {
    GuideRig rig;
    rig.guide->start(lessonOf("up", {plainStep("look"), plainStep("end")}));
    rig.clock.settle();
    const int before = rig.panels.fits;
    rig.guide->error.set("that upload didn't finish");
    rig.clock.settle();
    EXPECT_GT(rig.panels.fits, before) << "the error line is drawn";
    const int after = rig.panels.fits;
    rig.guide->sending.set(Sending{Sending::Kind::sending, 0.5});
    rig.clock.settle();
    EXPECT_GT(rig.panels.fits, after) << "the progress is drawn";
}

TEST(CatGuide, ConnectedKindsAndAddFromName) {
    GuideRig rig;
    using P = CloudProvider;
    struct Case {
        std::vector<P> connected;
        std::string kinds;
    } kinds[] = {{{P::google}, "google drive"},
                 {{P::dropbox, P::google}, "google drive or dropbox"},
                 {{P::sftp}, "cloud"},
                 {{}, "cloud"}};
    for (auto& c : kinds) {
        rig.connected = c.connected;
        EXPECT_EQ(rig.guide->connectedKinds(), c.kinds);
    }
    struct Name {
        std::vector<P> providers;
        std::optional<std::string> name;
    } names[] = {{{P::google, P::google}, "google drive"},
                 {{P::google, P::dropbox}, std::nullopt},
                 {{P::dropbox}, "dropbox"},
                 {{}, std::nullopt}};
    for (auto& c : names) {
        rig.addFrom = c.providers;
        EXPECT_EQ(rig.guide->addFromName(), c.name);
    }
}

TEST(Lessons, Availability) {
    GuideRig rig;
    using P = CloudProvider;
    struct Case {
        std::vector<P> connected;
        std::vector<P> addFrom;
        bool basics, addFrom_, accounts;
    } cases[] = {
        {{P::sftp}, {}, true, false, false},
        {{}, {}, false, false, false},
        {{P::sftp, P::dropbox}, {P::dropbox}, true, true, true},
    };
    for (auto& c : cases) {
        rig.connected = c.connected;
        rig.addFrom = c.addFrom;
        EXPECT_EQ(lessonTable()[0].available(*rig.guide), c.basics);
        EXPECT_EQ(lessonTable()[1].available(*rig.guide), c.addFrom_);
        EXPECT_EQ(lessonTable()[2].available(*rig.guide), c.accounts);
        // The palette's and the settings window's lists hold these, in table order.
        std::vector<std::string> listed, expected;
        for (const Lesson& l : rig.guide->availableLessons()) listed.push_back(l.id);
        for (auto [id, on] : {std::pair{"basics", c.basics}, {"add-from", c.addFrom_}, {"accounts", c.accounts}})
            if (on) expected.push_back(id);
        EXPECT_EQ(listed, expected);
    }
}

TEST(Lessons, AccountsSkipsAnOpenSettingsWindowAndAddFromCountsOnlyNewPicks) {
    GuideRig rig;
    rig.settingsShown = true;
    rig.guide->start(lessonTable()[2]);
    EXPECT_EQ(rig.guide->step()->id, "add");
    EXPECT_EQ(rig.guide->step()->line(*rig.guide), "under your google drive.");
    rig.connected.push_back(CloudProvider::dropbox);
    rig.clock.advance(500ms);
    EXPECT_EQ(rig.guide->step()->id, "signin");

    rig.addFrom = {CloudProvider::google};
    rig.starts = 4;
    rig.paletteShown = true;
    rig.guide->start(lessonTable()[1]);
    EXPECT_EQ(rig.guide->step()->id, "palette") << "an open palette is done at the next tick, not skipped";
    EXPECT_EQ(rig.guide->step()->title(*rig.guide), "press Ctrl+Alt+F");
    rig.clock.advance(500ms);
    EXPECT_EQ(rig.guide->step()->id, "pick");
    EXPECT_EQ(rig.guide->step()->title(*rig.guide), "choose “add files from google drive…”");
    rig.clock.advance(2s);
    EXPECT_EQ(rig.guide->step()->id, "pick") << "picks before the lesson don't count";
    rig.starts = 5;
    rig.clock.advance(500ms);
    EXPECT_EQ(rig.guide->step()->id, "browser");
}

TEST(Lessons, BasicsSkipToDoneReadsTheTrayLine) {
    GuideRig rig;
    rig.guide->start(lessonTable()[0]);
    EXPECT_EQ(rig.guide->step()->id, "drop");
    EXPECT_EQ(rig.guide->step()->pose(*rig.guide), (Pose{"point", "meow"}));
    rig.guide->primary();
    EXPECT_EQ(rig.guide->step()->id, "done");
    EXPECT_EQ(rig.guide->step()->line(*rig.guide), "find me by the tarvel in your tray.");
}

TEST(OfferNew, VersionTable) {
    struct Case {
        const char* what;
        std::optional<std::string> lastRun;
        bool onboarded;
        std::string current;
        bool launching;
        std::vector<CloudProvider> addFrom;
        std::optional<std::string> offered;
    } cases[] = {
        {"first launch", std::nullopt, false, "1.2.0", true, {CloudProvider::google}, std::nullopt},
        {"onboarded without a record", std::nullopt, true, "1.2.0", true, {CloudProvider::google}, "add-from"},
        {"an upgrade", "1.1.9", true, "1.2.0", true, {CloudProvider::google}, "add-from"},
        {"an upgrade, add-from unavailable", "1.1.9", true, "1.2.0", true, {}, "accounts"},
        {"nothing new", "1.2.0", true, "1.2.1", true, {CloudProvider::google}, std::nullopt},
        {"numeric order", "1.1.0", true, "1.10.0", true, {CloudProvider::google}, "add-from"},
        {"not yet the lesson's version", "1.0.0", true, "1.1.5", true, {CloudProvider::google}, std::nullopt},
        {"not launching", "1.1.9", true, "1.2.0", false, {CloudProvider::google}, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuideRig rig;
        if (c.lastRun) rig.defaults.set("lastVersionRun", *c.lastRun);
        rig.defaults.set("onboarded", c.onboarded);
        rig.version = c.current;
        rig.addFrom = c.addFrom;
        rig.guide->offerNew(c.launching);
        EXPECT_EQ(rig.defaults.string("lastVersionRun"), c.current);
        if (c.offered) {
            ASSERT_NE(rig.guide->lesson(), nullptr);
            EXPECT_EQ(rig.guide->lesson()->id, *c.offered);
            EXPECT_TRUE(rig.guide->offering.get());
        } else {
            EXPECT_EQ(rig.guide->lesson(), nullptr);
        }
    }
}

TEST(OfferNew, ALessonOnScreenSpendsTheUpgrade) {
    GuideRig rig;
    rig.defaults.set("lastVersionRun", "1.1.9");
    rig.defaults.set("onboarded", true);
    rig.addFrom = {CloudProvider::google};
    rig.guide->start(lessonTable()[0]);
    rig.guide->offerNew(true);
    EXPECT_EQ(rig.guide->lesson()->id, "basics");
    rig.guide->close("closed");
    rig.guide->offerNew(true);
    EXPECT_EQ(rig.guide->lesson(), nullptr) << "the upgrade counted once";
}

}  // namespace
}  // namespace tarvel::testing
