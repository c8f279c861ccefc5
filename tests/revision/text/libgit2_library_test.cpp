// libgit2 opened when the first text diff or merge needs it: the reasons given when it cannot be
// opened, and that a diff and a merge hand the reason on instead of failing otherwise.
#include "revision/text/libgit2_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "../util/temp_dir.h"
#include "library_sonames.h"
#include "revision/file/diff_text.h"
#include "revision/text/merge.h"
#include "support/scoped_death_test_style.h"
#include "support/scoped_env.h"

namespace vesk::revision {
namespace {

TEST(Libgit2Library, OpensTheInstalledLibrary) { EXPECT_TRUE(load_libgit2()); }

TEST(Libgit2Library, FailuresNameTheLibraryAndTheLoadersReason) {
  auto missing = open_libgit2_as("libvesk-no-such-library.so.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to load libgit2: libvesk-no-such-library.so.1: cannot open shared object file: No such file or "
            "directory");
  auto other = open_libgit2_as("libc.so.6");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().starts_with("Failed to load libgit2: ")) << other.error();
  EXPECT_NE(other.error().find("undefined symbol: git_"), std::string::npos) << other.error();
}

// The child process starts afresh with a file that is no library found first under libgit2's name.
// It runs the test again up to its exit, so its own directory is made inside this one, which goes
// with it.
TEST(Libgit2LibraryDeathTest, DiffAndMergeReportALibraryThatCannotBeOpened) {
  testing::TempDir dir;
  const auto impostor = dir.write(sonames::kLibgit2, "");
  const vesk_test::ScopedDeathTestStyle threadsafe("threadsafe");
  {
    vesk_test::ScopedEnv library_path("LD_LIBRARY_PATH", dir.path().string());
    vesk_test::ScopedEnv child_temp("TMPDIR", dir.path().string());
    EXPECT_EXIT(
        {
          auto merge = merge_text_with_markers("a\n", "b\n", "c\n");
          auto diff = build_unified_diff("a\n", "b\n", "a", "b", DiffTextOptions{});
          if (merge || diff) std::exit(1);
          std::fprintf(stderr, "merge: %s\ndiff: %s\n", merge.error().c_str(), diff.error().c_str());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "merge: Failed to load libgit2: " + impostor.string() + ": file too short\n" +
            "diff: Failed to load libgit2: " + impostor.string() + ": file too short");
  }
}

}  // namespace
}  // namespace vesk::revision
