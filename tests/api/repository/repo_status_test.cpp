// Repository status and state verification through the exports: which arguments make a call wait
// for the repository's write token, what reaches the caller of a working copy on a branch, and how
// paths outside the working tree are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/repository/repo_host.h"
#include "base/runtime/runtime.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/open_repository.h"
#include "api/support/detached_call.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/write_token.h"
#include "revision/state/state.h"
#include "revision/state/store_state.h"

namespace vesk::api::repository_testing {
namespace {

using namespace std::chrono_literals;

using StartCall = std::function<void(const VeskCommonArgs*, Host*)>;

// Starts a call while the test holds the repository's write token. A reading call must end while
// the token is held; a writing call must not even have logged its command half a second later, and
// ends once the token is given back.
void expect_token_use(const RepositoryTree& tree, bool writes, const StartCall& start, const std::string& name) {
  std::optional<revision::WriteToken> token = base::block_on(revision::acquire_write_token(tree.path()));
  Host host;
  const std::string root = tree.text();
  const VeskCommonArgs common = common_for(root);
  start(&common, &host);
  if (writes) {
    EXPECT_FALSE(host.wait_for_end(500ms)) << name << " ran beside a writer";
    EXPECT_FALSE(host.logged("Executing command")) << name;
  } else {
    EXPECT_TRUE(host.wait_for_end()) << name << " waited for the write token";
  }
  token.reset();
  EXPECT_TRUE(host.wait_for_end()) << name << " never ended";
}

// Creates a repository in the root `common` names; `common` is offline.
void create_offline_repository(const VeskCommonArgs& common) {
  const std::string url = "project";
  VeskRepositoryCreateArgs create{};
  create.repository_url = view(url);
  Host created;
  ASSERT_EQ(vesk_repository_create(&common, &create, &created, &Host::callback), 0) << created.result_text();
}

VeskRepositoryStatusArgs status_flags(std::initializer_list<uint8_t VeskRepositoryStatusArgs::*> set, uint8_t value = 1) {
  VeskRepositoryStatusArgs args{};
  for (auto flag : set) args.*flag = value;
  return args;
}

TEST_F(RepositoryOperationTest, StatusTakesTheWriteTokenOnlyForScanDirtyCheckOrReset) {
  using A = VeskRepositoryStatusArgs;
  struct Case {
    const char* name;
    VeskRepositoryStatusArgs args;
    bool writes;
  };
  const std::vector<Case> cases = {
      {"no flag", status_flags({}), false},
      {"staged", status_flags({&A::staged}), false},
      {"sync point", status_flags({&A::sync_point}), false},
      {"revision only", status_flags({&A::revision_only}), false},
      {"count", status_flags({&A::count, &A::staged, &A::sync_point, &A::revision_only}), false},
      {"scan", status_flags({&A::scan}), true},
      {"dirty check", status_flags({&A::check_dirty}), true},
      {"reset", status_flags({&A::reset}), true},
      {"scan given as 2", status_flags({&A::scan}, 2), true},
  };
  RepositoryTree tree;
  for (const Case& c : cases) {
    expect_token_use(tree, c.writes, [&c](const VeskCommonArgs* common, Host* host) {
      vesk_repository_status_async(common, &c.args, host, &Host::callback);
    }, c.name);
  }
}

TEST_F(RepositoryOperationTest, VerificationTakesTheWriteTokenOnlyToHeal) {
  RepositoryTree tree;
  for (uint8_t heal : {0, 1, 7}) {
    expect_token_use(tree, heal != 0, [heal](const VeskCommonArgs* common, Host* host) {
      VeskRepositoryVerifyStateArgs args{};
      args.heal = heal;
      vesk_repository_verify_state_async(common, &args, host, &Host::callback);
    }, "heal " + std::to_string(heal));
  }
}

// The frame finds the repository directory under the root and the open uses what it found: a working
// copy whose repository directory is `.zub` is locked and read there, one in `.vesk` there.
TEST_F(RepositoryOperationTest, StatusWorksInTheRepositoryDirectoryTheWorkingCopyHas) {
  for (const char* directory : {".vesk", ".zub"}) {
    revision::testing::TempDir tree;
    const std::string root = tree.path().string();
    VeskCommonArgs common = common_for(root);
    common.offline = 1;
    ASSERT_NO_FATAL_FAILURE(create_offline_repository(common));
    if (std::string_view(directory) == ".zub") std::filesystem::rename(tree.path() / ".vesk", tree.path() / ".zub");
    VeskRepositoryStatusArgs args{};
    args.scan = 1;
    Host host;
    EXPECT_EQ(vesk_repository_status(&common, &args, &host, &Host::callback), 0) << directory << ": " << host.result_text();
    EXPECT_TRUE(std::filesystem::exists(tree.path() / directory / "lock")) << directory;
    EXPECT_EQ(std::filesystem::exists(tree.path() / ".vesk"), std::string_view(directory) == ".vesk") << directory;
  }
}

// A working copy on a branch "main" whose current revision is an empty state.
class WorkingCopy : public RepositoryOperationTest {
 protected:
  void SetUp() override {
    RepositoryOperationTest::SetUp();
    auto token = base::block_on(revision::acquire_write_token(tree.path()));
    auto opened = vesk::api::testing::run_in_detached_call(revision::open_repository(token, tree.path(), revision::RepositoryAccess::Write));
    ASSERT_TRUE(opened);
    revision::RepositoryRef repository = *opened;
    revision::MetadataBlob blob;
    revision::populate_branch_metadata(blob, kBranch, "main", "personal", "someone", 1, {});
    ASSERT_TRUE(base::block_on(revision::store_branch_metadata(repository, kBranch, blob)));
    ASSERT_TRUE(base::block_on(revision::store_current_anchor_branch(repository, kBranch)));
    auto stored = base::block_on(
        revision::store_revision_state(revision::new_empty_state(), revision::repository_states(repository)));
    ASSERT_TRUE(stored);
    ASSERT_TRUE(base::block_on(revision::store_current_anchor(repository, *stored)));
    // The calls open the stores afresh once these handles are gone.
    ASSERT_TRUE(base::block_on(
        revision::flush_repository_stores(repository->immutable_store(), repository->mutable_store(), true)));
  }

  static base::Id16 branch_id() {
    base::Id16 id;
    id.bytes.fill(0x5B);
    return id;
  }

  const base::Id16 kBranch = branch_id();
  RepositoryTree tree;
};

TEST_F(WorkingCopy, StatusSendsTheEventsOfTheWalkBeforeTheResult) {
  const std::string root = tree.text();
  const VeskCommonArgs common = common_for(root);
  VeskRepositoryStatusArgs args{};
  args.count = 2;
  Host host;
  ASSERT_EQ(vesk_repository_status(&common, &args, &host, &Host::callback), 0) << host.result_text();
  EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_REPOSITORY_STATUS_REVISION,
                                                  VESK_EVENT_REPOSITORY_STATUS_SIZE, VESK_EVENT_RESULT,
                                                  VESK_EVENT_END}));
  auto revision = host.events_of(VESK_EVENT_REPOSITORY_STATUS_REVISION);
  ASSERT_EQ(revision.size(), 1u);
  VeskRepositoryStatusRevisionEventData data;
  std::memcpy(&data, revision[0].event.data.bytes, sizeof data);
  EXPECT_EQ(std::memcmp(data.branch.bytes, kBranch.bytes.data(), 16), 0);
  EXPECT_TRUE(host.logged("Executing command: vesk::repository::status"));
}

TEST_F(WorkingCopy, PathsOutsideTheWorkingTreeAreRefusedBeforeAnythingIsLookedAt) {
  const std::string root = tree.text();
  const VeskCommonArgs common = common_for(root);
  revision::testing::TempDir elsewhere;
  const std::string outside = (elsewhere.path() / "file.txt").string();
  {
    VeskRepositoryStatusArgs args{};
    VeskStringView paths[] = {view(outside)};
    args.paths = VeskStringViewArray{paths, 1};
    Host host;
    EXPECT_NE(vesk_repository_status(&common, &args, &host, &Host::callback), 0);
    EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
    ASSERT_FALSE(host.trace_messages().empty());
    EXPECT_EQ(host.trace_messages().back(), "converting user paths");
  }
  {
    VeskRepositoryVerifyStateArgs args{};
    args.path = view(outside);
    Host host;
    EXPECT_NE(vesk_repository_verify_state(&common, &args, &host, &Host::callback), 0);
    EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
    ASSERT_FALSE(host.trace_messages().empty());
    EXPECT_EQ(host.trace_messages().back(), "Invalid repository path");
  }
}

TEST_F(WorkingCopy, VerificationOfTheWholeRepositoryReportsItsStartAndEnd) {
  const std::string root = tree.text();
  const VeskCommonArgs common = common_for(root);
  VeskRepositoryVerifyStateArgs args{};
  Host host;
  ASSERT_EQ(vesk_repository_verify_state(&common, &args, &host, &Host::callback), 0) << host.result_text();
  EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_REPOSITORY_VERIFY_FIRST, VESK_EVENT_REPOSITORY_VERIFY_LAST,
                                                  VESK_EVENT_RESULT, VESK_EVENT_END}));
}

// The changes a status reports, one line each ("<action> <kind> <path>[ <- <from>][ staged]", the
// action 0 for a modified file), sorted.
std::vector<std::string> status_lines(const VeskCommonArgs& common, bool reset = false) {
  VeskRepositoryStatusArgs args{};
  args.scan = 1;
  args.reset = reset ? 1 : 0;
  Host seen;
  EXPECT_EQ(vesk_repository_status(&common, &args, &seen, &Host::callback), 0) << seen.result_text();
  const std::vector<SeenEvent> results = seen.events_of(VESK_EVENT_RESULT);
  EXPECT_TRUE(!results.empty() && results.back().code == 0) << seen.result_text();
  std::vector<std::string> lines;
  for (const SeenEvent& event : seen.events_of(VESK_EVENT_REPOSITORY_STATUS_CHANGES)) {
    VeskRepositoryStatusChangeEventData change;
    std::memcpy(&change, event.event.data.bytes, sizeof change);
    std::string line = std::to_string(change.action) + " " + std::to_string(change.kind) + " " + event.texts[0];
    if (change.from_path.ptr != nullptr) line += " <- " + event.texts[1];
    if (change.staged) line += " staged";
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A status after an earlier one left a staged state behind (the dirty mark of a changed file)
// compares the working tree with that state and with the revision it derives from. Where both share
// a directory's blocks the revision's side is read from the staged state; what is reported must be
// what a status finds from the revision alone, once the staged state is dropped. The tree spans
// several blocks of nodes, so that only some directories share theirs.
TEST(StatusBesideAStagedState, ReportsWhatAStatusFromTheRevisionAloneReports) {
  revision::testing::TempDir tree;
  const std::string root = tree.path().string();
  VeskCommonArgs common = common_for(root);
  common.offline = 1;
  ASSERT_NO_FATAL_FAILURE(create_offline_repository(common));
  constexpr int kFilesPerDirectory = 700;
  for (const char* directory : {"a", "b", "c"}) {
    for (int i = 0; i < kFilesPerDirectory; ++i) {
      tree.write(std::string(directory) + "/f" + std::to_string(i) + ".txt", std::string(directory) + std::to_string(i));
    }
  }
  const VeskStringView everything{".", 1};
  VeskFileStageArgs stage{};
  stage.paths = VeskStringViewArray{&everything, 1};
  stage.scan = 1;
  Host staged;
  ASSERT_EQ(vesk_file_stage(&common, &stage, &staged, &Host::callback), 0) << staged.result_text();
  const std::string message = "all";
  VeskRevisionCommitArgs commit{};
  commit.message = view(message);
  Host committed;
  ASSERT_EQ(vesk_revision_commit(&common, &commit, &committed, &Host::callback), 0) << committed.result_text();
  ASSERT_EQ(status_lines(common), std::vector<std::string>{});

  tree.write("a/f1.txt", "changed");
  const std::string file = std::to_string(VESK_STATUS_KIND_FILE);
  EXPECT_EQ(status_lines(common), std::vector<std::string>{"0 " + file + " a/f1.txt"});

  // Each kind of change in both directories: which of them share their blocks depends on where
  // their nodes lie and on the order the scan marks them.
  std::vector<std::string> changed = {"a/f1.txt"};
  for (const std::string directory : {"b", "c"}) {
    tree.write(directory + "/f650.txt", "changed too");
    tree.write(directory + "/new.txt", "new");
    std::filesystem::remove(tree.path() / directory / "f3.txt");
    std::filesystem::rename(tree.path() / directory / "f5.txt", tree.path() / directory / "F5.txt");
    for (const char* name : {"f650.txt", "new.txt", "f3.txt", "F5.txt"}) changed.push_back(directory + "/" + name);
  }
  const std::vector<std::string> beside = status_lines(common);
  EXPECT_EQ(beside, status_lines(common, true));
  for (const std::string& path : changed) {
    EXPECT_TRUE(std::any_of(beside.begin(), beside.end(),
                            [&](const std::string& line) { return line.find(" " + path) != std::string::npos; }))
        << path;
  }
  EXPECT_EQ(beside.size(), changed.size()) << ::testing::PrintToString(beside);
}

}  // namespace
}  // namespace vesk::api::repository_testing
