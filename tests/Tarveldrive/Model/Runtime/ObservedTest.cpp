/*
 * Checks which writes to an observed value reach its observers and how long an observer stays
 * registered. Observers here are lambdas that record what they hear, and a registration lasts as
 * long as the Subscription that observe returned, so the tests hold it in a local. Writes are
 * heard before set or modify returns, which lets the expectations follow directly.
 */
#include "Tarveldrive/Model/Runtime/Observed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using tarvel::app::Notify;
using tarvel::app::Observed;
using tarvel::app::Subscription;

TEST(ObservedTest, NotifyPolicies) {
    struct Case {
        Notify policy;
        std::vector<int> writes;
        std::vector<int> heard;
    };
    const Case cases[] = {
        {Notify::onChange, {1, 1, 2, 2, 1}, {1, 2, 1}},
        {Notify::always, {1, 1, 2, 2, 1}, {1, 1, 2, 2, 1}},
        {Notify::onChange, {0}, {}},  // equal to the initial value
    };
    for (const Case& c : cases) {
        // With onChange a write is compared with the value before it: from 0, the writes 1, 1, 2,
        // 2, 1 are heard as 1, 2, 1.
        Observed<int> value(0, c.policy);
        std::vector<int> heard;
        Subscription s = value.observe([&](const int& v) { heard.push_back(v); });
        for (int w : c.writes) value.set(w);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(value.get(), c.writes.back());
    }
}

TEST(ObservedTest, AnEqualWriteStillStoresNothingNewAndModifyNotifiesOnChange) {
    Observed<std::vector<std::string>> names;
    int calls = 0;
    Subscription s = names.observe([&](const auto&) { ++calls; });
    names.modify([](auto& v) { v.push_back("a"); });
    names.modify([](auto&) {});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(names.get(), std::vector<std::string>{"a"});
}

TEST(ObservedTest, SubscriptionsEndWhenDestroyedEvenFromInsideACallback) {
    Observed<int> value;
    std::vector<std::string> heard;
    std::optional<Subscription> second;
    // Registered before `second`, so it hears the change first; it captures the still empty
    // optional by reference.
    Subscription first = value.observe([&](const int& v) {
        heard.push_back("first " + std::to_string(v));
        second.reset();  // ends the next observer before it hears this change
    });
    second.emplace(value.observe([&](const int& v) { heard.push_back("second " + std::to_string(v)); }));
    value.set(1);
    EXPECT_EQ(heard, std::vector<std::string>{"first 1"});
    first.cancel();
    value.set(2);
    EXPECT_EQ(heard.size(), 1u);
}

TEST(ObservedTest, ASubscriptionMayOutliveItsValue) {
    Subscription s;
    {
        Observed<int> value;
        s = value.observe([](const int&) {});
    }
    s.cancel();
}
