// A complete revision state kept in a real local content store, with each of its objects in turn
// replaced by damaged bytes: the damaged object is stored under its own address and the objects
// above it are stored again naming it, up to a new header. Each such state is opened and walked
// whole through the state loaders; every step ends in a value or an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../state/local_content_store.h"
#include "../state/state_fixture.h"
#include "../util/temp_dir.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/node/le_bytes.h"
#include "revision/node/older_layouts.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/state/store_state.h"
#include "support/mutation_corpus.h"

namespace vesk::revision::testing {
namespace {

using mutation::MutationCorpus;
using mutation::MutationPlan;

constexpr int kFiles = 520;  // with the directories and the link, more than one block of nodes
constexpr size_t kMostNodesWalked = 4096;
constexpr int kWorkers = 4;
constexpr std::string_view kDirectories[] = {"src", "docs", "lib"};

std::string file_name(int i) { return "f" + std::to_string(i) + (i % 3 ? ".c" : ".txt"); }
std::string path_of(int i) { return std::string(kDirectories[i % 3]) + "/" + file_name(i); }

MetadataBlob message_blob(std::string_view message) {
  MetadataBlob blob;
  metadata_blob_set_string(blob, "message", message);
  base::Id16 branch;
  branch.bytes.fill(0xB1);
  metadata_blob_set_branch(blob, branch);
  return blob;
}

NodeId add_node(StateRef s, StateRepository& repo, const Node& record, std::string_view name, NodeId parent) {
  auto id = run(create_node(s, repo, record, name, parent));
  EXPECT_TRUE(id) << name;
  return id.value_or(kNoNode);
}

// One object of the stored state and where the object above it names it.
struct StoredObject {
  std::string name;
  base::Address address;
  ByteBuffer bytes;
  int parent = -1;  // index of the naming object; -1 for the header
  size_t offset = 0;  // of the 32-byte address in the parent's bytes
  MutationPlan plan;
  std::vector<std::vector<uint8_t>> seeds;  // the stored bytes, and other layouts of them
};

// What a walk reached.
struct WalkTally {
  size_t states = 0;
  size_t trees = 0;
  size_t blocks = 0;
  size_t names = 0;
  size_t file_metadata = 0;
  size_t links = 0;
  size_t delta_entries = 0;
  size_t merge_records = 0;
  size_t listed = 0;
  size_t paths = 0;
  bool message = false;
  std::set<NodeId> containers;  // the nodes of the opened state that are no files
};

asio::awaitable<void> walk_records(StateRef s, StateRepository& repo, WalkTally& tally) {
  auto metadata = co_await load_state_metadata(s, repo);
  if (metadata) tally.message = metadata->message == "a damaged store";
  (void)co_await state_metadata_branch(s, repo);
  auto merges = co_await load_link_merge_state(s, repo);
  if (merges) tally.merge_records += merges->size();
  auto links = co_await load_link_list(s, repo);
  if (!links) co_return;
  for (const LinkEntry& entry : *links) {
    auto found = co_await find_link_entry(s, repo, entry.link_id, entry.local_node);
    if (found) ++tally.links;
  }
}

asio::awaitable<void> walk_block(StateRef s, StateRepository& repo, uint64_t index, WalkTally& tally) {
  auto block = co_await read_node_name_entry(s, repo, index);
  if (block) {
    ++tally.blocks;
    for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
      const Node record = (*block)->read_node(slot);
      if ((record.flags & node_flags::File) == 0) tally.containers.insert(make_node_id(index, slot));
      auto name = (*block)->node_name_owned(slot);
      if (name && !name->empty()) ++tally.names;
    }
  }
  auto records = co_await get_file_metadata_block(s, repo, index);
  if (!records) co_return;
  for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
    const NodeFileMetadata record = (*records)->read_record(slot);
    if (is_zero_address(record.metadata)) continue;
    auto blob = co_await load_metadata_blob(repo.objects(), record.metadata);
    if (blob && format_metadata_entries(std::move(*blob)).message == "file metadata") ++tally.file_metadata;
  }
}

// From the root through every directory and link, each node once, its path built for a sample.
asio::awaitable<void> walk_hierarchy(StateRef s, StateRepository& repo, WalkTally& tally) {
  struct Pending {
    StateRef state;
    StateRepositoryRef repository;
    NodeId node;
  };
  std::deque<Pending> pending{{s, repo.shared_from_this(), kRootNode}};
  std::set<std::pair<const State*, NodeId>> seen;
  while (!pending.empty() && seen.size() < kMostNodesWalked) {
    Pending next = std::move(pending.front());
    pending.pop_front();
    if (!seen.emplace(next.state.get(), next.node).second) continue;
    if (seen.size() % 37 == 0) {
      auto path = co_await node_path_in_state(next.state, *next.repository, next.node);
      if (path) ++tally.paths;
    }
    // A file lists nothing; the listing of its directory has read and checked its record.
    if (next.state == s && !tally.containers.contains(next.node)) continue;
    auto listed = co_await list_node_entries(next.state, *next.repository, next.node, true, true);
    if (!listed) continue;
    for (const NodeEntry& entry : listed->entries) {
      ++tally.listed;
      pending.push_back({listed->state, listed->repository, entry.id});
    }
  }
  (void)co_await load_node_state(s, repo, kRootNode);
  for (const std::string& path : {path_of(7), path_of(kFiles - 1), std::string("ext/inner/deep.txt")}) {
    auto found = co_await find_node_link(s, repo, path);
    if (found) ++tally.paths;
  }
}

asio::awaitable<WalkTally> walk_state(base::Address revision, StateRepository& repo, uint64_t most_blocks) {
  WalkTally tally;
  auto opened = co_await deserialize_state(revision, repo);
  if (!opened) co_return tally;
  ++tally.states;
  StateRef s = std::move(*opened);
  co_await walk_records(s, repo, tally);
  auto tree = co_await load_tree(s, repo);
  if (!tree) co_return tally;
  ++tally.trees;
  auto delta = co_await load_delta_block(s, repo);
  if (delta) {
    const auto entries = decode_delta_entries(**delta);
    for (const DeltaEntry& entry : entries) {
      if (find_delta_entry(entries, entry.node) != nullptr) ++tally.delta_entries;
    }
  }
  // A damaged block count may name many blocks; those past the stored ones are empty.
  const uint64_t blocks = std::min<uint64_t>(tree->block_count, most_blocks);
  for (uint64_t index = 0; index < blocks; ++index) co_await walk_block(s, repo, index, tally);
  co_await walk_hierarchy(s, repo, tally);
  co_return tally;
}

// The linked revision: `inner/deep.txt`.
base::Address store_linked_revision(const std::shared_ptr<ContentStateRepository>& linked) {
  auto s = new_empty_state();
  auto inner = run(create_node(s, *linked, directory_record("inner"), "inner", kRootNode));
  EXPECT_TRUE(inner);
  EXPECT_TRUE(run(create_node(s, *linked, file_record("deep.txt", 3), "deep.txt", inner.value_or(kRootNode))));
  return run(store_revision_state(s, linked)).value();
}

void set_file_metadata(StateRef s, StateRepository& repo, NodeId node, const base::Address& blob) {
  auto records = run(get_file_metadata_block(s, repo, node_block_of(node)));
  ASSERT_TRUE(records);
  NodeFileMetadata record;
  record.metadata = blob;
  record.node[0] = node;
  set_file_metadata_record(*s, *records, node_block_of(node), node_slot_of(node), record);
}

// Directories, files in two node blocks, a link node with its link list entry and a link merge
// state, file metadata in both file-metadata blocks, the revision metadata and a delta block.
base::Address store_complete_state(OpenStore& open) {
  const base::Id16 linked_id = local_repository_id(0x77);
  const base::Address linked_revision = store_linked_revision(open.add_linked(linked_id));
  auto& repo = *open.repository;
  auto s = new_empty_state();
  std::vector<NodeId> directories;
  for (std::string_view name : kDirectories) directories.push_back(add_node(s, repo, directory_record(name), name, kRootNode));
  std::vector<NodeId> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(add_node(s, repo, file_record(file_name(i), uint64_t(i) + 1), file_name(i), directories[i % 3]));
  }
  Node link = directory_record("ext");
  link.flags = node_flags::Link;
  link.child = kRootNode;
  link.address = base::AddressWithId{linked_revision, linked_id};
  const NodeId link_node = add_node(s, repo, link, "ext", kRootNode);
  LinkEntry entry;
  entry.link_id = linked_id;
  entry.signature = linked_revision;
  entry.local_node = link_node;
  put_link_list(*s, {entry});
  EXPECT_TRUE(run(store_link_merge_state(s, repo, {{link_node, 0, entry}})));

  const base::Address file_blob = run(store_metadata_blob(repo.objects(), message_blob("file metadata"))).value();
  set_file_metadata(s, repo, files[7], file_blob);
  set_file_metadata(s, repo, files.back(), file_blob);
  set_state_metadata_address(*s, run(store_metadata_blob(repo.objects(), message_blob("a damaged store"))).value());
  ByteBuffer delta(3 * kDeltaEntrySize, 0);
  for (uint32_t i = 0; i < 3; ++i) store_u32(delta.data() + kDeltaEntrySize * i, files[i * 200]);
  EXPECT_TRUE(set_state_delta_block(*s, run(write_bytes(repo.objects(), delta)).value(), 3));
  EXPECT_TRUE(node_block_of(files.back()) == 1);
  return run(store_revision_state(s, open.repository)).value();
}

// Few enough mutations per object that all objects together stay within seconds.
MutationPlan plan_for(std::vector<size_t> boundaries, size_t focus = 0) {
  return MutationPlan{.boundaries = std::move(boundaries),
                      .random_count = 40,
                      .focus = focus,
                      .max_field_positions = 3};
}

class StateObjects {
 public:
  StateObjects(StateRepository& repo, base::Address revision) : repo_(repo) {
    const int header = add("header", revision, -1, 0, plan_for({kStateHeaderSize, 32, 96, 224}));
    const StateHeader h = decode_state_header(std::span<const uint8_t>(objects_[header].bytes).first<kStateHeaderSize>());
    const int tree = add("tree", h.tree, header, 96, plan_for({kStateTreeSize, 12, 24, 64, 192}));
    add("revision metadata", h.metadata, header, 128, plan_for({kMetadataHeaderSize, kMetadataEntryHeadSize}));
    add("link list", h.link_list, header, 160, plan_for({kLinkEntrySize, 16, 32}));
    add("link merge state", h.link_merge_state, header, 192, plan_for({8, kLinkMergeRecordSize}));
    const StateTree t = decode_state_tree(std::span<const uint8_t>(objects_[tree].bytes).first<kStateTreeSize>());
    add("delta block", t.delta_block, tree, 160, plan_for({kDeltaEntrySize}));
    block_count_ = t.block_count;
    const int nodes = add("node block list", t.node_block_list, tree, 64, plan_for({32, 64}));
    const int records = add("file-metadata block list", t.file_metadata_block_list, tree, 128, plan_for({32, 64}));
    for (uint32_t i = 0; i < t.block_count; ++i) add_node_block(nodes, i);
    for (uint32_t i = 0; i < t.block_count; ++i) add_file_metadata_block(records, i);
  }

  const std::vector<StoredObject>& all() const { return objects_; }
  uint32_t block_count() const { return block_count_; }

  // The revision whose object `index` holds `bytes` and whose other objects are as stored; none when
  // the store refuses the damaged object.
  std::optional<base::Address> store_with(size_t index, std::span<const uint8_t> bytes) {
    ByteBuffer replaced(bytes.begin(), bytes.end());
    for (int at = int(index);; at = objects_[at].parent) {
      auto written = run(write_bytes(repo_.objects(), std::move(replaced), {true, objects_[at].parent < 0}));
      if (!written) return std::nullopt;
      const StoredObject& object = objects_[at];
      if (object.parent < 0) return *written;
      replaced = objects_[object.parent].bytes;
      std::copy(written->bytes.begin(), written->bytes.end(), replaced.begin() + ptrdiff_t(object.offset));
    }
  }

 private:
  int add(std::string name, const base::Address& address, int parent, size_t offset, MutationPlan plan) {
    if (is_zero_address(address)) {
      ADD_FAILURE() << name << " was not stored";
      return -1;
    }
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (objects_[i].address == address) return int(i);  // one object named twice is damaged once
    }
    auto bytes = run(repo_.objects().read(base::address_with_zero_id(address)));
    EXPECT_TRUE(bytes) << name;
    ByteBuffer stored = bytes ? ByteBuffer((*bytes)->begin(), (*bytes)->end()) : ByteBuffer{};
    std::vector<std::vector<uint8_t>> seeds{{stored.begin(), stored.end()}};
    objects_.push_back({std::move(name), address, std::move(stored), parent, offset, std::move(plan), std::move(seeds)});
    return int(objects_.size() - 1);
  }

  void add_node_block(int list, uint32_t i) {
    const std::string name = "node block " + std::to_string(i);
    const int block = add(name, list_entry(list, i), list, 32 * i,
                          plan_for({kNodeBlockHeaderSize, kNodeRecordSize, kNodeBlockHeaderSize + 2 * kNodeRecordSize,
                                    kV2NodeBlockSize},
                                   kNodeBlockHeaderSize + 64 * kNodeRecordSize));
    // Bytes of the size of the oldest layout are read as that layout.
    std::vector<uint8_t> oldest = objects_[block].seeds.front();
    oldest.resize(kInlineNameNodeBlockSize, 0);
    objects_[block].seeds.push_back(std::move(oldest));
    const NodeBlockData data{objects_[block].bytes, {}, false};
    add(name + " names", data.names_address(), block, 32, plan_for({4, 8, 16}));
  }

  void add_file_metadata_block(int list, uint32_t i) {
    const std::string name = "file-metadata block " + std::to_string(i);
    const int block = add(name, list_entry(list, i), list, 32 * i,
                          plan_for({32, kFileMetadataRecordSize}, 32 + 16 * kFileMetadataRecordSize));
    for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
      const size_t at = file_metadata_record_offset(slot);
      const NodeFileMetadata record = decode_file_metadata(objects_[block].bytes.data() + at);
      if (is_zero_address(record.metadata)) continue;
      add(name + " metadata of slot " + std::to_string(slot), record.metadata, block, at,
          plan_for({kMetadataHeaderSize, kMetadataEntryHeadSize}));
    }
  }

  base::Address list_entry(int list, uint32_t i) const {
    base::Address a;
    const ByteBuffer& bytes = objects_[list].bytes;
    if (bytes.size() >= 32 * (size_t(i) + 1)) std::copy_n(bytes.begin() + 32 * i, 32, a.bytes.begin());
    return a;
  }

  StateRepository& repo_;
  std::vector<StoredObject> objects_;
  uint32_t block_count_ = 0;
};

TEST(StoredStateMutations, EveryDamagedObjectOfAStoredStateLoadsOrFailsCleanly) {
  TempDir temp;
  OpenStore open(temp.path());
  const base::Address revision = store_complete_state(open);
  auto& repo = *open.repository;
  StateObjects objects(repo, revision);
  ASSERT_EQ(objects.block_count(), 2u);
  const uint64_t most_blocks = objects.block_count() + 2;

  const WalkTally whole = run(walk_state(revision, repo, most_blocks));
  EXPECT_EQ(whole.blocks, 2u);
  EXPECT_EQ(whole.names, size_t(kFiles) + std::size(kDirectories) + 1);
  EXPECT_EQ(whole.file_metadata, 2u);
  EXPECT_EQ(whole.links, 1u);
  EXPECT_EQ(whole.merge_records, 1u);
  EXPECT_EQ(whole.delta_entries, 3u);
  EXPECT_TRUE(whole.message);
  EXPECT_EQ(whole.listed, size_t(kFiles) + std::size(kDirectories) + 1 + 2);  // and inner/deep.txt
  EXPECT_EQ(whole.paths, (whole.listed + 1) / 37 + 3);

  for (size_t index = 0; index < objects.all().size(); ++index) {
    const StoredObject& object = objects.all()[index];
    // The objects above are stored again exactly as they were: the damage is the only change.
    EXPECT_EQ(objects.store_with(index, object.bytes), revision) << object.name;
    std::vector<std::pair<std::vector<uint8_t>, std::string>> variants;
    MutationCorpus(object.seeds, object.plan)
        .for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
          variants.emplace_back(std::vector<uint8_t>(bytes.begin(), bytes.end()), object.name + ", " + what);
        });
    std::atomic<size_t> next{0};
    std::atomic<size_t> stored{0};
    std::atomic<size_t> opened{0};
    // Each variant is a state of its own: several are stored and walked at once.
    auto work = [&] {
      for (size_t at = next++; at < variants.size(); at = next++) {
        const auto& [bytes, what] = variants[at];
        SCOPED_TRACE(what);
        const auto damaged = objects.store_with(index, bytes);
        if (!damaged) {
          EXPECT_TRUE(bytes.empty());  // the store keeps no empty object
          continue;
        }
        ++stored;
        opened += run(walk_state(*damaged, repo, most_blocks)).states;
      }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    EXPECT_GT(stored.load(), variants.size() / 2) << object.name;
    if (object.parent >= 0) {
      EXPECT_EQ(opened.load(), stored.load()) << object.name;  // the header above it is intact
    }
  }
}

}  // namespace
}  // namespace vesk::revision::testing
