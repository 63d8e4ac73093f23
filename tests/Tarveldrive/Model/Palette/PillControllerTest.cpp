/*
 * Drives the upload pill on a fake clock and a fake host: when it hides, what its face says and
 * how a cancel is asked, confirmed and reported. The tests change the list of uploads in flight,
 * call the pill, then read its values or the calls the host recorded. A changed list sets no hide
 * by itself; a show or scheduleHide has to follow. Time moves only through clock.advance, so
 * limits are checked to the millisecond. The last tests cover the size and time texts and the
 * watch that folds model changes into one call.
 */
#include "PaletteFixture.h"

#include "Tarveldrive/Model/Palette/PaletteWatch.h"
#include "Tarveldrive/Model/Texts/ByteCount.h"
#include "Tarveldrive/Model/Texts/TimeLeftText.h"

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
using namespace std::chrono_literals;

namespace {

class PillTest : public PaletteTest {
protected:
    void SetUp() override {
        build();
        entry(CloudID::google)->connected.set(true);
        makePalette();
    }
    // Replaces the whole list of uploads in flight, so an empty list means that all of them have
    // stopped.
    void uploads(std::vector<Upload> list) { entry(CloudID::google)->inFlight.set(std::move(list)); }
};

TEST_F(PillTest, IdlePillHidesAfterThreeSeconds) {
    pill->show();
    EXPECT_TRUE(pill->shown.get());
    clock.advance(2999ms);
    EXPECT_TRUE(pill->shown.get());
    clock.advance(1ms);
    EXPECT_FALSE(pill->shown.get());
    EXPECT_EQ(host.calls.back(), "hidePill");
}

TEST_F(PillTest, BusyPillStaysUntilTheUploadsStop) {
    uploads({upload("u", UploadState::uploading)});
    pill->show();
    // A show while an upload runs sets no hide timer at all, so nothing falls due in the 60 s
    // below.
    EXPECT_FALSE(pill->hidePending());
    clock.advance(60s);
    EXPECT_TRUE(pill->shown.get());
    uploads({});
    pill->scheduleHide();
    clock.advance(3s);
    EXPECT_FALSE(pill->shown.get());
}

TEST_F(PillTest, WaitingWhileTheDriveIsOffIsNotBusy) {
    uploads({upload("u", UploadState::queued)});
    // A queued upload does not count as activity while the drive is off. If it did, the pill would
    // stay up for as long as the drive is unmounted.
    mounted = false;
    pill->show();
    EXPECT_EQ(pill->face().title, "drive not mounted");
    EXPECT_EQ(pill->face().detail, "the drive isn't mounted. turn it on in settings.");
    clock.advance(3s);
    EXPECT_FALSE(pill->shown.get());
    // With no cloud connected, active uploads count as busy.
    entry(CloudID::google)->connected.set(false);
    EXPECT_FALSE(pill->busy()) << "no cloud: nothing in flight is listed";
}

TEST_F(PillTest, ALaterShorterHoldReplacesTheLongerOne) {
    // Each hold replaces the pending hide; the later deadline does not win. The first would end at
    // 20 s, the second is set at 2 s for 4 s, so the pill is still up at 5.999 s and gone at 6 s.
    pill->keepUp(20s);
    clock.advance(2s);
    pill->keepUp(4s);
    clock.advance(3999ms);
    EXPECT_TRUE(pill->shown.get());
    clock.advance(1ms);
    EXPECT_FALSE(pill->shown.get()) << "4 s after the second hold, not 20 s after the first";
}

TEST_F(PillTest, AShowDuringTheWaitCancelsIt) {
    pill->show();
    clock.advance(2s);
    uploads({upload("u", UploadState::uploading)});
    // The first show set a hide for 3 s. This one, at 2 s with an upload running, has to drop it:
    // by 3 s the list is empty again, and a hide left over would find nothing to stop it.
    pill->show();
    clock.advance(500ms);
    // The uploads stop without a hide being scheduled: the old hide must not act.
    uploads({});
    clock.advance(10s);
    EXPECT_TRUE(pill->shown.get()) << "the cancelled hide never hides";
    EXPECT_FALSE(pill->hidePending());
}

TEST_F(PillTest, APillBroughtUpFromThePaletteHidesLikeAnyOther) {
    // "show progress", an upload row and the saving row all show the pill.
    for (const RowAction& action : {RowAction(row::ShowProgress{true}), RowAction(row::ShowProgress{false}),
                                    RowAction(row::UploadRun{"u", false, false})}) {
        // Each pass needs the pill hidden at its start, or the shown check would prove nothing
        // about the action; the 3 s advance at the end of the pass before sees to that.
        palette->open();
        palette->perform(action);
        EXPECT_TRUE(pill->shown.get());
        EXPECT_TRUE(pill->hidePending()) << "nothing uploads: the hide is scheduled";
        clock.advance(3s);
        EXPECT_FALSE(pill->shown.get()) << "3 s later the pill goes";
    }
    // While uploads are busy it stays, as when the uploads brought it up.
    uploads({upload("u", UploadState::uploading)});
    palette->perform(row::ShowProgress{true});
    clock.advance(36s);
    EXPECT_TRUE(pill->shown.get());
}

TEST_F(PillTest, TapHidesAndOpensThePaletteUnderTheIcon) {
    pill->show();
    pill->tapPill();
    EXPECT_FALSE(pill->shown.get());
    EXPECT_TRUE(palette->visible.get());
    EXPECT_TRUE(host.has("showPalette anchored"));
    clock.advance(5s);
    EXPECT_FALSE(pill->shown.get());
}

TEST_F(PillTest, QuittingPillReplacesTheUploadPillOnce) {
    pill->show();
    pill->showQuitting();
    pill->showQuitting();
    EXPECT_FALSE(pill->shown.get());
    EXPECT_TRUE(pill->quitting.get());
    EXPECT_EQ(host.count("showQuittingPill"), 1);
}

TEST_F(PillTest, Faces) {
    EXPECT_EQ(pill->face(), (app::pill::Face{"checkmark", 1, "all uploaded", "your files are safe in your cloud"}));
    auto failed = upload("f", UploadState::failed);
    uploads({failed, failed, failed});
    EXPECT_EQ(pill->face().symbol, "clock");
    EXPECT_EQ(pill->face().detail, "3 not in your cloud yet. open tarvel drive to see why.");
    // 0 of 0 bytes has no fraction and a plain division would give NaN, so this needs a case of
    // its own.
    uploads({upload("a", UploadState::uploading, 0, 0)});
    EXPECT_EQ(pill->face().progress, 1.0) << "sizes adding up to 0: a full ring";
    EXPECT_EQ(pill->face().title, "uploading 1 file\u2026");
    // The title counts queued uploads with the running ones, and the bytes are sums over both: 500
    // + 0 sent of 2000 + 2000.
    uploads({upload("a", UploadState::uploading, 2000, 500), upload("b", UploadState::queued, 2000, 0)});
    EXPECT_EQ(pill->face().title, "uploading 2 files\u2026");
    EXPECT_EQ(pill->face().detail, "500 bytes of 4 KB") << "no estimate: no separator";
    uploads({upload("a", UploadState::uploading, 42, 0)});
    EXPECT_EQ(pill->face().detail, "0 bytes of 42 bytes") << "nothing sent: lower case, one unit";
    uploads({upload("a", UploadState::uploading, 2000, 500), upload("b", UploadState::queued, 2000, 0)});
    // Only a has a rate, yet b's bytes count too: 4000 - 500 = 3500 bytes at 2 bytes a second is
    // 1750 s, cut to 29 whole minutes. The bytes of a alone would give 750 s, or 12 min.
    model->rates.set({{"a", 2.0}});
    EXPECT_EQ(pill->face().detail, "500 bytes of 4 KB · 29 min left");
    // Sizes near the limit do not wrap around.
    uploads({upload("a", UploadState::uploading, INT64_MAX, INT64_MAX), upload("b", UploadState::uploading, 10, 10)});
    EXPECT_GE(pill->face().progress, 0.0);
    EXPECT_LE(pill->face().progress, 1.0);
}

TEST_F(PillTest, QuestionAndOutcomeTexts) {
    auto fresh = upload("n", UploadState::uploading);
    auto edit = upload("e", UploadState::uploading);
    // A target drive id marks the upload as a change to a file the cloud already has. Cancelling
    // it loses the edit but not the file, hence the other wording.
    edit.targetDriveId = "t";
    EXPECT_EQ(app::pill::question({fresh}).question, "cancel n.bin?");
    EXPECT_EQ(app::pill::question({fresh}).confirm, "cancel");
    EXPECT_EQ(app::pill::question({edit}).question, "discard changes to e.bin?");
    EXPECT_EQ(app::pill::question({edit}).detail, "your cloud keeps its version");
    EXPECT_EQ(app::pill::question({edit}).confirm, "discard");
    EXPECT_EQ(app::pill::question({edit, fresh, edit}).question, "cancel 3 uploads?");
    EXPECT_EQ(app::pill::question({edit, fresh, edit}).detail, "there may be no other copy");
    EXPECT_EQ(app::pill::cancelTooltip(1), "cancel upload");
    EXPECT_EQ(app::pill::cancelLabel(3), "cancel 3 uploads");

    using W = PaletteHost::CancelWait;
    // count holds how many uploads stopped, a flag, and how many couldn't be stopped. single tells
    // how a lone upload ended and is empty where count alone decides.
    struct Case {
        size_t asked;
        PaletteHost::CancelCount count;
        std::optional<W> single;
        bool edit;
        app::pill::Note note;
    };
    // In the first row 2 of 3 stopped and none was refused, so the third is taken to have finished
    // first. A lone upload counted as stopped can still have landed; then single wins over the
    // count and the note says that it finished.
    const Case cases[] = {
        {3, {2, true, 0}, {}, false, {"2 of 3 uploads stopped", "any that finished first are in your drive"}},
        {3, {3, true, 0}, {}, false, {"3 uploads stopped", "any that finished first are in your drive"}},
        {3, {1, true, 2}, {}, false, {"1 of 3 uploads stopped", "2 couldn't be: open tarvel drive to see why"}},
        {2, {0, true, 2}, {}, false, {"couldn't cancel, still uploading", "open tarvel drive to see why"}},
        {1, {0, true, 0}, {}, false, {"it finished before it could be cancelled", "it's in your drive"}},
        {1, {1, true, 0}, W::landed, false, {"it finished before it could be cancelled", "it's in your drive"}},
        {1, {1, true, 0}, W::gone, true, {"changes discarded", "your cloud keeps the version it had"}},
        {1, {1, true, 0}, W::undecided, false, {"upload cancelled", "it won't be added to your drive"}},
        {1, {1, false, 0}, W::gone, false, {"upload stopped", "the file stays in your drive"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(app::pill::outcome(k.asked, k.count, k.single, k.edit), k.note) << k.note.title;
}

TEST_F(PillTest, CancelFlowHoldsThePillAndClearsItsOwnNote) {
    std::vector<Upload> list;
    for (auto id : {"a", "b", "c"}) list.push_back(upload(id, UploadState::uploading));
    uploads(list);
    host.cancelCount = [](const std::vector<Upload>&) { return PaletteHost::CancelCount{2, true, 0}; };
    pill->askCancel();
    // An upload that starts after the question is not part of it.
    list.push_back(upload("late", UploadState::uploading));
    uploads(list);
    EXPECT_EQ(pill->asked().size(), 3u);
    pill->confirmCancel();
    EXPECT_TRUE(host.has("cancelUploads a b c"));
    EXPECT_FALSE(pill->asking.get());
    EXPECT_EQ(pill->note.get(), (app::pill::Note{"2 of 3 uploads stopped", "any that finished first are in your drive"}));
    EXPECT_EQ(pill->face().title, "2 of 3 uploads stopped");
    clock.advance(3999ms);
    EXPECT_TRUE(pill->note.get());
    clock.advance(1ms);
    EXPECT_FALSE(pill->note.get());
}

TEST_F(PillTest, SingleCancelWaitsForTheUploadToLeave) {
    auto u = upload("one", UploadState::uploading);
    uploads({u});
    pill->askCancel();
    // One upload gets a provisional note at once, and the outcome replaces it when the host's wait
    // ends.
    pill->confirmCancel();
    EXPECT_EQ(pill->note.get()->title, "cancelling\u2026");
    clock.advance(3s);  // the host's wait
    EXPECT_EQ(pill->note.get()->title, "upload cancelled");
    // A newer note with another title is left alone by the older timer.
    pill->note.set(app::pill::Note{"something else", ""});
    // The outcome note came at 3 s and would be cleared 4 s later, within this advance. Its timer
    // must compare titles first, or it would wipe the newer note.
    clock.advance(5s);
    EXPECT_EQ(pill->note.get()->title, "something else");
}

TEST_F(PillTest, QuestionClosesWhenItsUploadsGo) {
    uploads({upload("x", UploadState::uploading)});
    pill->askCancel();
    EXPECT_TRUE(pill->asking.get());
    // Checked once with the upload still in flight, so the later close is owed to the upload
    // going, not to the check itself.
    pill->checkQuestion();
    EXPECT_TRUE(pill->asking.get());
    uploads({});
    pill->checkQuestion();
    EXPECT_FALSE(pill->asking.get());
    pill->askCancel();
    EXPECT_FALSE(pill->asking.get()) << "nothing pending: nothing to ask";
}

TEST(SizeAndTimeTexts, Formats) {
    EXPECT_EQ(byteCountText(0), "0 bytes");
    EXPECT_EQ(byteCountText(1), "1 byte");
    EXPECT_EQ(byteCountText(999), "999 bytes");
    EXPECT_EQ(byteCountText(1000), "1 KB");
    // Units go in steps of 1000. 999,600 bytes are 999.6 KB, which rounds to 1000 KB, so the text
    // has to move up to 1 MB.
    EXPECT_EQ(byteCountText(999'600), "1 MB");
    EXPECT_EQ(byteCountText(1'500'000), "1.5 MB");
    EXPECT_EQ(byteCountText(2'250'000'000), "2.25 GB");
    EXPECT_EQ(byteCountText(-5), "-5 bytes");
    EXPECT_FALSE(byteCountText(INT64_MAX).empty());
    EXPECT_EQ(byteRateText(1536.9), "2 KB/s");
    EXPECT_EQ(byteRateText(1e300), byteCountText(INT64_MAX) + "/s") << "saturates";
    EXPECT_EQ(byteRateText(-3), "0 bytes/s");
    EXPECT_EQ(timeLeftText(59), "< 1 min");
    EXPECT_EQ(timeLeftText(60), "1 min");
    // Minutes are cut, not rounded: 3599 s is 59 min 59 s. 3900 s is 65 min, split into 1 hr and 5
    // min.
    EXPECT_EQ(timeLeftText(3599), "59 min");
    EXPECT_EQ(timeLeftText(3600), "1 hr");
    EXPECT_EQ(timeLeftText(3900), "1 hr, 5 min");
    EXPECT_EQ(timeLeftText(std::nullopt), "");
    EXPECT_EQ(timeLeftText(1e300), "");
}

}  // namespace

namespace {

TEST_F(PillTest, PaletteWatchFoldsChangesIntoOneCallAndFollowsNewClouds) {
    int calls = 0;
    PaletteWatch watch(*model, palette.get(), [&] { ++calls; });
    palette->flash.set("x");
    model->offline.set(true);
    entry(CloudID::google)->inFlight.set({upload("u", UploadState::uploading)});
    // The three changes above only leave work on the queue; the callback runs once when it drains,
    // not from inside a set.
    EXPECT_EQ(calls, 0);
    queue.drain();
    EXPECT_EQ(calls, 1);
    // The cloud list changes; the new entries' values are watched.
    model->clouds.set(model->clouds.get());
    // Setting the list to its own value still counts as a change, hence the second call.
    queue.drain();
    EXPECT_EQ(calls, 2);
    entry(CloudID::dropbox)->signedOut.set(true);
    queue.drain();
    EXPECT_EQ(calls, 3);
}

}  // namespace
