// Sets the death-test style for the life of the object and restores the one before afterwards. The
// "threadsafe" style runs each death test in a child that starts the test binary afresh, for a case
// whose statement needs a process in which nothing of the library has run yet.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vesk_test {

class ScopedDeathTestStyle {
 public:
  explicit ScopedDeathTestStyle(const char* style) : previous_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, style);
  }
  ~ScopedDeathTestStyle() { GTEST_FLAG_SET(death_test_style, previous_); }
  ScopedDeathTestStyle(const ScopedDeathTestStyle&) = delete;
  ScopedDeathTestStyle& operator=(const ScopedDeathTestStyle&) = delete;

 private:
  std::string previous_;
};

}  // namespace vesk_test
