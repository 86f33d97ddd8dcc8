#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvale {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return Error{"not a digit"};
    return c - '0';
}

TEST(Result, HoldsValueOrError) {
    const Result<int> good = parse_digit('7');
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 7);

    Result<int> bad = parse_digit('x');
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "not a digit");
    EXPECT_EQ(with_context("digit", bad.take_error()).text, "digit: not a digit");
}

TEST(Result, MovesOwnedValuesOut) {
    Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
    ASSERT_TRUE(r.ok());
    std::unique_ptr<int> p = std::move(r).value();
    EXPECT_EQ(*p, 5);
}

}  // namespace
}  // namespace korvale
