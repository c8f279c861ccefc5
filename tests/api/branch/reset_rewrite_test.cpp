// A reset to a revision that holds other bytes of the same size than the working file: the file's
// time record was made against the current revision and vouches for nothing else, so the file is
// brought back as the target has it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Tree = OfflineWorkingCopy::Tree;

// Long enough for the file's times to be old when a status and the commit read it, so that they
// record them.
constexpr auto kAgeingPause = std::chrono::milliseconds(200);

struct RewriteReset {
  const char* name;
  std::function<CallOutcome(OfflineWorkingCopy&, const std::string& base)> run;
};

const std::vector<RewriteReset> kRewriteResets = {
    {"a switch with reset", [](OfflineWorkingCopy& copy, const std::string&) {
       return copy.switch_to("main", {.reset = true});
     }},
    {"a sync with reset", [](OfflineWorkingCopy& copy, const std::string& base) { return copy.sync(base, true); }},
};

TEST(ResetRewrite, ASameSizeRewriteCommittedSinceGoesBackToTheTarget) {
  for (const RewriteReset& reset : kRewriteResets) {
    SCOPED_TRACE(reset.name);
    OfflineWorkingCopy copy;
    copy.write("a.txt", "alpha omega\n");
    const std::string base = copy.commit("base");
    ASSERT_EQ(copy.branch_off("b").code, 0);
    copy.write("a.txt", "alpha omegb\n");
    std::this_thread::sleep_for(kAgeingPause);
    EXPECT_EQ(copy.changed_paths(), std::vector<std::string>{"a.txt"});
    copy.commit("rewrite");
    const CallOutcome outcome = reset.run(copy, base);
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree(), (Tree{{"a.txt", "f:alpha omega\n"}}));
  }
}

}  // namespace
}  // namespace vesk::api::testing
