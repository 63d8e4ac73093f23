// The error of type E that a call throws, for comparing thrown values in tests:
// EXPECT_EQ(thrownBy<AuthError>([&] { ... }), AuthError(...)). Records a test failure
// and gives none when the call throws nothing or something else.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <typeinfo>

namespace tarvel::testing {

template <typename E, typename F>
std::optional<E> thrownBy(F&& call) {
    try {
        call();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected " << typeid(E).name() << ", got " << typeid(e).name() << ": " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected " << typeid(E).name() << ", nothing thrown";
    return std::nullopt;
}

}  // namespace tarvel::testing
