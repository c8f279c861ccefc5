// Lengths the host hands in that no copy could hold: a list whose byte size overflows or exceeds
// what the machine could allocate, and a text whose length leaves no room for its terminator, end
// the call with InvalidArguments (code 1) and a message in both forms, and the process goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capi/frame_host.h"

namespace {

using vesk_test::Common;
using vesk_test::Recorder;
using vesk_test::ScopedEnv;
using vesk_test::TempDir;

// Hands the exports lengths that are far larger than the memory behind them and expects a refusal
// instead of a copy. The list table feeds the path-list test, while the text test puts SIZE_MAX
// into a commit message and into the common record's identity. Both go through the fixture's
// helper, which makes the call in its blocking and its async form and compares the events. The
// pointers lead to small real data, so the refusal has to come from the length alone, before the
// data is walked.
struct Oversized {
  const char* name;
  size_t len;
  const char* message;
};

// The messages assume 16-byte entries and a 64-bit size_t. 2^60 entries make 2^64 bytes, which
// wraps to 0, so the multiplication itself must be caught. 2^40 entries make 2^44 = 17592186044416
// bytes, which fits size_t and gets as far as the allocation.
const std::vector<Oversized>& oversized_lists() {
  static const std::vector<Oversized> cases = {
      {"SIZE_MAX entries", SIZE_MAX,
       "argument list of 18446744073709551615 entries of 16 bytes overflows the size of a copy"},
      {"2^60 entries", size_t{1} << 60,
       "argument list of 1152921504606846976 entries of 16 bytes overflows the size of a copy"},
      {"2^40 entries", size_t{1} << 40, "argument of 17592186044416 bytes cannot be allocated for its copy"},
  };
  return cases;
}

class OversizedArguments : public ::testing::Test {
 protected:
  void SetUp() override { vesk_test::make_repository(temp_.path()); }

  // Runs the call both ways and expects code 1 with `message` as the final result.
  template <class Blocking, class Async>
  void expect_refused(const std::string& name, const std::string& message, Blocking blocking, Async async) {
    for (bool wait : {true, false}) {
      Recorder recorder;
      Common common(temp_.path().string());
      if (wait) {
        EXPECT_EQ(blocking(common.get(), recorder.context()), 1) << name;
      } else {
        async(common.get(), recorder.context());
        ASSERT_TRUE(recorder.wait_for_end()) << name;
      }
      // The types are asserted first because find is dereferenced below. A failed assert leaves
      // only this helper, so the calling test goes on.
      ASSERT_EQ(recorder.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END})) << name;
      const size_t result = *recorder.find(VESK_EVENT_RESULT);
      EXPECT_EQ(recorder.value(result), 1) << name;
      EXPECT_EQ(recorder.text(result), "invalid arguments: " + message) << name;
    }
  }

  // Service mode also returns 1 from the blocking form, so the variable must be out of the way for
  // the code to speak for the argument check.
  ScopedEnv local_mode_{"VESK_USE_SERVICE", std::nullopt};
  TempDir temp_;
  VeskStringView one_path_{"a.txt", 5};
};

TEST_F(OversizedArguments, PathListsNoCopyCouldHoldAreRefused) {
  for (const Oversized& list : oversized_lists()) {
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{&one_path_, list.len};
    expect_refused(
        list.name, list.message,
        [&](const VeskCommonArgs* common, void* context) {
          return vesk_file_stage(common, &args, context, Recorder::callback());
        },
        [&](const VeskCommonArgs* common, void* context) {
          vesk_file_stage_async(common, &args, context, Recorder::callback());
        });
  }
}

TEST_F(OversizedArguments, TextsWithoutRoomForTheirTerminatorAreRefused) {
  const std::string message = "argument text of 18446744073709551615 bytes is too large to copy";
  VeskRevisionCommitArgs commit{};
  // One more byte for the terminator would wrap SIZE_MAX to 0.
  commit.message = VeskStringView{"message", SIZE_MAX};
  expect_refused(
      "commit message", message,
      [&](const VeskCommonArgs* common, void* context) {
        return vesk_revision_commit(common, &commit, context, Recorder::callback());
      },
      [&](const VeskCommonArgs* common, void* context) {
        vesk_revision_commit_async(common, &commit, context, Recorder::callback());
      });
  VeskRevisionCommitArgs plain{};
  const auto long_identity = [&](const VeskCommonArgs* common) {
    VeskCommonArgs copy = *common;
    copy.identity = VeskStringView{"someone", SIZE_MAX};
    return copy;
  };
  expect_refused(
      "identity", message,
      [&](const VeskCommonArgs* common, void* context) {
        const VeskCommonArgs changed = long_identity(common);
        return vesk_revision_commit(&changed, &plain, context, Recorder::callback());
      },
      [&](const VeskCommonArgs* common, void* context) {
        // The changed record dies when this lambda returns, before the helper waits for the end
        // event, so the export must be done with it by then.
        const VeskCommonArgs changed = long_identity(common);
        vesk_revision_commit_async(&changed, &plain, context, Recorder::callback());
      });
}

}  // namespace
