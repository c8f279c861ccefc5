// Opening, storing and reloading whole states through an in-memory object store: round trips of
// many nodes across blocks, refused headers and trees, blocks of the older layouts read through a
// state, the upgrade of version-1 states, failures that must lose nothing, and readers that run
// while a state is stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "base/runtime/spawn.h"
#include "error_set/traced_text.h"
#include "revision/node/le_bytes.h"
#include "revision/node/older_layouts.h"
#include "revision/state/node_block_preload.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"
#include "revision/state/state_links.h"
#include "revision/state/store_state.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

std::string stored_file_name(int i) { return "file" + std::to_string(i) + ".txt"; }

// Three directories holding `files` files between them.
StateRef build_state(MemoryRepository& repo, int files) {
  // Creation order fixes the node ids that later tests rely on: the root is 0, the directories are
  // 1 to 3, and file 0 is node 4.
  auto state = new_empty_state();
  NodeId dirs[3];
  for (int d = 0; d < 3; ++d) {
    const std::string name = "Dir" + std::to_string(d);
    dirs[d] = add(state, repo, directory_record(name), name, kRootNode);
  }
  // File i goes to directory i % 3 and has size i + 1. No size is zero, and neighbouring files
  // differ, so reading the wrong node shows up as a wrong size.
  for (int i = 0; i < files; ++i) add(state, repo, file_record(stored_file_name(i), i + 1), stored_file_name(i), dirs[i % 3]);
  return state;
}

// Spelled with a small "dir" although build_state creates "Dir", so each lookup through this path
// also needs case folding. Paths read back from a state have the stored spelling.
std::string stored_path_of(int i) { return "dir" + std::to_string(i % 3) + "/" + stored_file_name(i); }

TEST(StateStore, ThousandsOfNodesSurviveAStoreAndReload) {
  auto repo = new_memory_repository();
  constexpr int kFiles = 3000;
  auto state = build_state(*repo, kFiles);
  // Guards the purpose of the test: with fewer blocks, the sampled files would not cross enough
  // block boundaries.
  EXPECT_GE(node_block_count(*state), 6u);
  auto address = run(store_revision_state(state, repo));
  ASSERT_TRUE(address.has_value());
  // A store ends with the changed mark cleared and the new address recorded in the state itself,
  // so the same object can be used further without reopening it.
  EXPECT_FALSE(state_header_is_dirty(*state));
  EXPECT_EQ(revision_state_address(*state), *address);

  auto reloaded = run(deserialize_state(*address, *repo));
  ASSERT_TRUE(reloaded.has_value());
  auto header = copy_state_header(**reloaded);
  EXPECT_EQ(header.magic, kStateHeaderMagic);
  EXPECT_EQ(header.version, 2u);
  EXPECT_EQ(header.flags, 0u);
  // Steps of 97 sample 31 files, from 0 to 2910, which fall in different blocks and in all three
  // directories.
  for (int i = 0; i < kFiles; i += 97) {
    auto found = run(find_node_link(*reloaded, *repo, stored_path_of(i)));
    ASSERT_TRUE(found.has_value()) << stored_path_of(i);
    auto node = run(read_node_in_state(*reloaded, *repo, found->node));
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->size, uint64_t(i + 1));
    auto path = run(node_path_in_state(*reloaded, *repo, found->node));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, "Dir" + std::to_string(i % 3) + "/" + stored_file_name(i));
  }
  auto entries = run(list_node_entries(*reloaded, *repo, kRootNode, false, true));
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->entries.size(), 3u);

  // Nothing has been changed since the reload, so storing again must return the address the state
  // was opened from and write no object.
  const size_t writes = repo->writes();
  auto again = run(store_revision_state(*reloaded, repo));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *address);
  EXPECT_EQ(repo->writes(), writes);
}

TEST(StateStore, AChangedReloadedStateStoresOnlyWhatChanged) {
  auto repo = new_memory_repository();
  auto state = build_state(*repo, 1200);
  auto first = run(store_revision_state(state, repo));
  ASSERT_TRUE(first.has_value());
  auto reloaded = *run(deserialize_state(*first, *repo));
  auto dir = run(find_node_link(reloaded, *repo, "dir1"));
  ASSERT_TRUE(dir.has_value());
  add(reloaded, *repo, file_record("late.bin", 5), "late.bin", dir->node);
  // A new parent makes the header differ from the first one and marks it changed, in addition to
  // the added file.
  set_state_parent(*reloaded, *first);
  auto second = run(store_revision_state(reloaded, repo));
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  auto last = *run(deserialize_state(*second, *repo));
  EXPECT_EQ(state_parent(*last), *first);
  // The new file is found in capitals, so a node added after a reload is reachable by its folded
  // name like the older ones.
  EXPECT_TRUE(run(find_node_link(last, *repo, "DIR1/LATE.BIN")).has_value());
  // File 700 is in directory 700 % 3 = 1, the same one that received the new file. Linking the new
  // child must not cut off those already there.
  EXPECT_TRUE(run(find_node_link(last, *repo, stored_path_of(700))).has_value());
}

// The flags are encoded as given, including bits that a normal store would not leave in a header,
// so that opening can be tested against them.
ByteBuffer header_bytes(uint32_t magic, uint32_t version, uint32_t flags) {
  StateHeader h;
  h.magic = magic;
  h.version = version;
  h.flags = flags;
  const auto bytes = encode_state_header(h);
  return ByteBuffer(bytes.begin(), bytes.end());
}

// Version 2 is the current one. 3 and 4094 ask for an upgrade, as versions of a newer program,
// while 4095 and 0 are invalid outright. The first case has a valid version, so its message can
// only come from the magic.
TEST(StateOpen, HeadersAreCheckedBeforeAStateIsMade) {
  const struct {
    uint32_t magic, version;
    const char* message;
  } cases[] = {
      {0x12345678, 2, "Corrupt header"},   {kStateHeaderMagic, 3, "Upgrade format: 3"},
      {kStateHeaderMagic, 4094, "Upgrade format: 4094"}, {kStateHeaderMagic, 4095, "Invalid format: 4095"},
      {kStateHeaderMagic, 0, "Invalid format: 0"},
  };
  for (const auto& c : cases) {
    auto repo = new_memory_repository();
    auto opened = run(deserialize_state(repo->put(header_bytes(c.magic, c.version, 0)), *repo));
    ASSERT_FALSE(opened.has_value()) << c.message;
    EXPECT_EQ(error_text(opened.error()), c.message);
  }
}

TEST(StateOpen, MissingHeadersAreNotFoundAndStoredFlagsAreMasked) {
  auto repo = new_memory_repository();
  base::Address missing;
  missing.bytes[0] = 1;
  auto absent = run(deserialize_state(missing, *repo));
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(absent.error().inner.is<error_set::NotFound>());

  auto masked = run(deserialize_state(repo->put(header_bytes(kStateHeaderMagic, 2, 0xFFFFFFFF)), *repo));
  ASSERT_TRUE(masked.has_value());
  // 0x1E keeps conflicts and the three operation bits and drops everything else. Dropping 0x1
  // matters: a stored changed mark would make a state look edited as soon as it is opened.
  EXPECT_EQ(copy_state_header(**masked).flags, 0x1Eu);

  const size_t reads = repo->reads();
  // The zero address stands for the empty state. It opens without asking the store, where no such
  // object exists.
  auto empty = run(deserialize_state(base::Address{}, *repo));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(repo->reads(), reads);
}

// Only the header is checked while opening, so a state with a bad tree can be built here and its
// error seen later in load_tree. The header itself must be valid, since the result is dereferenced
// unchecked.
StateRef state_with_tree(MemoryRepository& repo, const StateTree& tree, uint32_t version = 2) {
  StateHeader h;
  h.magic = kStateHeaderMagic;
  h.version = version;
  const auto tree_bytes = encode_state_tree(tree);
  h.tree = repo.put(ByteBuffer(tree_bytes.begin(), tree_bytes.end()));
  const auto bytes = encode_state_header(h);
  return *run(deserialize_state(repo.put(ByteBuffer(bytes.begin(), bytes.end())), repo));
}

// The block limit is inclusive: 1000000 loads and 1000001 is refused. A null message marks the
// case that must succeed. That case has no block list behind its count, so loading the tree does
// not demand one.
TEST(StateOpen, TreesAreCheckedWhenFirstLoaded) {
  const struct {
    uint32_t magic, version, blocks;
    const char* message;
  } cases[] = {
      {0x0, 1, 1, "Tree corrupt header"},
      {kStateTreeMagic, 2, 1, "Tree invalid format: 2"},
      {kStateTreeMagic, 0, 1, "Tree invalid format: 0"},
      {kStateTreeMagic, 1, 1000001, "tree block count 1000001 exceeds limit 1000000"},
      {kStateTreeMagic, 1, 1000000, nullptr},
  };
  for (const auto& c : cases) {
    auto repo = new_memory_repository();
    StateTree tree = new_state_tree();
    tree.magic = c.magic;
    tree.version = c.version;
    tree.block_count = c.blocks;
    auto state = state_with_tree(*repo, tree);
    auto loaded = run(load_tree(state, *repo));
    if (!c.message) {
      EXPECT_TRUE(loaded.has_value());
      continue;
    }
    ASSERT_FALSE(loaded.has_value()) << c.message;
    EXPECT_EQ(error_text(loaded.error()), c.message);
  }
}

TEST(StateBlocks, ANewStateHasOnlyBlockZeroWithTheRootReserved) {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  auto block = run(get_node_block(state, *repo, 0));
  ASSERT_TRUE(block.has_value());
  // The one used slot is the root's. It is reserved from the start, so the first node created in a
  // state never gets id 0.
  EXPECT_EQ((*block)->with_read([](const NodeBlockData& d) { return d.used(); }), 1u);
  EXPECT_EQ(node_block_count(*state), 1u);
  // Index 1 equals the block count and is the first one out of range. Asking for it must fail and
  // not create a block.
  auto beyond = run(get_node_block(state, *repo, 1));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(error_text(beyond.error()), "Invalid block index: 1");
  EXPECT_FALSE(run(read_node_in_state(state, *repo, kNoNode)).has_value());
}

// A state whose block 0 is `block` with `names` as its name data, under a tree of one block.
StateRef state_over_block(MemoryRepository& repo, ByteBuffer block, StateTree tree = new_state_tree(),
                          uint32_t version = 2) {
  // One address, for block 0. `tree` is taken by value, so a caller can prepare other fields, such
  // as the name table, and have just the node block list replaced here.
  ByteBuffer list(32, 0);
  const base::Address a = repo.put(std::move(block));
  std::copy(a.bytes.begin(), a.bytes.end(), list.begin());
  tree.node_block_list = repo.put(std::move(list));
  return state_with_tree(repo, tree, version);
}

ByteBuffer names_object(std::string_view names) { return ByteBuffer(names.begin(), names.end()); }

// In this layout the header is 128 bytes and each record 88, so the root is at 128 and the file at
// 216. The names are a separate object whose address is at offset 32, and a record holds just the
// length of its name and its hash.
TEST(OlderLayouts, AV2BlockIsReadThroughAStateWithItsNameData) {
  auto repo = new_memory_repository();
  ByteBuffer v2(kV2NodeBlockSize, 0);
  // Two slots are in use, the root and one file.
  store_u32(v2.data() + 4, 2);
  store_u32(v2.data() + 16, kNoNode);
  const base::Address names = repo->put(names_object("Hello.txt"));
  std::copy(names.bytes.begin(), names.bytes.end(), v2.begin() + 32);
  uint8_t* root = v2.data() + 128;
  // Links the root to record 1, so that a walk from the root reaches the file.
  store_u32(root + 4, 1);
  store_u32(root + 12, kNoNode);
  uint8_t* file = v2.data() + 128 + 88;
  store_u32(file, 0x1);
  store_u32(file + 12, 0);
  // The name length, 9 for "Hello.txt". It has to agree with the name data, which has no
  // terminator.
  store_u32(file + 20, 9);
  // The hash is of the folded name, so the lookup in capitals matches, while the name read back
  // keeps its stored capital H.
  store_u64(file + 24, hash_name_casefolded("hello.txt"));
  auto state = state_over_block(*repo, std::move(v2));
  auto found = run(find_node_link(state, *repo, "HELLO.TXT"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->node, 1u);
  EXPECT_EQ(*run(node_name_clone(state, *repo, 1)), "Hello.txt");
}

TEST(OlderLayouts, AStoredNameThatCannotBeReadIsAnInternalError) {
  struct Case {
    std::string names;
    uint32_t length;
  };
  // Three ways for stored bytes not to be a usable name: a path separator, a byte that is not
  // valid UTF-8, and a length of 40 where only 5 bytes exist. Each has to end in an error, not in
  // a shortened or repaired name.
  const std::vector<Case> cases = {
      {"a/b", 3},
      {std::string("bad\xFF", 4), 4},
      {"short", 40},
  };
  for (const Case& c : cases) {
    auto repo = new_memory_repository();
    ByteBuffer v2(kV2NodeBlockSize, 0);
    store_u32(v2.data() + 4, 2);
    store_u32(v2.data() + 16, kNoNode);
    const base::Address names = repo->put(names_object(c.names));
    std::copy(names.bytes.begin(), names.bytes.end(), v2.begin() + 32);
    store_u32(v2.data() + 128 + 4, 1);
    store_u32(v2.data() + 128 + 12, kNoNode);
    uint8_t* file = v2.data() + 128 + 88;
    store_u32(file, 0x1);
    // No hash is stored, because the name is read by node id and not searched for.
    store_u32(file + 20, c.length);
    auto state = state_over_block(*repo, std::move(v2));
    auto name = run(node_name_clone(state, *repo, 1));
    ASSERT_FALSE(name.has_value()) << c.names;
    EXPECT_TRUE(name.error().inner.is<error_set::Internal>()) << c.names;
    EXPECT_TRUE(trace_has(name.error(), "Node name")) << c.names;
  }
}

// Here the header is 32 bytes and records are 128. One file keeps its name in the record, the
// other refers to a table that belongs to the whole state, so loading the block needs the tree as
// well as the block's own bytes.
TEST(OlderLayouts, AnInlineNameBlockReadsItsNamesAndTheStateNameTable) {
  auto repo = new_memory_repository();
  ByteBuffer old(kInlineNameNodeBlockSize, 0);
  store_u32(old.data() + 4, 3);
  store_u32(old.data() + 16, kNoNode);
  uint8_t* root = old.data() + 32;
  // The root leads to record 2, and the word at offset 16 of record 2 leads on to record 1. Both
  // files are thus reached from the root, in that order.
  store_u32(root + 8, 2);
  uint8_t* inline_file = old.data() + 32 + 128;
  store_u16(inline_file, node_flags::File);
  std::copy_n("Notes", 5, inline_file + 20);
  // The last byte of the inline name area holds the length of the name, 5 for "Notes".
  inline_file[63] = 5;
  uint8_t* table_file = old.data() + 32 + 256;
  store_u16(table_file, node_flags::File | node_flags::ExternalNameDeprecated);
  store_u32(table_file + 16, 1);
  // The key under which the name table is searched. 42 is just a chosen number, not computed from
  // "Archive".
  store_u64(table_file + 20, 42);

  // The table has five entries of 16 bytes, and a key belongs in the entry given by its remainder:
  // 42 % 5 = 2, so offset 32. The rest of the entry stays zero and so points to the start of the
  // data.
  ByteBuffer entries(16 * 5, 0);
  store_u64(entries.data() + 16 * (42 % 5), 42);
  ByteBuffer data(4, 0);
  // Each name in the data is preceded by its length as a 32-bit number: 7, then the letters of
  // "Archive".
  store_u32(data.data(), 7);
  const std::string long_name = "Archive";
  data.insert(data.end(), long_name.begin(), long_name.end());
  ByteBuffer table_header(kNameTableHeaderSize, 0);
  const base::Address entries_address = repo->put(std::move(entries));
  const base::Address data_address = repo->put(std::move(data));
  // The table header refers to its two parts by address, the entries at offset 16 and the name
  // data at offset 64.
  std::copy(entries_address.bytes.begin(), entries_address.bytes.end(), table_header.begin() + 16);
  std::copy(data_address.bytes.begin(), data_address.bytes.end(), table_header.begin() + 64);
  StateTree tree = new_state_tree();
  tree.name_table = repo->put(std::move(table_header));

  auto state = state_over_block(*repo, std::move(old), tree);
  // Neither record stores the hash of its name, since one has none and the other has the table
  // key. Finding both by a folded path shows that the lookup doesn't depend on such a stored value
  // for this layout.
  for (std::string_view path : {"notes", "archive"}) {
    auto found = run(find_node_link(state, *repo, path));
    ASSERT_TRUE(found.has_value()) << path;
  }
  EXPECT_EQ(*run(node_name_clone(state, *repo, 2)), "Archive");
  auto block = *run(get_node_block(state, *repo, 0));
  // The loaded block carries the conversion flag and no other.
  EXPECT_EQ(block->with_read([](const NodeBlockData& d) { return d.flags(); }),
            block_flags::InlineNamesConverted);
}

TEST(OlderLayouts, ObjectsOfAnyOtherSizeOrANewerVersionAreRefused) {
  auto repo = new_memory_repository();
  // 1000 bytes is the size of no known layout. The state opens and the error comes with the block
  // load, wrapped with the step that failed.
  auto odd = state_over_block(*repo, ByteBuffer(1000, 0));
  auto refused = run(get_node_block(odd, *repo, 0));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trace_has(refused.error(), "Deserialize node block failed"));

  ByteBuffer newer(kNodeBlockSize, 0);
  // The block has the current size, so it gets as far as the version word at offset 20, where 2 is
  // newer than what can be read. The text is compared in full and has to change together with the
  // message.
  store_u32(newer.data() + 20, 2);
  auto future = state_over_block(*repo, std::move(newer));
  auto rejected = run(get_node_block(future, *repo, 0));
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(error_text(rejected.error()),
            "New revision state node block format encountered, please update your zub client: "
            "version 2");
}

TEST(StateStore, AVersionOneStateIsRewrittenInTheCurrentLayout) {
  auto repo = new_memory_repository();
  auto current = build_state(*repo, 10);
  ASSERT_TRUE(run(store_revision_state(current, repo)).has_value());
  const StateTree tree = *copy_tree_header(*current);
  // Puts a version-1 header over the tree just stored, so the blocks are readable and only the
  // header version asks for the upgrade.
  auto old = state_with_tree(*repo, tree, 1);
  EXPECT_TRUE(old->body.needs_upgrade);
  // Being due for an upgrade isn't relied on to trigger a store: the header is marked changed so
  // that the store does write.
  mark_state_header_dirty(*old);
  auto stored = run(store_revision_state(old, repo));
  ASSERT_TRUE(stored.has_value());
  auto reread = *run(deserialize_state(*stored, *repo));
  EXPECT_EQ(copy_state_header(*reread).version, 2u);
  EXPECT_FALSE(reread->body.needs_upgrade);
  EXPECT_TRUE(run(find_node_link(reread, *repo, stored_path_of(4))).has_value());
}

TEST(StateStore, AnUnchangedStateWritesNothingEvenWithDirtyBlocks) {
  auto repo = new_memory_repository();
  auto state = build_state(*repo, 3);
  // Takes away the changed mark but leaves the new blocks dirty. The store looks at the header
  // alone, so code that edits blocks must also mark the header, or its edits are silently left
  // out.
  state->header.flags = 0;
  const size_t writes = repo->writes();
  auto stored = run(store_revision_state(state, repo));
  ASSERT_TRUE(stored.has_value());
  // The state has never been stored, so the address it returns is still zero. Success here doesn't
  // mean that there is an object to open.
  EXPECT_EQ(*stored, base::Address{});
  EXPECT_EQ(repo->writes(), writes);
}

TEST(StateStore, AFailedHeaderWriteKeepsTheStateMarkedChanged) {
  auto repo = new_memory_repository();
  auto state = build_state(*repo, 5);
  // Fails the last step, when the parts that the header refers to have already been dealt with.
  repo->fail_header_writes(true);
  auto failed = run(store_revision_state(state, repo));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(trace_has(failed.error(), "Failed to serialize state"));
  // The mark may be cleared only after the header is written. Cleared earlier, the second store
  // would take the state for unchanged, write nothing and return the zero address, which the last
  // check would catch.
  EXPECT_TRUE(state_header_is_dirty(*state));
  repo->fail_header_writes(false);
  auto stored = run(store_revision_state(state, repo));
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(*stored, base::Address{});
}

TEST(StateStore, ABlockThatRegainedASlotJoinsTheChainOnce) {
  auto repo = new_memory_repository();
  auto state = build_state(*repo, 1100);
  auto block = *run(get_node_block(state, *repo, 1));
  // The test needs a full block: one that already had room could be in the chain of free blocks
  // before the slot is released.
  ASSERT_TRUE(block->with_read([](const NodeBlockData& d) { return d.is_full(); }));
  // Gives block 1 a single free slot, 17, which makes it a candidate for the chain at the next
  // store.
  change_node_block(*state, block, 1, [](NodeBlockData& d) { d.release_node_slot(1, 17); });
  ASSERT_TRUE(run(store_revision_state(state, repo)).has_value());
  // Without the mark the second store would return at once and never reach the step that could
  // link the block again.
  mark_state_header_dirty(*state);
  ASSERT_TRUE(run(store_revision_state(state, repo)).has_value());
  const StateTree tree = *copy_tree_header(*state);
  EXPECT_EQ(tree.first_free_block, 1u);
  const uint32_t next = block->with_read([](const NodeBlockData& d) { return d.next_free_block(); });
  // A block linked twice would name itself as the next one, and a walk along the chain would never
  // end.
  EXPECT_NE(next, 1u);
  auto id = run(create_node(state, *repo, file_record("reuse"), "reuse", kRootNode));
  ASSERT_TRUE(id.has_value());
  // The new node takes the released slot instead of extending the last block, so the chain is
  // really used and not merely recorded.
  EXPECT_EQ(*id, make_node_id(1, 17));
}

TEST(StateStore, PendingLinksAreWrittenAndAnEmptyListStoresNoObject) {
  auto repo = new_memory_repository();
  auto state = build_state(*repo, 2);
  LinkEntry link;
  link.link_id.bytes[0] = 7;
  link.local_node = 4;
  put_link_list(*state, {link});
  auto stored = run(store_revision_state(state, repo));
  ASSERT_TRUE(stored.has_value());
  auto reread = *run(deserialize_state(*stored, *repo));
  auto found = run(find_link_entry(reread, *repo, link.link_id, 4));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, link);
  // Replaces the list with an empty one. The mark below is set explicitly so that the store runs
  // and has to decide what to record for no links.
  put_link_list(*reread, {});
  mark_state_header_dirty(*reread);
  ASSERT_TRUE(run(store_revision_state(reread, repo)).has_value());
  // An empty list becomes the zero address, with no object behind it. The link merge state
  // differs: storing an empty one does write an object.
  EXPECT_EQ(copy_state_header(*reread).link_list, base::Address{});
}

// Loads of one block that overlap read it once: with every read waiting a while, six tasks asking
// for the block together read no more than one task alone does.
// Concurrent loads of one block read it once, whether they want the block alone or with its names.
TEST(StateBlocks, ConcurrentLoadsOfOneBlockShareIt) {
  using Load = asio::awaitable<StateResult<NodeBlockRef>> (*)(StateRef, StateRepository&, uint64_t);
  const struct {
    const char* name;
    Load load;
  } loads_of[] = {{"block", &get_node_block}, {"block with names", &read_node_name_entry}};
  auto repo = new_memory_repository();
  auto built = build_state(*repo, 1500);
  const base::Address address = *run(store_revision_state(built, repo));
  // Makes the loads overlap. Without the wait the first could finish before the others ask, and
  // the read counts would match even if loads were not shared.
  repo->pause_reads(std::chrono::milliseconds(20));
  for (const auto& c : loads_of) {
    // The baseline comes from a freshly opened state, because a first load also brings in the tree
    // and the block list. Counting starts after the opening, so the header read is in neither
    // number.
    auto alone = *run(deserialize_state(address, *repo));
    const size_t before_alone = repo->reads();
    ASSERT_TRUE(run(c.load(alone, *repo, 2)).has_value()) << c.name;
    const size_t reads_alone = repo->reads() - before_alone;

    auto state = *run(deserialize_state(address, *repo));
    auto work = [&]() -> asio::awaitable<std::vector<NodeBlockRef>> {
      std::vector<base::JoinHandle<StateResult<NodeBlockRef>>> loads;
      // All six are started before any is joined; joining inside this loop would run them one
      // after another.
      for (int i = 0; i < 6; ++i) loads.push_back(base::spawn(c.load(state, *repo, 2)));
      std::vector<NodeBlockRef> blocks;
      for (auto& load : loads) {
        auto outcome = co_await load.join();
        // The outer result is that of the task, the inner one that of the load. A failure of
        // either is left out here and shows up as fewer than six blocks.
        if (outcome && *outcome) blocks.push_back(**outcome);
      }
      co_return blocks;
    };
    const size_t before = repo->reads();
    const auto blocks = run(work());
    // An equal count shows that the tree and the block list are shared too, not just the block
    // itself.
    EXPECT_EQ(repo->reads() - before, reads_alone) << c.name;
    ASSERT_EQ(blocks.size(), 6u) << c.name;
    for (const auto& block : blocks) EXPECT_EQ(block.get(), blocks[0].get()) << c.name;
    // Loading must not count as a change, or a read would cause blocks to be stored again.
    EXPECT_TRUE(state->body.dirty_node_blocks.empty()) << c.name;
  }
}

// After a preload every block and its names are in memory: reading them all reads nothing more.
// A state that is upgraded on load preloads nothing, so that no block is stored again for it.
TEST(StateBlocks, APreloadLoadsEveryBlockWithItsNamesUnlessTheStateIsUpgraded) {
  auto repo = new_memory_repository();
  auto built = build_state(*repo, 3000);
  const base::Address address = *run(store_revision_state(built, repo));
  auto state = *run(deserialize_state(address, *repo));
  run(preload_node_blocks(state, repo));
  const uint64_t blocks = node_block_count(*state);
  ASSERT_GE(blocks, 6u);
  // Taken right after the preload, so any read made by the loop below would raise the count.
  const size_t preloaded = repo->reads();
  for (uint64_t block = 0; block < blocks; ++block) {
    ASSERT_TRUE(run(read_node_name_entry(state, *repo, block)).has_value()) << block;
  }
  EXPECT_EQ(repo->reads(), preloaded);

  // The same blocks under a version-1 header, which is what makes the state count as upgraded on
  // load.
  auto old = state_with_tree(*repo, *copy_tree_header(*built), 1);
  ASSERT_TRUE(old->body.needs_upgrade);
  run(preload_node_blocks(old, repo));
  EXPECT_TRUE(old->body.dirty_node_blocks.empty());
}

// Two states read from one stored state of 3,000 files, none of their blocks read yet.
std::pair<StateRef, StateRef> two_readings_of_one_state(const std::shared_ptr<MemoryRepository>& repo) {
  auto built = build_state(*repo, 3000);
  const base::Address address = *run(store_revision_state(built, repo));
  // Opened twice on purpose: each state has its own blocks in memory, so one reading a block
  // doesn't give it to the other.
  return {*run(deserialize_state(address, *repo)), *run(deserialize_state(address, *repo))};
}

// Two states opened from one stored state hold the same blocks: a block matches its namesake in the
// other once both block lists are in memory, and stops matching when either state changes it. A
// preload of the second beside the first then reads only the blocks that no longer match.
TEST(StateBlocks, BlocksMatchAcrossStatesUntilChangedAndAPreloadBesideReadsOnlyTheOthers) {
  auto repo = new_memory_repository();
  auto [first, second] = two_readings_of_one_state(repo);
  run(preload_node_blocks(first, repo));
  const uint64_t blocks = node_block_count(*first);
  ASSERT_GE(blocks, 6u);
  // False also covers not knowing yet. The blocks are equal here, but the function works from
  // memory only, so a caller may read true as equal but must not read false as different.
  EXPECT_FALSE(node_blocks_match_at_hand(*first, *second, 1)) << "the second state's list is not read yet";
  // Loading one block brings in the whole block list of the second state, which is enough to
  // compare every block, including those not read.
  ASSERT_TRUE(run(read_node_name_entry(second, *repo, 0)).has_value());
  for (uint64_t block = 0; block < blocks; ++block) {
    EXPECT_TRUE(node_blocks_match_at_hand(*first, *second, block)) << block;
  }
  EXPECT_FALSE(node_blocks_match_at_hand(*first, *second, blocks)) << "past the last block";

  auto changed = run(get_node_block(first, *repo, 2));
  ASSERT_TRUE(changed.has_value());
  // The change does nothing to the bytes, yet the block stops matching: what counts is that it was
  // opened for change, not a comparison of contents.
  change_node_block(*first, *changed, 2, [](NodeBlockData&) {});
  EXPECT_FALSE(node_blocks_match_at_hand(*first, *second, 2));
  EXPECT_FALSE(node_blocks_match_at_hand(*second, *first, 2));
  EXPECT_TRUE(node_blocks_match_at_hand(*first, *second, 3));

  run(preload_node_blocks_beside(second, repo, first));
  for (uint64_t block = 1; block < blocks; ++block) {
    // Only block 2 was worth reading, since the others can be had from the first state. Block 0 is
    // left out of the loop because the second state read it earlier.
    EXPECT_EQ(node_name_block_at_hand(*second, block) != nullptr, block == 2) << block;
  }
}

// A block the second state shares with the first, and has not read itself, is taken from the first
// without a read of the store, as a copy the second keeps: a later change of the first's block
// leaves it as stored. A block the first changed, or does not hold, is not taken, nor anything
// without a state to take it from.
TEST(StateBlocks, ASecondStateTakesACopyOfABlockItSharesWithTheFirst) {
  auto repo = new_memory_repository();
  auto [first, second] = two_readings_of_one_state(repo);
  // Reading block 0 in both states loads both block lists, without which no block could be
  // recognised as shared.
  ASSERT_TRUE(run(read_node_name_entry(first, *repo, 0)).has_value());
  ASSERT_TRUE(run(read_node_name_entry(second, *repo, 0)).has_value());
  ASSERT_GE(node_block_count(*first), 4u);
  // The lists agree on block 1, but the first state has only its address and not its bytes, so
  // there is nothing to take.
  EXPECT_EQ(node_name_block_at_hand_or_twin(*second, first.get(), 1), nullptr) << "the first has not read block 1";
  ASSERT_TRUE(run(read_node_name_entry(first, *repo, 1)).has_value());
  auto changed = run(read_node_name_entry(first, *repo, 2));
  ASSERT_TRUE(changed.has_value());
  change_node_block(*first, *changed, 2, [](NodeBlockData&) {});

  const size_t reads = repo->reads();
  const NodeBlockRef taken = node_name_block_at_hand_or_twin(*second, first.get(), 1);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(repo->reads(), reads);
  // The copy is entered in the second state, so the next request finds it there without turning to
  // the first.
  EXPECT_EQ(node_name_block_at_hand(*second, 1), taken) << "the second keeps it";
  const NodeBlockRef original = node_name_block_at_hand(*first, 1);
  // They must be separate objects; with a shared one, a change in the first state would alter the
  // second without marking it.
  ASSERT_NE(taken, original);
  auto bytes_of = [](const NodeBlockRef& block) {
    return block->with_read([](const NodeBlockData& data) { return std::pair{data.buffer, data.names}; });
  };
  const auto stored = bytes_of(original);
  EXPECT_EQ(bytes_of(taken), stored);
  // Flips one bit in the last byte of the first state's block, the smallest change that a
  // comparison of the bytes can notice.
  change_node_block(*first, original, 1, [](NodeBlockData& data) { data.buffer.back() ^= 1; });
  EXPECT_EQ(bytes_of(taken), stored);
  EXPECT_NE(bytes_of(original), stored);

  EXPECT_EQ(node_name_block_at_hand_or_twin(*second, first.get(), 2), nullptr) << "changed in the first";
  EXPECT_EQ(node_name_block_at_hand_or_twin(*second, first.get(), 3), nullptr) << "not read by the first";
  EXPECT_EQ(repo->reads(), reads);
  // Block 3 is now in the first state's memory, so the null result below is due to the missing
  // state and not to a missing block.
  ASSERT_TRUE(run(read_node_name_entry(first, *repo, 3)).has_value());
  EXPECT_EQ(node_name_block_at_hand_or_twin(*second, nullptr, 3), nullptr) << "nothing to take it from";
}

// A stored state whose dirty marks all stand is not changed by marking them again, forced or not,
// at any depth: a status that finds the same modified files as the one before stores nothing. A
// mark that does change a node changes its state.
TEST(NodeMarks, MarksAStoredStateCarriesAlreadyLeaveItUnchanged) {
  auto repo = new_memory_repository();
  auto built = build_state(*repo, 10);
  auto dir_link = run(find_node_link(built, *repo, "Dir0"));
  auto file_link = run(find_node_link(built, *repo, "Dir0/" + stored_file_name(0)));
  ASSERT_TRUE(dir_link.has_value() && file_link.has_value());
  const NodeId dir0 = dir_link->node;
  const NodeId file0 = file_link->node;
  // The marks are made before the store so that the reopened state already has them. The file is
  // marked with force and the directory without.
  ASSERT_TRUE(run(set_node_dirty_flags(built, *repo, file0, node_flags::DirtyModify, true)).has_value());
  ASSERT_TRUE(run(set_node_dirty_flags(built, *repo, dir0, node_flags::Dirty, false)).has_value());
  const base::Address address = *run(store_revision_state(built, repo));
  auto state = *run(deserialize_state(address, *repo));
  // Makes sure that the marks came through the store. If they had been dropped, the loop below
  // would be testing marks that do change something.
  ASSERT_EQ(run(read_node_in_state(state, *repo, file0))->flags & node_flags::DirtyBits,
            node_flags::DirtyModify & node_flags::DirtyBits);

  struct Mark {
    NodeId node;
    NodeFlags flags;
    bool force;
  };
  for (const Mark& mark : {Mark{file0, node_flags::DirtyModify, true}, Mark{file0, node_flags::DirtyModify, false},
                           Mark{dir0, node_flags::Dirty, true}, Mark{dir0, node_flags::Dirty, false}}) {
    ASSERT_TRUE(run(set_node_dirty_flags(state, *repo, mark.node, mark.flags, mark.force)).has_value());
    // Checked after each mark, so that a failure names the node and the force value that caused
    // it.
    EXPECT_FALSE(state_header_is_dirty(*state)) << mark.node << " " << mark.force;
  }
  const size_t writes = repo->writes();
  EXPECT_EQ(*run(store_revision_state(state, repo)), address);
  EXPECT_EQ(repo->writes(), writes);

  // The file carries DirtyModify but not DirtyDelete, so this mark does alter the node, and the
  // state has to get a new address.
  ASSERT_TRUE(run(set_node_dirty_flags(state, *repo, file0, node_flags::DirtyDelete, true)).has_value());
  EXPECT_TRUE(state_header_is_dirty(*state));
  EXPECT_NE(*run(store_revision_state(state, repo)), address);
}

// A state just opened has read no block yet; naming a node deep in it must not take the unknown
// block count for a cycle.
TEST(StateStore, AJustOpenedStateNamesItsDeepNodes) {
  auto repo = new_memory_repository();
  auto state = build_state(*repo, 10);
  auto address = run(store_revision_state(state, repo));
  ASSERT_TRUE(address.has_value());
  auto reloaded = run(deserialize_state(*address, *repo));
  ASSERT_TRUE(reloaded.has_value());
  // Asks by id straight after opening. A lookup by path first would load blocks and with them the
  // count, and the case would no longer be tested. Node 4 is file 0, after the root and three
  // directories.
  auto path = run(node_path_in_state(*reloaded, *repo, NodeId(4)));
  ASSERT_TRUE(path.has_value()) << error_set::traced_to_string(path.error());
  EXPECT_EQ(*path, "Dir0/" + stored_file_name(0));
}

// A block may name any object as its name data: the read is bounded by the name-data limit, so an
// object above it is refused by the store before it is assembled.
TEST(StateBlocks, NameDataAboveItsLimitIsRefusedBeforeItIsRead) {
  auto repo = new_memory_repository();
  const base::Address address = *run(store_revision_state(build_state(*repo, 10), repo));
  auto state = *run(deserialize_state(address, *repo));
  auto block = run(get_node_block(state, *repo, 0));
  ASSERT_TRUE(block.has_value());
  // A single byte above the limit, so the check has to be exact. The object itself is stored
  // without trouble; the limit applies to the one who reads it as names.
  auto oversized = run(write_bytes(repo->objects(), ByteBuffer(kNodeNameMaxSize + 1, 'n')));
  // Changed in memory after the block was loaded alone, before its names were asked for. The next
  // call therefore has to fetch the names, from this address.
  ASSERT_TRUE(oversized.has_value());
  (*block)->with_write([&](NodeBlockData& data) { data.set_names_address(*oversized); });
  auto read = run(read_node_name_entry(state, *repo, 0));
  ASSERT_FALSE(read.has_value());
  // The kind must survive the layers above the store, so that callers can tell an oversized object
  // from a damaged one.
  EXPECT_EQ(read.error().inner.kind(), error_set::ErrorKind::Oversized);
  EXPECT_NE(error_set::traced_to_string(read.error()).find("content above the caller's limit"), std::string::npos)
      << error_set::traced_to_string(read.error());
}

TEST(StateStore, ReadersRunWhileTheStateIsStored) {
  auto repo = new_memory_repository();
  auto state = build_state(*repo, 2000);
  // Failures are counted, not asserted, inside the coroutines: the ASSERT macros leave with a
  // plain return, which a coroutine can't contain. The counter is atomic because the tasks may run
  // on several threads.
  std::atomic<int> failures{0};
  auto work = [&]() -> asio::awaitable<void> {
    std::vector<base::JoinHandle<StateResult<int>>> readers;
    for (int r = 0; r < 8; ++r) {
      // The lambda takes everything as parameters and captures nothing. The lambda object is gone
      // once the statement ends, and a coroutine that still used its captures would read freed
      // memory, whereas parameters live in the coroutine's own frame.
      readers.push_back(base::spawn([](StateRef s, std::shared_ptr<MemoryRepository> repo, int r,
                       std::atomic<int>& failures) -> asio::awaitable<StateResult<int>> {
        // The starting points 0 to 7 are below the step of 37, so no two readers ask for the same
        // file, while together they touch every block.
        for (int i = r; i < 2000; i += 37) {
          if (!(co_await find_node_link(s, *repo, stored_path_of(i)))) failures.fetch_add(1);
          if (!(co_await node_path_in_state(s, *repo, NodeId(4 + i)))) failures.fetch_add(1);
        }
        co_return r;
      }(state, repo, r, failures)));
    }
    // The readers are already started when the store begins, so lookups by path and by id overlap
    // with the writing of blocks.
    auto stored = co_await store_revision_state(state, repo);
    if (!stored) failures.fetch_add(1);
    // Every reader is joined before `work` ends, since each holds a reference to `failures` in the
    // test's frame.
    for (auto& reader : readers) (void)co_await reader.join();
  };
  run(work());
  EXPECT_EQ(failures.load(), 0);
  // Reading during the store must not leave the state marked changed, or the next store would
  // write it again for nothing.
  EXPECT_FALSE(state_header_is_dirty(*state));
}

}  // namespace
}  // namespace vesk::revision::testing
