// The commit and amend operations through their exports: a staged file becomes a revision with its
// events, an empty commit and an unchanged amend are refused with their codes, and an amend rewrites
// only the metadata.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "revision/node/node_flags.h"
#include "revision/scan/mtime_records.h"
#include "revision/state/create_node.h"
#include "revision/state/node_marks.h"
#include "revision/state/store_state.h"
#include "revision/util/settled_times.h"
#include "revision/util/time.h"
#include "revision_fixture.h"
#include "vesk/events.h"

namespace vesk::api::testing {
namespace {

// The tests put a file in the working tree, build the staged state for it directly through the
// engine, and run commit or amend through the export, so staging is not under test here.
// stage_new_file has to come before a commit, because the commit takes the staged anchor it leaves
// behind; without one the call ends with code 21. The host keeps the events of a call for the
// checks, while current_revision reads the anchor back from the repository, so an announced
// address can be compared with the one really stored. Staging again after a commit builds on the
// revision just made.
class RevisionCommit : public RevisionQueryTest {
 protected:
  // Stages the new file `name` with `content`, written to the working tree, on the current revision.
  void stage_new_file(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // state is built and before a test changes the file's times.
    std::ofstream(root() / name, std::ios::binary) << content;
    with_repository([&](revision::RepositoryRef repository) {
      auto states = revision::repository_states(repository);
      // Goes first because loading the anchor fails while it names no branch.
      ASSERT_TRUE(revision::testing::run(revision::store_current_anchor_branch(repository, kBranch)).has_value());
      auto anchor = revision::testing::run(revision::load_current_anchor(repository));
      ASSERT_TRUE(anchor.has_value());
      auto state = revision::testing::run(revision::deserialize_state(anchor->address, *states));
      ASSERT_TRUE(state.has_value());
      ASSERT_TRUE(revision::testing::run(revision::load_tree(*state, *states)).has_value());
      // The loaded state is turned into the staged one in place. Its parent becomes the revision
      // it was loaded from, and the number and metadata it brought along are cleared, so nothing
      // of the previous revision passes for the new one's. The number stays 0 here; the first
      // commit then reports 1.
      revision::set_state_parent(**state, anchor->address);
      revision::set_state_revision_number(**state, 0);
      revision::set_state_metadata_address(**state, base::Address{});
      // The last argument is the parent node, 0 being the root. The size in the node is that of
      // the bytes written above, so both describe the same file.
      auto node = revision::testing::run(revision::create_node(*state, *states, file_node(name, content.size()), name, 0));
      ASSERT_TRUE(node.has_value());
      // The node alone is not a change to commit; the flag marks it as a staged addition. It has
      // to be set before the state is stored, since the staged anchor points at the stored state.
      ASSERT_TRUE(revision::testing::run(revision::set_node_staged_flags(*state, *states, *node,
                                                                         revision::node_flags::StagedAdd, false))
                      .has_value());
      auto stored = revision::testing::run(revision::store_revision_state(*state, states));
      ASSERT_TRUE(stored.has_value());
      ASSERT_TRUE(revision::testing::run(revision::store_staged_anchor(repository, *stored)).has_value());
    });
  }

  // The two link arrays are taken separately, so that a test can pass different lengths. The views
  // point into the parameters and the local vectors, which live until the synchronous export has
  // returned.
  int32_t commit_call(QueryHost& host, const std::string& message, std::vector<std::string> link_paths = {},
                      std::vector<std::string> link_messages = {}) {
    auto record = common();
    std::vector<VeskStringView> paths;
    for (const auto& path : link_paths) paths.push_back(view(path));
    std::vector<VeskStringView> messages;
    for (const auto& text : link_messages) messages.push_back(view(text));
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    args.link_paths = VeskStringViewArray{paths.data(), paths.size()};
    args.link_messages = VeskStringViewArray{messages.data(), messages.size()};
    return vesk_revision_commit(&record, &args, &host, &QueryHost::callback);
  }

  int32_t amend_call(QueryHost& host, const std::string& message) {
    auto record = common();
    VeskRevisionAmendArgs args{view(message)};
    return vesk_revision_amend(&record, &args, &host, &QueryHost::callback);
  }

  // Opens the repository anew, so it sees what the call before it stored. A failed ASSERT leaves
  // just the lambda; the caller then gets a default address in a test already marked as failed.
  base::Address current_revision() {
    base::Address address;
    with_repository([&](revision::RepositoryRef repository) {
      auto anchor = revision::testing::run(revision::load_current_anchor(repository));
      ASSERT_TRUE(anchor.has_value());
      address = anchor->address;
    });
    return address;
  }
};

TEST_F(RevisionCommit, CommitWritesRevisionWithItsEvents) {
  stage_new_file("a.txt", "alpha");
  QueryHost host;
  // Per-link messages of different lengths are ignored with a warning; the commit goes on.
  ASSERT_EQ(commit_call(host, "first", {"x", "y"}, {"only"}), 0) << host.result_text();
  EXPECT_TRUE(host.logged("link_paths length (2) does not match link_messages length (1), ignoring per-link messages"));

  auto committed = host.data_of<VeskRevisionCommitEventData>(VESK_EVENT_REVISION_COMMITTED);
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(id_of(committed[0].repository), kRepository);
  EXPECT_EQ(id_of(committed[0].branch), kBranch);
  // Compares the event with the anchor: the commit must have moved the working copy to the
  // revision it announces.
  EXPECT_EQ(address_of(committed[0].revision), current_revision());
  EXPECT_EQ(committed[0].revision_number, 1u);
  // The file was staged on a working copy without revisions, so the first revision has no parent.
  EXPECT_EQ(address_of(committed[0].parent), base::Address{});

  auto progress = host.data_of<VeskCommitProgressEventData>(VESK_EVENT_COMMIT_REHASH);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].files_done, 1u);
  EXPECT_EQ(progress[0].files_changed, 1u);
  // The five bytes of "alpha".
  EXPECT_EQ(progress[0].bytes_stored, 5u);
  EXPECT_EQ(progress[0].walk_finished, 1);

  const auto types = host.types();
  // Gives the index of the first event of a type, or types.size() if there is none. A missing
  // event would thus pass as the later one of a pair, which is why the presence of the commit
  // event and of a metadata key is checked separately.
  auto position = [&](uint32_t type) { return std::find(types.begin(), types.end(), type) - types.begin(); };
  EXPECT_LT(position(VESK_EVENT_COMMIT_BEGIN), position(VESK_EVENT_COMMIT_REHASH));
  EXPECT_LT(position(VESK_EVENT_COMMIT_REHASH), position(VESK_EVENT_REVISION_COMMITTED));
  EXPECT_LT(position(VESK_EVENT_REVISION_COMMITTED), position(VESK_EVENT_METADATA_ENTRY));
  const auto keys = host.texts_of(VESK_EVENT_METADATA_ENTRY);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "message"), keys.end());
}

// The commit leaves a modification-time record for a file it stored, so the next scan need not hash
// it; a file whose times do not lie safely before the commit's read of it gets none. (Setting a time
// moves the change time to now, so the old file waits until that lies far enough back.)
TEST_F(RevisionCommit, CommitRecordsTheTimesOfFilesThatCannotHaveChangedSinceTheirRead) {
  struct Case {
    const char* name;
    int64_t seconds_from_now;
    bool recorded;
  } cases[] = {{"old.txt", -3600, true}, {"future.txt", 3600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second round stages on top of the revision committed in the first. The times are set
    // after this call, since writing the file would replace them.
    stage_new_file(c.name, "content");
    const auto path = root() / c.name;
    // The offset is added to the file clock's own now, as that clock may count from another epoch
    // than the system clock. One file ends up an hour in the past, the other an hour ahead and so
    // never before the commit's read.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() +
                                               std::chrono::seconds(c.seconds_from_now));
    revision::testing::let_times_settle();
    QueryHost host;
    ASSERT_EQ(commit_call(host, c.name), 0) << host.result_text();
    struct stat metadata {};
    // Taken after the commit; nothing has touched the file since its times were set, so this is
    // the stamp the commit must have recorded.
    ASSERT_EQ(::stat(path.c_str(), &metadata), 0);
    with_repository([&](revision::RepositoryRef repository) {
      const revision::FileMtimeRecord recorded =
          revision::testing::run(revision::load_file_mtime(repository, revision::repo_path_from_str(c.name)));
      // An empty record stands for none having been left.
      EXPECT_EQ(recorded, c.recorded ? revision::file_mtime_record_of(revision::file_stamp_of(metadata))
                                     : revision::FileMtimeRecord{});
    });
  }
}

TEST_F(RevisionCommit, NothingStagedIsCode21) {
  // A working copy always names its branch; only the staged state is missing here.
  with_repository([&](revision::RepositoryRef repository) {
    ASSERT_TRUE(revision::testing::run(revision::store_current_anchor_branch(repository, kBranch)).has_value());
  });
  QueryHost host;
  EXPECT_EQ(commit_call(host, "empty"), 21);
  EXPECT_EQ(host.result_text(), "Nothing staged for commit");
  EXPECT_TRUE(host.data_of<VeskRevisionCommitEventData>(VESK_EVENT_REVISION_COMMITTED).empty());
}

TEST_F(RevisionCommit, AmendRewritesMessageOnlyAndRefusesIdenticalMetadata) {
  stage_new_file("a.txt", "alpha");
  QueryHost first;
  ASSERT_EQ(commit_call(first, "first"), 0) << first.result_text();
  // Kept for comparison, since the amend moves the anchor away from it.
  const base::Address committed = current_revision();

  QueryHost amended;
  ASSERT_EQ(amend_call(amended, "better"), 0) << amended.result_text();
  auto events = amended.data_of<VeskRevisionCommitEventData>(VESK_EVENT_REVISION_COMMITTED);
  ASSERT_EQ(events.size(), 1u);
  const base::Address rewritten = address_of(events[0].revision);
  // New metadata gives a new address, yet the number stays 1 and the parent stays empty: the
  // amended revision takes the place of the old one and is not stacked on it.
  EXPECT_NE(rewritten, committed);
  EXPECT_EQ(rewritten, current_revision());
  EXPECT_EQ(events[0].revision_number, 1u);
  EXPECT_EQ(address_of(events[0].parent), base::Address{});

  QueryHost again;
  EXPECT_EQ(amend_call(again, "better"), 35);
  EXPECT_EQ(again.result_text(), "New metadata was identical to original");
  // The refused amend must leave the anchor where the first amend put it.
  EXPECT_EQ(current_revision(), rewritten);
}

}  // namespace
}  // namespace vesk::api::testing
