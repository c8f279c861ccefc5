#include "revision/realize/merge_conflict.h"

#include "revision/realize/merge_result.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"
#include "realize_fixture.h"
#include "revision/repository/remote_connect.h"

namespace vesk::revision::testing {
namespace {

using Action = NodeChangeAction;

// A content store that hands every call to `inner`, except that reading `held` waits until
// `release` is called: a conflict whose content it is stays running for as long as the test wants.
class HoldingStore final : public storage::ImmutableStore {
 public:
  // Reads of `held` wait for `release`; reads of `after_held` wait until `held` was reached.
  HoldingStore(storage::StoreHandle inner, base::AddressWithId held, base::Address after_held = {})
      : inner_(std::move(inner)), held_(held), after_held_(after_held) {}

  void release() { released_ = true; }
  bool reached() const { return reached_; }

  storage::StoreTypeId type_id() const override { return inner_->type_id(); }
  bool is_local() const override { return inner_->is_local(); }
  bool optional_feature() const override { return inner_->optional_feature(); }
  asio::awaitable<storage::StoreResult<storage::QueryMatch>> query_match(storage::PartitionId partition,
                                                                         base::AddressWithId address,
                                                                         storage::QueryMatch mode) override {
    co_return co_await inner_->query_match(partition, address, mode);
  }
  asio::awaitable<storage::StoreResult<std::vector<storage::QueryMatch>>> query_batch(
      storage::PartitionId partition, std::vector<base::AddressWithId> addresses, storage::QueryMatch mode) override {
    co_return co_await inner_->query_batch(partition, std::move(addresses), mode);
  }
  asio::awaitable<storage::StoreResult<storage::QueryAnswer>> query(storage::PartitionId partition,
                                                                    base::AddressWithId address,
                                                                    storage::QueryMatch mode) override {
    co_return co_await inner_->query(partition, address, mode);
  }
  asio::awaitable<storage::StoreResult<storage::StoredFragment>> get(storage::PartitionId partition,
                                                                     base::AddressWithId address,
                                                                     storage::QueryMatch mode) override {
    if (address.address == held_.address) {
      reached_ = true;
      while (!released_) co_await base::sleep_for(std::chrono::milliseconds(5));
    }
    if (after_held_ != base::Address{} && address.address == after_held_) {
      while (!reached_) co_await base::sleep_for(std::chrono::milliseconds(5));
    }
    co_return co_await inner_->get(partition, address, mode);
  }
  asio::awaitable<storage::StoreResult<void>> put(storage::PartitionId partition, base::AddressWithId address,
                                                  storage::Fragment header,
                                                  std::optional<std::span<const uint8_t>> payload,
                                                  bool force) override {
    co_return co_await inner_->put(partition, address, header, payload, force);
  }
  asio::awaitable<storage::StoreResult<void>> flush(bool sync) override { co_return co_await inner_->flush(sync); }
  asio::awaitable<storage::StoreResult<uint64_t>> total_size() override { co_return co_await inner_->total_size(); }
  asio::awaitable<storage::StoreResult<void>> shutdown() override { co_return co_await inner_->shutdown(); }

 private:
  storage::StoreHandle inner_;
  base::AddressWithId held_;
  base::Address after_held_;
  std::atomic<bool> released_{false};
  std::atomic<bool> reached_{false};
};


// Edits in separate regions of one text: they merge without a conflict. (Edits of adjacent lines
// do conflict.)
constexpr const char* kBase = "a\nb\nc\nd\ne\n";
constexpr const char* kMine = "a\nB\nc\nd\ne\n";
constexpr const char* kTheirs = "a\nb\nc\nd\nE\n";
constexpr const char* kMerged = "a\nB\nc\nd\nE\n";

// Three states of a merge: the base, the incoming side (theirs) and the local side (mine), plus the
// staged state the conflicts are staged into.
class MergeConflictTest : public RealizeTest {
 protected:
  NodeChangeState side_in(const StateRef& state, NodeId node) {
    NodeChangeState s;
    s.repository = repository;
    s.state = state;
    s.node = node;
    if (node != kNoNode) s.flags = node_of(state, node).flags;
    return s;
  }
  NodeChange leg(std::string_view path, Action action, const StateRef& from_state, NodeId from,
                 const StateRef& to_state, NodeId to) {
    NodeChange c;
    c.action = action;
    c.path = repo_path_from_str(path);
    c.from = side_in(from_state, from);
    c.to = side_in(to_state, to);
    return c;
  }
  // A conflict on `name` with the three given contents; the local content is also the working file.
  NodeChangePair text_conflict(std::string_view name, const std::string& base_text, const std::string& mine,
                               const std::string& theirs) {
    const NodeId b = add_file(base, name, base_text, kRootNode);
    const NodeId t = add_file(source, name, theirs, kRootNode);
    const NodeId m = add_file(local, name, mine, kRootNode);
    tree.write(std::string(name), mine);
    return {leg(name, Action::Keep, base, b, source, t), leg(name, Action::Keep, base, b, local, m)};
  }
  MergeConflictInputs inputs(bool stage_only = false) {
    MergeConflictInputs in;
    in.repository = repository;
    in.provider = provider;
    in.base = base;
    in.source = source;
    in.staged = staged;
    in.progress = progress;
    in.kind = MergeKind::Merge;
    in.stage_only = stage_only;
    return in;
  }
  RealizeResult<void> settle(NodeChangePair conflict, bool stage_only = false) {
    return run(realize_merge_conflict(std::move(conflict), inputs(stage_only)));
  }
  NodeFlags staged_flags(std::string_view path) {
    const NodeId id = node_at(staged, path);
    EXPECT_NE(id, kNoNode) << path;
    return id == kNoNode ? 0 : node_of(staged, id).flags;
  }
  bool exists(const std::string& path) { return std::filesystem::exists(at(path)); }

  StateRef base = new_empty_state();
  StateRef local = new_empty_state();
  StateRef staged = new_empty_state();
};

TEST_F(MergeConflictTest, CleanTextMergeWritesTheResultAndRemovesTheSideFiles) {
  ASSERT_TRUE(settle(text_conflict("f", kBase, kMine, kTheirs)).has_value());
  EXPECT_EQ(read_text(at("f")), kMerged);
  for (const char* side : {"f~theirs", "f~base", "f~mine"}) EXPECT_FALSE(exists(side)) << side;
  EXPECT_TRUE(has_all(staged_flags("f"), node_flags::StagedMergeResolved | node_flags::File));
  EXPECT_FALSE(state_has_conflicts(*staged));
  EXPECT_EQ(progress->conflicts_merged.load(), 1u);
  EXPECT_EQ(progress->files_done.load(), 0u);
  ASSERT_EQ(events().entries.size(), 1u);
  EXPECT_EQ(events().entries[0].path, "f");
  EXPECT_EQ(events().entries[0].size, std::string_view(kTheirs).size());
}

// The incoming edit is one the local side holds already, beside one of its own: the merge gives back
// the local file, so the path keeps the local node as its state holds it, without a staged mark.
TEST_F(MergeConflictTest, CleanTextMergeGivingBackTheLocalFileLeavesItsNodeUnstaged) {
  const std::string mine = "a\nB\nc\nd\nE\n";
  NodeChangePair conflict = text_conflict("f", kBase, mine, kMine);
  const NodeFlags local_flags = node_of(local, conflict.second.to.node).flags;
  auto list = std::make_shared<const std::vector<NodeChangePair>>(std::vector<NodeChangePair>{conflict});
  ASSERT_TRUE(run(realize_merge_result(list, inputs())).has_value());
  EXPECT_EQ(read_text(at("f")), mine);
  for (const char* side : {"f~theirs", "f~base", "f~mine"}) EXPECT_FALSE(exists(side)) << side;
  EXPECT_EQ(staged_flags("f"), local_flags);
  EXPECT_FALSE(state_has_conflicts(*staged));
  EXPECT_EQ(events().progress.back().conflicts_merged, 1u);
}

// The same merge over a working file that differs from the local node (a cherry-pick keeps such a
// local change): what the merge gives back is not the local node's content, so the path is staged.
TEST_F(MergeConflictTest, CleanTextMergeGivingBackAChangedWorkingFileIsStaged) {
  const std::string working = "a\nB\nc\nd\nE\n";
  NodeChangePair conflict = text_conflict("f", kBase, kBase, kMine);
  tree.write("f", working);
  auto list = std::make_shared<const std::vector<NodeChangePair>>(std::vector<NodeChangePair>{conflict});
  ASSERT_TRUE(run(realize_merge_result(list, inputs())).has_value());
  EXPECT_EQ(read_text(at("f")), working);
  EXPECT_TRUE(has_all(staged_flags("f"), node_flags::StagedMergeResolved | node_flags::File));
}

// Bytes that are not UTF-8 (a file in a one-byte encoding) on a side whose start the text probe
// passes: the merge takes every side byte for byte, so the merged file holds each side's bytes as
// they were, never a replacement character.
TEST_F(MergeConflictTest, CleanTextMergeKeepsBytesThatAreNotUtf8) {
  std::string lead;  // past the probe's first 4096 bytes of the local file
  while (lead.size() <= 4096) lead += "filler line\n";
  struct Case {
    const char* name;
    std::string base, mine, theirs, merged;
  };
  const Case cases[] = {
      {"incoming side", "a\nb\nc\nd\ne\n", "a\nB\nc\nd\ne\n", "a\nb\nc\nd\n\xe9\n", "a\nB\nc\nd\n\xe9\n"},
      {"local side past the probe", lead + kBase, lead + "a\n\xe9\xe8\nc\nd\ne\n", lead + kTheirs,
       lead + "a\n\xe9\xe8\nc\nd\nE\n"},
      {"incoming change of a byte kept here", lead + "a\n\xe9\nc\nd\ne\n", lead + "a\n\xe9\nc\nd\nE\n",
       lead + "a\n\xe8\nc\nd\ne\n", lead + "a\n\xe8\nc\nd\nE\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(n++);
    ASSERT_TRUE(settle(text_conflict(name, c.base, c.mine, c.theirs)).has_value()) << c.name;
    EXPECT_EQ(read_text(at(name)), c.merged) << c.name;
    for (const char* side : {"~theirs", "~base", "~mine"}) EXPECT_FALSE(exists(name + side)) << c.name << side;
  }
  EXPECT_FALSE(state_has_conflicts(*staged));
}

// Edits of one line into two different bytes that are not UTF-8: a conflict. Marker lines among
// such bytes would escape the resolution's scan for markers, so the conflict is a binary one: the
// working file keeps the local bytes and each side's bytes stand beside it unchanged.
TEST_F(MergeConflictTest, ConflictAmongBytesThatAreNotUtf8KeepsEachSidesBytes) {
  std::string lead;  // past the probe's first 4096 bytes of the local file
  while (lead.size() <= 4096) lead += "filler line\n";
  const std::string base_text = lead + "a\nb\nc\n", mine = lead + "a\n\xe9\nc\n", theirs = lead + "a\n\xe8\nc\n";
  ASSERT_TRUE(settle(text_conflict("f", base_text, mine, theirs)).has_value());
  EXPECT_EQ(read_text(at("f")), mine);
  EXPECT_EQ(read_text(at("f~mine")), mine);
  EXPECT_EQ(read_text(at("f~theirs")), theirs);
  EXPECT_EQ(read_text(at("f~base")), base_text);
  const NodeFlags flags = staged_flags("f");
  EXPECT_TRUE(has_all(flags, node_flags::StagedMergeConflict));
  EXPECT_FALSE(has_all(flags, node_flags::StagedMergeResolved));
  EXPECT_TRUE(state_has_conflicts(*staged));
  EXPECT_EQ(progress->conflicts_unresolved.load(), 1u);
}

TEST_F(MergeConflictTest, OverlappingEditsLeaveMarkersAndSideFiles) {
  ASSERT_TRUE(settle(text_conflict("f", "a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n")).has_value());
  const std::string merged = read_text(at("f"));
  for (const char* marker : {"<<<<<<< ours", "||||||| original", ">>>>>>> theirs"}) {
    EXPECT_NE(merged.find(marker), std::string::npos) << marker;
  }
  EXPECT_EQ(read_text(at("f~theirs")), "a\nY\nc\n");
  EXPECT_EQ(read_text(at("f~base")), "a\nb\nc\n");
  EXPECT_EQ(read_text(at("f~mine")), "a\nX\nc\n");
  const NodeFlags flags = staged_flags("f");
  EXPECT_TRUE(has_all(flags, node_flags::StagedMergeConflict));
  EXPECT_FALSE(has_all(flags, node_flags::StagedMergeResolved));
  EXPECT_TRUE(state_has_conflicts(*staged));
  EXPECT_EQ(progress->conflicts_unresolved.load(), 1u);
}

TEST_F(MergeConflictTest, BinaryLocalFileKeepsItsContent) {
  const std::string binary("\xff\xfe\x00mine\xff", 8);  // not UTF-8, so not text
  ASSERT_TRUE(settle(text_conflict("bin", "base", binary, "theirs")).has_value());
  EXPECT_EQ(read_text(at("bin")), binary);
  EXPECT_EQ(read_text(at("bin~theirs")), "theirs");
  EXPECT_EQ(read_text(at("bin~base")), "base");
  EXPECT_FALSE(exists("bin~mine"));
  EXPECT_TRUE(has_all(staged_flags("bin"), node_flags::StagedMergeConflict));
}

// A directory in the base that each side replaced with a file of its own: the base held no file
// there, so the text merge starts from no text and both sides' lines meet in a conflict block. The
// directory's address names its listing, which the content store holds no bytes for.
TEST_F(MergeConflictTest, FilesReplacingABaseDirectoryMergeFromNoText) {
  Node directory = directory_record("d");
  directory.size = 64;
  directory.address.address.bytes.fill(0x3C);
  const NodeId b = add_node(base, directory, "d", kRootNode);
  const NodeId t = add_file(source, "d", "theirs\n", kRootNode);
  const NodeId m = add_file(local, "d", "mine\n", kRootNode);
  tree.write("d", "mine\n");
  auto settled = settle({leg("d", Action::Add, base, b, source, t), leg("d", Action::Add, base, b, local, m)});
  ASSERT_TRUE(settled.has_value()) << display(settled);
  const std::string merged = read_text(at("d"));
  for (const char* line : {"<<<<<<< ours", "mine", "||||||| original", ">>>>>>> theirs", "theirs"}) {
    EXPECT_NE(merged.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(read_text(at("d~base")), "");
  EXPECT_EQ(read_text(at("d~theirs")), "theirs\n");
  EXPECT_EQ(read_text(at("d~mine")), "mine\n");
  EXPECT_TRUE(has_all(staged_flags("d"), node_flags::StagedMergeConflict | node_flags::File));
  EXPECT_TRUE(state_has_conflicts(*staged));
}

TEST_F(MergeConflictTest, StageOnlyLeavesTheTreeAsFoundWithoutWriteAccess) {
  RepositoryContext readonly = new_repository_context(tree.path(), content, values, repository->repository_id(),
                                                      repository->instance_id(), connection_state::Offline{},
                                                      nullptr, true);
  NodeChangePair conflict = text_conflict("f", "a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n");
  MergeConflictInputs in = inputs(true);
  in.repository = std::make_shared<RepositoryContext>(std::move(readonly));
  ASSERT_TRUE(run(realize_merge_conflict(conflict, in)).has_value());
  EXPECT_EQ(read_text(at("f")), "a\nX\nc\n");
  for (const char* side : {"f~theirs", "f~base", "f~mine"}) EXPECT_FALSE(exists(side)) << side;
  EXPECT_TRUE(has_all(staged_flags("f"), node_flags::StagedMergeConflict));
}

// A linked repository's own merge, reached through its host, only stages: its conflict paths are
// its own (lib/...), which in the host's working tree name nothing of it (its files lie below the
// link's path), so neither side files nor the directories they would need appear there, and a host
// file that happens to stand at such a path stays.
TEST_F(MergeConflictTest, ALinkedRepositorysStagingPassLeavesTheHostsTreeAlone) {
  const NodeId lib_base = add_dir(base, "lib", kRootNode);
  const NodeId lib_source = add_dir(source, "lib", kRootNode);
  const NodeId lib_local = add_dir(local, "lib", kRootNode);
  const NodeId b = add_file(base, "f", "a\nb\nc\n", lib_base);
  const NodeId t = add_file(source, "f", "a\nY\nc\n", lib_source);
  const NodeId m = add_file(local, "f", "a\nX\nc\n", lib_local);
  const NodeId gone_base = add_file(base, "gone", "old", kRootNode);
  const NodeId gone_source = add_file(source, "gone", "incoming", kRootNode);
  tree.write("gone", "the host's own file");
  base::Id16 linked_id;
  linked_id.bytes.fill(0x6B);
  MergeConflictInputs in = inputs(true);
  in.repository = run(connect_repository_remote(repository, linked_id));
  ASSERT_TRUE(in.repository->is_linked());
  const NodeChangePair edited{leg("lib/f", Action::Keep, base, b, source, t), leg("lib/f", Action::Keep, base, b, local, m)};
  const NodeChangePair deleted{leg("gone", Action::Keep, base, gone_base, source, gone_source),
                               leg("gone", Action::Delete, base, gone_base, local, kNoNode)};
  ASSERT_TRUE(run(realize_merge_result(std::make_shared<const std::vector<NodeChangePair>>(
                                           std::vector<NodeChangePair>{edited, deleted}),
                                       in))
                  .has_value());
  EXPECT_FALSE(exists("lib")) << "no directory of the linked repository's own paths in the host's tree";
  for (const char* side : {"gone~theirs", "gone~base", "gone~mine"}) EXPECT_FALSE(exists(side)) << side;
  EXPECT_EQ(read_text(at("gone")), "the host's own file");
  EXPECT_TRUE(has_all(staged_flags("lib/f"), node_flags::StagedMergeConflict | node_flags::File));
  EXPECT_TRUE(has_all(staged_flags("gone"), node_flags::StagedMergeConflict | node_flags::File));
  EXPECT_TRUE(state_has_conflicts(*staged));
}

TEST_F(MergeConflictTest, LocalDeletionStagesTheIncomingNodeAsConflicted) {
  const NodeId b = add_file(base, "gone", "old", kRootNode);
  const NodeId t = add_file(source, "gone", "incoming", kRootNode);
  tree.write("gone", "leftover");
  ASSERT_TRUE(settle({leg("gone", Action::Keep, base, b, source, t), leg("gone", Action::Delete, base, b, local, kNoNode)})
                  .has_value());
  EXPECT_EQ(read_text(at("gone~theirs")), "incoming");
  EXPECT_FALSE(exists("gone"));
  EXPECT_TRUE(has_all(staged_flags("gone"), node_flags::StagedMergeConflict));
}

TEST_F(MergeConflictTest, BothSidesDeletedIsInvalidWhenStaging) {
  const NodeId b = add_file(base, "x", "old", kRootNode);
  NodeChangePair conflict{leg("x", Action::Delete, base, b, source, kNoNode), leg("x", Action::Delete, base, b, local, kNoNode)};
  auto settled = settle(conflict);
  EXPECT_EQ(display(settled), "Invalid change data");
  staged = nullptr;
  EXPECT_TRUE(settle(conflict).has_value());
  EXPECT_EQ(progress->conflicts_unresolved.load(), 1u);
}

TEST_F(MergeConflictTest, DivergentMoveWritesTheIncomingFileAtItsPath) {
  const NodeId b = add_file(base, "orig", "same", kRootNode);
  const NodeId t = add_file(source, "theirs-name", "same", kRootNode);
  const NodeId m = add_file(local, "mine-name", "same", kRootNode);
  ASSERT_TRUE(settle({leg("theirs-name", Action::Move, base, b, source, t),
                      leg("mine-name", Action::Move, base, b, local, m)})
                  .has_value());
  EXPECT_EQ(read_text(at("theirs-name")), "same");
  EXPECT_TRUE(has_all(staged_flags("theirs-name"), node_flags::StagedMergeConflict));
  EXPECT_TRUE(state_has_conflicts(*staged));
}

TEST_F(MergeConflictTest, MergeResultStagesParentsOnceAndReportsTheEnd) {
  const NodeId bd = add_dir(base, "d", kRootNode);
  const NodeId sd = add_dir(source, "d", kRootNode);
  const NodeId ld = add_dir(local, "d", kRootNode);
  std::vector<NodeChangePair> conflicts;
  for (const char* name : {"one", "two"}) {
    const NodeId b = add_file(base, name, kBase, bd);
    const NodeId t = add_file(source, name, kTheirs, sd);
    const NodeId m = add_file(local, name, kMine, ld);
    const std::string path = std::string("d/") + name;
    tree.write(path, kMine);
    conflicts.push_back({leg(path, Action::Keep, base, b, source, t), leg(path, Action::Keep, base, b, local, m)});
  }
  auto list = std::make_shared<const std::vector<NodeChangePair>>(std::move(conflicts));
  ASSERT_TRUE(run(realize_merge_result(list, inputs())).has_value());
  EXPECT_EQ(read_text(at("d/one")), kMerged);
  EXPECT_EQ(read_text(at("d/two")), kMerged);
  EXPECT_TRUE(has_all(staged_flags("d"), node_flags::StagedMerge));
  EXPECT_EQ(events().progress.back().conflicts_merged, 2u);

  auto none = run(realize_merge_result(std::make_shared<const std::vector<NodeChangePair>>(), inputs()));
  EXPECT_TRUE(none.has_value());
}

// Every path of a conflict is staged before the conflicts are settled: the local side of a
// divergent move, which the conflict itself leaves alone, is staged as merged with its own content.
TEST_F(MergeConflictTest, MergeResultStagesBothPathsOfADivergentMove) {
  const NodeId b = add_file(base, "orig", "same", kRootNode);
  const NodeId sd = add_dir(source, "in", kRootNode);
  const NodeId t = add_file(source, "theirs-name", "same", sd);
  const NodeId ld = add_dir(local, "out", kRootNode);
  const NodeId m = add_file(local, "mine-name", "mine", ld);
  std::vector<NodeChangePair> conflicts{
      {leg("in/theirs-name", Action::Move, base, b, source, t), leg("out/mine-name", Action::Move, base, b, local, m)}};
  auto list = std::make_shared<const std::vector<NodeChangePair>>(std::move(conflicts));
  ASSERT_TRUE(run(realize_merge_result(list, inputs())).has_value());
  for (const char* directory : {"in", "out"}) {
    EXPECT_TRUE(has_all(staged_flags(directory), node_flags::StagedMerge)) << directory;
    EXPECT_EQ(staged_flags(directory) & node_flags::File, 0) << directory;
  }
  const NodeId mine = node_at(staged, "out/mine-name");
  ASSERT_NE(mine, kNoNode);
  EXPECT_TRUE(has_all(node_of(staged, mine).flags, node_flags::StagedMerge | node_flags::File));
  EXPECT_EQ(node_of(staged, mine).address, node_of(local, m).address);
  EXPECT_TRUE(has_all(staged_flags("in/theirs-name"), node_flags::StagedMergeConflict));
}

// Without a working-tree root nothing is staged or written.
TEST_F(MergeConflictTest, MergeResultNeedsAWorkingTreeRoot) {
  NodeChangePair conflict = text_conflict("x", kBase, kMine, kTheirs);
  RepositoryContext rootless = new_repository_context(std::nullopt, content, values, repository->repository_id(),
                                                      repository->instance_id(), connection_state::Offline{},
                                                      nullptr, true);
  MergeConflictInputs in = inputs();
  in.repository = std::make_shared<RepositoryContext>(std::move(rootless));
  auto list = std::make_shared<const std::vector<NodeChangePair>>(std::vector<NodeChangePair>{conflict});
  auto realized = run(realize_merge_result(list, std::move(in)));
  EXPECT_EQ(display(realized), "Failed during internal filesystem operation");
  EXPECT_EQ(node_at(staged, "x"), kNoNode);
  EXPECT_FALSE(exists("x~theirs"));
}

// Once one conflict has failed, the others still running are stopped rather than waited for: the
// realization ends while a conflict waits for its content, and that conflict writes nothing.
TEST_F(MergeConflictTest, MergeResultStopsTheRunningConflictsAfterAFailure) {
  NodeChangePair waiting = text_conflict("waiting", kBase, kMine, kTheirs);
  NodeChangePair broken = text_conflict("broken", kBase, kMine, kTheirs);
  Node unreadable = node_of(source, broken.first.to.node);
  unreadable.address.address.bytes[0] ^= 0x5A;
  auto block = run(get_node_block(source, *states, node_block_of(broken.first.to.node)));
  ASSERT_TRUE(block.has_value());
  (*block)->with_write([&](NodeBlockData& data) { data.set_node(node_slot_of(broken.first.to.node), unreadable); });
  // The broken conflict fails only once the waiting one is inside its read.
  auto holding = std::make_shared<HoldingStore>(content, node_of(source, waiting.first.to.node).address,
                                                unreadable.address.address);
  RepositoryContext held = new_repository_context(tree.path(), holding, values, repository->repository_id(),
                                                  repository->instance_id(), connection_state::Offline{}, nullptr,
                                                  true);
  MergeConflictInputs in = inputs();
  in.repository = std::make_shared<RepositoryContext>(with_write_token(std::move(held), token));
  auto list = std::make_shared<const std::vector<NodeChangePair>>(std::vector<NodeChangePair>{waiting, broken});
  auto realizing = base::spawn(realize_merge_result(list, std::move(in)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!realizing.is_finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool ended_while_held = realizing.is_finished();
  EXPECT_TRUE(holding->reached());
  holding->release();
  auto realized = run(realizing.join());
  ASSERT_TRUE(realized.has_value());
  EXPECT_FALSE(realized->has_value());
  EXPECT_TRUE(ended_while_held) << "the realization waited for the conflict still running";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_text(at("waiting")), kMine) << "the stopped conflict left its file alone";
}

TEST_F(MergeConflictTest, FileNodeWithoutProgress) {
  ASSERT_TRUE(run(realize_file_node(repository, repo_path_from_str("n/file"), stored_file("file", "body", 1)))
                  .has_value());
  EXPECT_EQ(read_text(at("n/file")), "body");
  EXPECT_EQ(progress->files_done.load(), 0u);
}

}  // namespace
}  // namespace vesk::revision::testing
