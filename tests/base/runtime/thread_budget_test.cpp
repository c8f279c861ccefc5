#include "base/runtime/thread_budget.h"

#include <gtest/gtest.h>

#include <optional>

namespace vesk::base {
namespace {

struct BudgetCase {
  uint64_t cpus;
  std::optional<uint64_t> limit;
  ThreadBudget expected;
};

TEST(ThreadBudget, SharesTheLimitByLargestRemainderWithAFloorOfTwo) {
  const BudgetCase cases[] = {
      {16, 20, {5, 10, 5}},
      {16, 65, {16, 34, 15}},
      {12, 16, {4, 8, 4}},
      {8, 10, {2, 6, 2}},
      {8, 6, {2, 2, 2}},
      {1, 5, {2, 2, 2}},
      {3, 12, {2, 7, 3}},
      {16, std::nullopt, {16, 34, 15}},
      {16, 0, {16, 34, 15}},
      {64, std::nullopt, {64, 128, 63}},
      {0, std::nullopt, {2, 2, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thread_budget_for(c.cpus, c.limit), c.expected)
        << "cpus " << c.cpus << " limit " << c.limit.value_or(0);
  }
}

TEST(ThreadBudget, EnvironmentNumbersAcceptOnlyPlainDecimals) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"5", 5},         {"+5", 5},      {"007", 7},   {"18446744073709551615", UINT64_MAX},
      {"+", {}},        {"-5", {}},     {" 5", {}},   {"5 ", {}},
      {"0x10", {}},     {"", {}},       {"0", {}},    {"+0", {}},
      {"184467440737095516160", {}},    {"18446744073709551616", {}},
      {"1_000", {}},    {"++5", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_env_unsigned(text), expected) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace vesk::base
