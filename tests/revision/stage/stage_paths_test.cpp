// The fan-out of the file stage operation: once a staging task has failed, no further task starts.
#include "revision/stage/stage_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "../link/link_fixture.h"

namespace vesk::revision::testing {
namespace {

std::atomic<uint64_t> g_staged_files{0};

void count_staged_files(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type == VESK_EVENT_FILE_STAGE_NODE) g_staged_files.fetch_add(1);
}

class StageFanOut : public LinkWorkingCopy {
 protected:
  void SetUp() override {
    g_staged_files = 0;
    base::set_call_event_sender(&count_staged_files);
    anchor_staged(base::Address{});
    anchor_current(store_host_state(new_empty_state(), {}));
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }
};

TEST_F(StageFanOut, AFailedPathStopsTheTasksNotStartedYet) {
  constexpr int kFiles = 3000;
  // "missing.txt" sorts before every file, so its task starts first and fails at once.
  std::vector<std::string> paths{in_tree("missing.txt").string()};
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "x%04d", i);
    std::ofstream(in_tree(name), std::ios::binary) << name;
    paths.push_back(in_tree(name).string());
  }
  StageOptions options;
  options.scan = true;
  auto staged = run(stage_paths(host(), paths, options, false));
  ASSERT_FALSE(staged.has_value());
  EXPECT_NE(error_set::traced_to_string(staged.error()).find("Invalid path missing.txt"), std::string::npos)
      << error_set::traced_to_string(staged.error());
  EXPECT_LT(g_staged_files.load(), uint64_t{kFiles}) << "every path was staged after the first had failed";
}

}  // namespace
}  // namespace vesk::revision::testing
