// The resolve, unresolve and resolve-with-a-side bodies on a repository opened from its working tree:
// without a merge in progress each refuses with the engine's text and code -1, and a path list passes through.
#include "api/branch/branch_merge_bodies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/context/execution_context.h"
#include "api/frame/call_frame.h"
#include "base/runtime/runtime.h"
#include "revision/util/temp_dir.h"

namespace vesk::api {
namespace {

// Runs the four merge-resolution bodies through run_operation, without going through the exports,
// and blocks until each has finished. SetUp writes three small files that make a temporary
// directory open as a repository, and run_body pairs a body with common arguments that name that
// directory. Each OperationInfo belongs to one body, so the two must be passed to run_body as a
// matching pair. The tests then check the returned code and, for the side-taking bodies, that the
// working file kept its content.
constexpr OperationInfo kResolveInfo{"vesk_branch_merge_resolve", "VeskBranchMergeResolveArgs",
                                     "vesk::branch::merge_resolve", OperationShape::Repository};
constexpr OperationInfo kUnresolveInfo{"vesk_branch_merge_unresolve", "VeskBranchMergeUnresolveArgs",
                                       "vesk::branch::merge_unresolve", OperationShape::Repository};
constexpr OperationInfo kMineInfo{"vesk_branch_merge_resolve_mine", "VeskBranchMergeResolveMineArgs",
                                  "vesk::branch::merge_resolve_mine", OperationShape::Repository};
constexpr OperationInfo kTheirsInfo{"vesk_branch_merge_resolve_theirs", "VeskBranchMergeResolveTheirsArgs",
                                    "vesk::branch::merge_resolve_theirs", OperationShape::Repository};

// The parent directories come first because an ofstream does not create them. The stream is a
// temporary, so it is flushed and closed by the end of its statement and the bytes can be read
// once this returns.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class BranchMergeBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    write_bytes(tree.path() / ".vesk" / "id", std::string(16, '\x42'));
    write_bytes(tree.path() / ".vesk" / "instance", std::string(16, '\x17'));
    // The 48 bytes are a 32-byte revision followed by a 16-byte branch id.
    write_bytes(tree.path() / ".vesk" / "current", std::string(48, '\0'));
  }

  // The record only borrows the characters of root, a local string. That is enough because
  // block_on returns after the operation has ended, so root outlives its use.
  int32_t run_body(const OperationInfo& info, BodyRunner body) {
    const std::string root = tree.path().string();
    VeskCommonArgs record{};
    record.repository_path = VeskStringView{root.data(), root.size()};
    const ArgumentsText text = [] { return std::string("{}"); };
    // The exports prepare the process on the calling thread before they start an operation; this
    // test starts the operation itself.
    prepare_process_for_calls();
    return base::block_on(run_operation(info, OwnedCommonArgs::copy_of(record), std::nullopt, body, text, true));
  }

  revision::testing::TempDir tree;
};

TEST_F(BranchMergeBodies, WithoutAMergeInProgressBothRefuse) {
  const std::string path = "a.txt";
  VeskStringView views[] = {{path.data(), path.size()}};
  // The records outlive the bodies, which read them when they first run.
  const VeskBranchMergeResolveArgs resolve_args{{views, 1}};
  // Value-initialised, so the path list is empty: the refusal is expected without any path, while
  // the resolve call above gets one.
  const VeskBranchMergeUnresolveArgs unresolve_args{};
  const BodyRunner resolve = [&resolve_args](OperationCall& call) { return branch_merge_resolve(call, resolve_args); };
  const BodyRunner unresolve = [&unresolve_args](OperationCall& call) {
    return branch_merge_unresolve(call, unresolve_args);
  };
  EXPECT_EQ(run_body(kResolveInfo, resolve), -1);
  EXPECT_EQ(run_body(kUnresolveInfo, unresolve), -1);
}

TEST_F(BranchMergeBodies, ResolvingWithASideRefusesWithoutAMergeAndLeavesTheTreeAlone) {
  // The file exists with known content, so a body that wrote either side into it would show up in
  // the comparison at the end.
  write_bytes(tree.path() / "a.txt", "local\n");
  const std::string path = (tree.path() / "a.txt").string();
  VeskStringView views[] = {{path.data(), path.size()}};
  const VeskBranchMergeResolveMineArgs mine_args{{views, 1}};
  const VeskBranchMergeResolveTheirsArgs theirs_args{{views, 1}};
  const BodyRunner mine = [&mine_args](OperationCall& call) { return branch_merge_resolve_mine(call, mine_args); };
  const BodyRunner theirs = [&theirs_args](OperationCall& call) {
    return branch_merge_resolve_theirs(call, theirs_args);
  };
  EXPECT_EQ(run_body(kMineInfo, mine), -1);
  EXPECT_EQ(run_body(kTheirsInfo, theirs), -1);
  std::ifstream in(tree.path() / "a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "local\n");
}

}  // namespace
}  // namespace vesk::api
