// A branch switch over a working tree where something of the user's stands in the way of the
// target: refused before anything is written, the tree left byte for byte as it was; forced, the
// obstacle is replaced and the tree is the target's, as a forced checkout leaves it. The target
// branch deletes and changes files too, so that a switch that wrote before refusing shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"
#include "revision/util/temp_dir.h"

namespace vesk::api::testing {
namespace {

using Tree = OfflineWorkingCopy::Tree;

struct Obstacle {
  const char* name;
  std::function<void(OfflineWorkingCopy&)> on_target;  // what branch "x" commits
  // What the user leaves in the working tree on "main"; `outside` is a directory beyond the tree.
  std::function<void(OfflineWorkingCopy&, const std::filesystem::path& outside)> in_the_way;
};

// What branch "x" commits where the directory "p" becomes a file.
void p_becomes_a_file(OfflineWorkingCopy& copy) {
  copy.remove("p");
  copy.write("p", "p is a file\n");
}

const std::vector<Obstacle> kObstacles = {
    {"an untracked file where the target has a directory",
     [](OfflineWorkingCopy& copy) { copy.write("n/f.txt", "f\n"); },
     [](OfflineWorkingCopy& copy, const std::filesystem::path&) { copy.write("n", "untracked\n"); }},
    {"a symbolic link where the target has a directory",
     [](OfflineWorkingCopy& copy) { copy.write("n/f.txt", "f\n"); },
     [](OfflineWorkingCopy& copy, const std::filesystem::path& outside) {
       std::filesystem::create_directory_symlink(outside, copy.root() / "n");
     }},
    {"an untracked directory where the target has a file",
     [](OfflineWorkingCopy& copy) { copy.write("d", "d\n"); },
     [](OfflineWorkingCopy& copy, const std::filesystem::path&) { copy.write("d/u.txt", "untracked\n"); }},
    {"an untracked file deep in an untracked directory where the target has a file",
     [](OfflineWorkingCopy& copy) { copy.write("d", "d\n"); },
     [](OfflineWorkingCopy& copy, const std::filesystem::path&) {
       copy.make_dir("d/e/f");
       copy.write("d/e/u.txt", "untracked\n");
     }},
    {"a symbolic link to an empty directory in an untracked directory where the target has a file",
     [](OfflineWorkingCopy& copy) { copy.write("d", "d\n"); },
     [](OfflineWorkingCopy& copy, const std::filesystem::path&) {
       copy.make_dir("d/e");
       std::filesystem::create_directory_symlink("e", copy.root() / "d" / "l");
     }},
    {"an untracked file in a directory that becomes a file",
     p_becomes_a_file,
     [](OfflineWorkingCopy& copy, const std::filesystem::path&) { copy.write("p/u.txt", "untracked\n"); }},
    {"an untracked file deep in an untracked directory in a directory that becomes a file",
     p_becomes_a_file,
     [](OfflineWorkingCopy& copy, const std::filesystem::path&) {
       copy.make_dir("p/e/f");
       copy.write("p/e/u.txt", "untracked\n");
     }},
    {"a symbolic link in an untracked directory in a directory that becomes a file",
     p_becomes_a_file,
     [](OfflineWorkingCopy& copy, const std::filesystem::path& outside) {
       copy.make_dir("p/e");
       std::filesystem::create_directory_symlink(outside, copy.root() / "p" / "e" / "l");
     }},
    {"a modified file in a directory that becomes a file",
     p_becomes_a_file,
     [](OfflineWorkingCopy& copy, const std::filesystem::path&) { copy.write("p/a.txt", "edited\n"); }},
    {"a file where a directory stands that the target writes into",
     [](OfflineWorkingCopy& copy) {
       copy.write("q/a.txt", "qa on x\n");
       copy.write("q/new.txt", "new\n");
     },
     [](OfflineWorkingCopy& copy, const std::filesystem::path&) {
       copy.remove("q");
       copy.write("q", "q is a file\n");
     }},
};

// "main" and "x" committed, the working copy back on "main" with the obstacle in the way.
struct ObstacleScene {
  explicit ObstacleScene(const Obstacle& obstacle) {
    copy.write("a.txt", "a\n");
    copy.write("b.txt", "b\n");
    copy.write("p/a.txt", "pa\n");
    copy.write("q/a.txt", "qa\n");
    copy.commit("base");
    EXPECT_EQ(copy.branch_off("x").code, 0);
    copy.write("a.txt", "a on x\n");
    copy.remove("b.txt");
    obstacle.on_target(copy);
    copy.commit("x");
    on_x = copy.tree();
    EXPECT_EQ(copy.switch_to("main").code, 0);
    outside.write("kept.txt", "beyond the tree\n");
    obstacle.in_the_way(copy, outside.path());
  }

  // What the directory beyond the tree holds, which no switch may touch.
  std::vector<std::string> beyond_the_tree() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(outside.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  OfflineWorkingCopy copy;
  revision::testing::TempDir outside;
  Tree on_x;
};

constexpr int32_t kLocalModificationsCode = 39;

TEST(SwitchObstacles, ARefusedSwitchLeavesTheTreeAsItWas) {
  for (const Obstacle& obstacle : kObstacles) {
    SCOPED_TRACE(obstacle.name);
    ObstacleScene scene(obstacle);
    const Tree before = scene.copy.tree();
    const CallOutcome outcome = scene.copy.switch_to("x");
    EXPECT_EQ(outcome.code, kLocalModificationsCode) << outcome;
    EXPECT_EQ(scene.copy.tree(), before);
    EXPECT_EQ(scene.beyond_the_tree(), std::vector<std::string>{"kept.txt"});
  }
}

TEST(SwitchObstacles, AForcedSwitchReplacesWhatStandsInTheWay) {
  for (const Obstacle& obstacle : kObstacles) {
    SCOPED_TRACE(obstacle.name);
    ObstacleScene scene(obstacle);
    const CallOutcome outcome = scene.copy.switch_to("x", {.force = true});
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(scene.copy.tree(), scene.on_x);
    EXPECT_EQ(scene.beyond_the_tree(), std::vector<std::string>{"kept.txt"});
  }
}

// Untracked directories that hold no file, at any depth, where the target adds a file or inside a
// directory that becomes one: they go, as nothing of the user's is lost with them, and the switch
// lands on the target's tree.
const std::vector<Obstacle> kHoldingNoFile = {
    {"untracked directories without files where the target has a file",
     [](OfflineWorkingCopy& copy) { copy.write("d", "d\n"); },
     [](OfflineWorkingCopy& copy, const std::filesystem::path&) { copy.make_dir("d/e/f"); }},
    {"untracked directories without files in a directory that becomes a file",
     p_becomes_a_file,
     [](OfflineWorkingCopy& copy, const std::filesystem::path&) {
       copy.make_dir("p/e/f");
       copy.make_dir("p/g");
     }},
};

TEST(SwitchObstacles, UntrackedDirectoriesHoldingNoFileMakeWayForTheTargetsFile) {
  for (const Obstacle& obstacle : kHoldingNoFile) {
    SCOPED_TRACE(obstacle.name);
    ObstacleScene scene(obstacle);
    const CallOutcome outcome = scene.copy.switch_to("x");
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(scene.copy.tree(), scene.on_x);
    EXPECT_EQ(scene.beyond_the_tree(), std::vector<std::string>{"kept.txt"});
  }
}

// A symbolic link to an empty directory, in a directory that becomes a file, is an entry of the
// user's and not a directory holding no file: the link is not followed, and the switch is refused
// with the link in place.
TEST(SwitchObstacles, ALinkToAnEmptyDirectoryInADirectoryThatBecomesAFileIsKept) {
  const Obstacle link_to_empty{"a symbolic link to an empty directory in a directory that becomes a file",
                               p_becomes_a_file,
                               [](OfflineWorkingCopy& copy, const std::filesystem::path&) {
                                 copy.make_dir("hollow");
                                 std::filesystem::create_directory_symlink("../hollow", copy.root() / "p" / "l");
                               }};
  ObstacleScene scene(link_to_empty);
  const Tree before = scene.copy.tree();
  const CallOutcome outcome = scene.copy.switch_to("x");
  EXPECT_EQ(outcome.code, kLocalModificationsCode) << outcome;
  EXPECT_EQ(scene.copy.tree(), before);
}

}  // namespace
}  // namespace vesk::api::testing
