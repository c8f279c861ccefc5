// What a target state references beyond a base state. The changed-file walk: which files of a target
// tree it collects against a base tree, the subtrees it passes over, and what it does after one of its
// directory tasks ended abnormally (it still waits for the other directory tasks, and its "Task
// failure" keeps the join error as its cause). The whole collection over a repository's own stores:
// the new objects of a changed state, nothing for a state against itself, and the failure of a part
// that cannot be read reaching the caller instead of a shorter list.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <chrono>
#include <mutex>
#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"
#include "error_set/traced_text.h"
#include "revision/collect/collect_state_fragments.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/fragment_sources.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_header.h"
#include "revision/state/state_load.h"
#include "revision/state/state_tree.h"
#include "revision/state/store_state.h"
#include "store_objects.h"
#include "../branch/branch_fixture.h"
#include "../state/memory_repository.h"
#include "../state/state_fixture.h"

namespace vesk::revision::testing {
namespace {

// The objects of `inner`, except that reading `broken` throws and reading `held` waits for
// `release`; every address read is recorded.
class TrippingRepository final : public StateRepository, public StateObjectStore {
 public:
  explicit TrippingRepository(std::shared_ptr<MemoryRepository> inner) : inner_(std::move(inner)) {}

  base::Id16 repository_id() const override { return inner_->repository_id(); }
  StateObjectStore& objects() override { return *this; }
  asio::awaitable<Result<StateRepositoryRef, error_set::StateError>> connect_linked(base::Id16 linked) override {
    co_return co_await inner_->connect_linked(linked);
  }
  asio::awaitable<ObjectResult> read_at_most(base::AddressWithId address, std::optional<uint64_t> max) override {
    {
      std::lock_guard guard(mutex_);
      read_.push_back(address.address);
    }
    if (broken && address.address == *broken) throw std::runtime_error("block read broke");
    if (held && address.address == *held) {
      held_reached = true;
      while (!released) co_await base::sleep_for(std::chrono::milliseconds(5));
    }
    co_return co_await inner_->read_at_most(address, max);
  }
  asio::awaitable<AddressResult> write(SharedBytes content, StateWriteMarks marks) override {
    co_return co_await inner_->write(std::move(content), marks);
  }
  asio::awaitable<bool> contains(base::Address address) override { co_return co_await inner_->contains(address); }
  asio::awaitable<ChildrenResult> fragment_list_children(base::AddressWithId address) override {
    co_return co_await inner_->fragment_list_children(address);
  }

  // The address read last.
  base::Address last_read() {
    std::lock_guard guard(mutex_);
    return read_.empty() ? base::Address{} : read_.back();
  }

  std::optional<base::Address> broken;
  std::optional<base::Address> held;
  std::atomic<bool> held_reached{false};
  std::atomic<bool> released{false};

 private:
  std::shared_ptr<MemoryRepository> inner_;
  std::mutex mutex_;
  std::vector<base::Address> read_;
};

class ChangedFileWalk : public ::testing::Test {
 protected:
  NodeId node(const Node& record, std::string_view name, NodeId parent, const StateRef& in) {
    return add(in, *memory, record, name, parent);
  }
  // Files below `parent` until the state's last block is full.
  void fill_block(const StateRef& in, NodeId parent, int& count) {
    NodeId last = kNoNode;
    do {
      const std::string name = "filler" + std::to_string(count++);
      last = node(file_record(name), name, parent, in);
    } while (node_slot_of(last) != kSlotsPerBlock - 1);
  }
  base::Address stored(const StateRef& state) {
    auto address = run(store_revision_state(state, memory));
    EXPECT_TRUE(address.has_value());
    return address.value_or(base::Address{});
  }
  StateRef reopened(const base::Address& address) {
    auto state = run(deserialize_state(address, *tripping));
    EXPECT_TRUE(state.has_value());
    return state.value_or(nullptr);
  }
  // The object of block `block` of the stored state at `address`, found by reading the blocks before
  // it first.
  base::Address block_object(const base::Address& address, uint64_t block) {
    StateRef probe = reopened(address);
    for (uint64_t earlier = 0; earlier < block; ++earlier) EXPECT_TRUE(run(get_node_block(probe, *tripping, earlier)));
    EXPECT_TRUE(run(get_node_block(probe, *tripping, block)));
    return tripping->last_read();
  }

  std::shared_ptr<MemoryRepository> memory = new_memory_repository(5);
  std::shared_ptr<TrippingRepository> tripping = std::make_shared<TrippingRepository>(memory);
  std::shared_ptr<StoreObjects> objects = std::make_shared<StoreObjects>();
};

// A record whose address is all `seed`: the content of a file, or what a directory's listing hashes to.
Node addressed(Node record, uint8_t seed) {
  record.address.address.bytes.fill(seed);
  return record;
}

// Only what the target changed is walked: a directory whose address is unchanged is passed over with
// everything below it (even a file the base lacks), a changed directory is walked and its unchanged
// files skipped, a new directory gives every file below it, and a name that is a file in the target
// is collected whatever the base holds there. Removed files and children staged for deletion give
// nothing.
TEST_F(ChangedFileWalk, CollectsTheChangedFilesAndPassesOverUnchangedSubtrees) {
  StateRef base = new_empty_state();
  const NodeId base_kept = node(addressed(directory_record("kept"), 0xA1), "kept", kRootNode, base);
  node(addressed(file_record("inner.txt"), 0xF1), "inner.txt", base_kept, base);
  const NodeId base_changed = node(addressed(directory_record("changed"), 0xC1), "changed", kRootNode, base);
  node(addressed(file_record("same.txt"), 0xF2), "same.txt", base_changed, base);
  node(addressed(file_record("edited.txt"), 0xF3), "edited.txt", base_changed, base);
  node(addressed(file_record("gone.txt"), 0xF4), "gone.txt", base_changed, base);
  const NodeId base_was_dir = node(addressed(directory_record("was_dir"), 0xD1), "was_dir", kRootNode, base);
  node(addressed(file_record("x"), 0xF5), "x", base_was_dir, base);
  node(addressed(file_record("top.txt"), 0xF6), "top.txt", kRootNode, base);
  node(addressed(file_record("removed.txt"), 0xF7), "removed.txt", kRootNode, base);

  StateRef target = new_empty_state();
  const NodeId kept = node(addressed(directory_record("kept"), 0xA1), "kept", kRootNode, target);
  node(addressed(file_record("inner.txt"), 0xF1), "inner.txt", kept, target);
  node(addressed(file_record("behind_unchanged.txt"), 0xE8), "behind_unchanged.txt", kept, target);
  const NodeId changed = node(addressed(directory_record("changed"), 0xC2), "changed", kRootNode, target);
  node(addressed(file_record("same.txt"), 0xF2), "same.txt", changed, target);
  node(addressed(file_record("edited.txt"), 0xE9), "edited.txt", changed, target);
  const NodeId sub = node(addressed(directory_record("sub"), 0x5B), "sub", changed, target);
  node(addressed(file_record("deep.txt"), 0xEA), "deep.txt", sub, target);
  node(addressed(file_record("was_dir"), 0xEB), "was_dir", kRootNode, target);
  node(addressed(file_record("top.txt"), 0xF6), "top.txt", kRootNode, target);
  node(addressed(file_record("added.txt"), 0xEC), "added.txt", kRootNode, target);
  Node staged_delete = addressed(file_record("leaving.txt"), 0xED);
  staged_delete.flags = node_flags::File | node_flags::StagedDelete;
  node(staged_delete, "leaving.txt", kRootNode, target);

  auto walked = run(collect_changed_file_addresses(memory, objects, base, target, false));
  ASSERT_TRUE(walked.has_value()) << error_set::traced_debug_string(walked.error());
  std::vector<base::AddressWithId> collected = *walked;
  std::sort(collected.begin(), collected.end());
  std::vector<base::AddressWithId> expected;
  for (uint8_t seed : {0xE9, 0xEA, 0xEB, 0xEC}) expected.push_back(addressed(Node{}, seed).address);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(collected, expected);

  auto same = run(collect_changed_file_addresses(memory, objects, target, target, false));
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->empty()) << "a tree against itself has no changed file";
}

TEST_F(ChangedFileWalk, AFailedDirectoryTaskKeepsItsCauseAndTheOthersAreAwaited) {
  StateRef base = new_empty_state();
  node(directory_record("kept"), "kept", kRootNode, base);
  StateRef target = new_empty_state();
  const NodeId broken_dir = node(directory_record("broken"), "broken", kRootNode, target);
  const NodeId waiting_dir = node(directory_record("waiting"), "waiting", kRootNode, target);
  const NodeId kept = node(directory_record("kept"), "kept", kRootNode, target);
  int fillers = 0;
  fill_block(target, kept, fillers);
  const NodeId in_broken = node(file_record("x", 1), "x", broken_dir, target);
  fill_block(target, kept, fillers);
  const NodeId in_waiting = node(file_record("y", 2), "y", waiting_dir, target);
  ASSERT_EQ(node_block_of(in_broken), 1u);
  ASSERT_EQ(node_block_of(in_waiting), 2u);
  const base::Address base_address = stored(base);
  const base::Address target_address = stored(target);
  const base::Address second_block = block_object(target_address, 1);
  const base::Address third_block = block_object(target_address, 2);
  tripping->broken = second_block;
  tripping->held = third_block;

  auto walking = base::spawn(
      collect_changed_file_addresses(tripping, objects, reopened(base_address), reopened(target_address), false));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!tripping->held_reached && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(tripping->held_reached);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(walking.is_finished()) << "the walk returned while a directory task was still running";
  tripping->released = true;
  auto walked = run(walking.join());
  ASSERT_TRUE(walked.has_value());
  ASSERT_FALSE(walked->has_value());
  const std::string text = error_set::traced_debug_string(walked->error());
  EXPECT_NE(text.find("Task failure"), std::string::npos) << text;
  EXPECT_NE(text.find("block read broke"), std::string::npos) << text;
}

using Addresses = std::vector<base::AddressWithId>;

class CollectStateFragments : public BranchTest {
 protected:
  // A state holding the files `names`, stored and opened again from the store.
  StateRef stored_state(const std::vector<std::string>& names) {
    StateRef state = new_empty_state();
    const StateRepositoryRef states = repository_states(repository());
    for (size_t i = 0; i < names.size(); ++i) {
      Node file = file_record(names[i], i + 1);
      file.address.address.bytes.fill(static_cast<uint8_t>(0xB0 + i));
      EXPECT_TRUE(run(create_node(state, *states, file, names[i], kRootNode)).has_value());
    }
    return reopened(run(store_revision_state(state, states)).value());
  }
  StateRef reopened(const base::Address& address) {
    auto state = run(deserialize_state(address, *repository_states(repository())));
    EXPECT_TRUE(state.has_value());
    return state.value_or(nullptr);
  }
  base::Address write_object(std::span<const uint8_t> bytes) {
    ContentObjectStore objects(state_content_access(repository()));
    auto content = std::make_shared<const ByteBuffer>(bytes.begin(), bytes.end());
    return run(objects.write(std::move(content), StateWriteMarks{true, true})).value();
  }
  // `state` stored again with its tree naming a node block list the store does not hold.
  StateRef with_missing_block_list(const StateRef& state) {
    StateTree tree = run(load_tree(state, *repository_states(repository()))).value();
    tree.node_block_list.bytes.fill(0x6D);
    StateHeader header = copy_state_header(*state);
    header.tree = write_object(encode_state_tree(tree));
    return reopened(write_object(encode_state_header(header)));
  }
  StateResult<Addresses> collect(const StateRef& base, const StateRef& target) {
    return run(collect_state_fragments(repository(), base, target, true));
  }

  // `state` stored again with its tree naming `blocks` as its file-metadata block list.
  StateRef with_file_metadata_blocks(const StateRef& state, const Addresses& blocks) {
    StateTree tree = run(load_tree(state, *repository_states(repository()))).value();
    std::vector<uint8_t> list;
    for (const base::AddressWithId& block : blocks) {
      list.insert(list.end(), block.address.bytes.begin(), block.address.bytes.end());
    }
    tree.file_metadata_block_list = write_object(list);
    StateHeader header = copy_state_header(*state);
    header.tree = write_object(encode_state_tree(tree));
    return reopened(write_object(encode_state_header(header)));
  }
  // A stored metadata blob whose message is `text`.
  base::Address metadata_blob(std::string_view text) {
    MetadataBlob blob = new_metadata_buffer();
    EXPECT_TRUE(metadata_blob_set_string(blob, "message", text).has_value());
    return run(store_metadata_blob(repository_states(repository())->objects(), blob)).value();
  }
  void set_metadata(const StateRef& state, NodeId node, const base::Address& blob) {
    FileMetadataBlockRef block =
        run(get_file_metadata_block(state, *repository_states(repository()), node_block_of(node))).value();
    NodeFileMetadata record = block->read_record(node_slot_of(node));
    record.metadata = blob;
    set_file_metadata_record(*state, block, node_block_of(node), node_slot_of(node), record);
  }
  // `state` stored as it is now, opened again.
  StateRef stored_now(const StateRef& state) {
    mark_state_header_dirty(*state);
    return reopened(run(store_revision_state(state, repository_states(repository()))).value());
  }
};

base::AddressWithId file_content(uint8_t index) {
  base::AddressWithId address;
  address.address.bytes.fill(static_cast<uint8_t>(0xB0 + index));
  return address;
}

TEST_F(CollectStateFragments, ATargetGivesWhatTheBaseDoesNotAccountFor) {
  const StateRef base = stored_state({"a.txt", "b.txt"});
  auto same = collect(base, base);
  ASSERT_TRUE(same.has_value()) << describe(same);
  EXPECT_TRUE(same->empty()) << "a state against itself, and no current branch to add";

  const StateRef target = stored_state({"a.txt", "b.txt", "c.txt"});
  auto collected = collect(base, target);
  ASSERT_TRUE(collected.has_value()) << describe(collected);
  EXPECT_TRUE(std::is_sorted(collected->begin(), collected->end()));
  EXPECT_EQ(std::adjacent_find(collected->begin(), collected->end()), collected->end()) << "no repetition";
  const auto holds = [&](const base::AddressWithId& address) {
    return std::binary_search(collected->begin(), collected->end(), address);
  };
  EXPECT_TRUE(holds(file_content(2))) << "the added file";
  EXPECT_FALSE(holds(file_content(0))) << "an unchanged file";
  EXPECT_FALSE(holds(file_content(1))) << "an unchanged file";
  EXPECT_TRUE(holds(base::address_with_zero_id(revision_state_address(*target))));
  EXPECT_FALSE(holds(base::address_with_zero_id(revision_state_address(*base))));
  EXPECT_TRUE(holds(base::address_with_zero_id(copy_state_header(*target).tree)));
}

// The file-metadata blocks of the target are compared with the base's by position: an entry equal
// to the base's at its index brings nothing; any other brings its block and the blobs its live
// slots name that the base's block at the same index (none past the base's end) does not; a
// block at another index counts as changed; an all-zero entry is passed over. The states share
// two node blocks, in which the files with blobs are live; the second state's second block names
// one blob more than the first state's.
TEST_F(CollectStateFragments, FileMetadataBlocksAreComparedByPosition) {
  const StateRepositoryRef states = repository_states(repository());
  StateRef state = new_empty_state();
  std::map<std::pair<uint64_t, uint32_t>, NodeId> at;
  for (uint32_t i = 0; i < kSlotsPerBlock + 8; ++i) {
    const std::string name = "f" + std::to_string(i);
    const NodeId id = run(create_node(state, *states, file_record(name), name, kRootNode)).value();
    at[{node_block_of(id), node_slot_of(id)}] = id;
  }
  ASSERT_TRUE(at.contains({0, 3}) && at.contains({1, 1}) && at.contains({1, 2}));
  const base::Address m0 = metadata_blob("in block 0"), m1 = metadata_blob("in block 1"),
                      m2 = metadata_blob("added to block 1");
  set_metadata(state, at[{0, 3}], m0);
  set_metadata(state, at[{1, 1}], m1);
  const StateRef first = stored_now(state);
  set_metadata(state, at[{1, 2}], m2);
  const StateRef second = stored_now(state);
  const Addresses first_blocks = run(file_metadata_block_addresses(first, *states)).value();
  const Addresses second_blocks = run(file_metadata_block_addresses(second, *states)).value();
  ASSERT_EQ(first_blocks.size(), 2u);
  ASSERT_EQ(second_blocks.size(), 2u);
  ASSERT_EQ(first_blocks[0], second_blocks[0]);
  ASSERT_NE(first_blocks[1], second_blocks[1]);
  const base::AddressWithId f0 = first_blocks[0], f1 = first_blocks[1], g1 = second_blocks[1], zero{};
  const auto blob = [](const base::Address& address) { return base::address_with_zero_id(address); };
  const std::pair<const char*, base::AddressWithId> watched[] = {
      {"block 0", f0}, {"block 1", f1}, {"new block 1", g1}, {"m0", blob(m0)},
      {"m1", blob(m1)}, {"m2", blob(m2)}, {"no block", zero}};

  struct Case {
    const char* what;
    Addresses base, target;
    std::vector<std::string> collected;
  } cases[] = {
      {"equal lists", {f0, f1}, {f0, f1}, {}},
      {"one changed block", {f0, f1}, {f0, g1}, {"new block 1", "m2"}},
      {"a block past the base's end", {f0}, {f0, g1}, {"new block 1", "m1", "m2"}},
      {"a target with fewer blocks", {f0, g1}, {f0}, {}},
      {"the blocks at swapped positions", {f0, f1}, {f1, f0}, {"block 0", "block 1", "m0", "m1"}},
      {"an all-zero entry", {f0, f1}, {zero, g1}, {"new block 1", "m2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto collected = collect(with_file_metadata_blocks(second, c.base), with_file_metadata_blocks(second, c.target));
    ASSERT_TRUE(collected.has_value()) << describe(collected);
    std::vector<std::string> found;
    for (const auto& [name, address] : watched) {
      if (std::binary_search(collected->begin(), collected->end(), address)) found.push_back(name);
    }
    EXPECT_EQ(found, c.collected);
  }
}

// A part of the collection that cannot be read fails the whole call with its own error, on either
// side, although the other parts go on to their end.
TEST_F(CollectStateFragments, APartThatCannotBeReadFailsTheCollection) {
  const StateRef intact = stored_state({"a.txt"});
  const StateRef broken = with_missing_block_list(stored_state({"a.txt", "b.txt"}));
  for (const bool broken_target : {true, false}) {
    SCOPED_TRACE(broken_target ? "target" : "base");
    auto collected = broken_target ? collect(intact, broken) : collect(broken, intact);
    ASSERT_FALSE(collected.has_value()) << "a missing node block list is not an empty one";
    EXPECT_TRUE(trace_has(collected.error(), "Failed to deserialize node block list")) << describe(collected);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
