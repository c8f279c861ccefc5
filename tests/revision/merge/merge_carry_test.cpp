// What a merge carries besides its changes: the dirty-tracking carry of the staged state's local
// changes (its blob layout, its key, and when it is refused or not written), and the file and
// revision metadata copied from the merged state into the staged one.
#include "revision/merge/merge_dirty_tracking.h"
#include "revision/merge/merged_file_metadata.h"

#include <algorithm>

#include "revision/node/le_bytes.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/util/hashing.h"
#include "merge_fixture.h"

namespace vesk::revision::testing {
namespace {

// Drives the carry through encoding, storing, loading, decoding and clearing, and the metadata
// copy from one in-memory state into another. Under the carry key the mutable store holds only the
// address of a blob; the blob itself lies in the content store. stored_carry follows that address
// and carried_paths parses the bytes by hand, so the layout is checked without the decoder. The
// decode cases work on plain byte vectors and need no repository. The metadata tests share nothing
// with the carry: they set metadata node by node, merge a list of paths and read the staged state
// back.
class MergeCarryTest : public MergeTest {
 protected:
  // Returns nullopt both when the key has no value and when the blob cannot be read; only the
  // second also fails the test.
  std::optional<std::vector<uint8_t>> stored_carry() {
    auto value = mutable_store->raw(repository_id, merge_dirty_tracking_key());
    if (!value) return std::nullopt;
    base::AddressWithId address;
    std::copy(value->begin(), value->end(), address.address.bytes.begin());
    auto read = run(states->objects().read_at_most(address, std::nullopt));
    EXPECT_TRUE(read.has_value());
    if (!read) return std::nullopt;
    return std::vector<uint8_t>((*read)->begin(), (*read)->end());
  }
};

// Walks the entries behind the 80-byte header: the count stands at byte 72, and each entry is a
// 32-bit length followed by that many bytes, with no terminator or padding. The paths come back
// sorted, so callers do not depend on the order in which the tree was walked.
std::vector<std::string> carried_paths(const std::vector<uint8_t>& blob) {
  std::vector<std::string> paths;
  size_t at = 80;
  for (uint32_t i = 0; i < load_u32(blob.data() + 72); ++i) {
    const uint32_t length = load_u32(blob.data() + at);
    paths.emplace_back(reinterpret_cast<const char*>(blob.data() + at + 4), length);
    at += 4 + length;
  }
  // The last entry must end exactly at the end of the blob.
  EXPECT_EQ(at, blob.size());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The repository id is no part of the hash; it is passed to the store beside the key. A change to
// either string would leave carries already stored under the old key unfound.
TEST(MergeDirtyTrackingKeyTest, IsTheHashOfTheNamespaceAndTheNameAlone) {
  const std::string_view ns = "zub", name = "merge-dirty-tracking";
  const base::Address expected = hash_two_parts({reinterpret_cast<const uint8_t*>(ns.data()), ns.size()},
                                                {reinterpret_cast<const uint8_t*>(name.data()), name.size()});
  EXPECT_EQ(merge_dirty_tracking_key().hash, expected.bytes);
  EXPECT_EQ(merge_dirty_tracking_key().partition, storage::StorePartition::Untyped);
}

TEST_F(MergeCarryTest, CarriesTheChangedPathsWithTheParents) {
  StateRef staged = new_empty_state();
  add_file(staged, "a.txt", node_flags::DirtyModify);
  add_file(staged, "b.txt", node_flags::DirtyAdd);
  add_file(staged, "clean.txt", 0);
  // A deleted directory is carried as one path that stands for its subtree, so gone/x.txt is not
  // listed although it is dirty itself. The directory sub is only marked as holding changes, so
  // its file is listed and sub is not.
  const NodeId gone = add_directory(staged, "gone", node_flags::DirtyDelete);
  add_file(staged, "x.txt", node_flags::DirtyModify, gone);
  const NodeId sub = add_directory(staged, "sub", node_flags::Dirty);
  add_file(staged, "c.txt", node_flags::DirtyModify, sub);

  auto storing = run(store_merge_dirty_tracking(writable, staged, address_of(0x01), address_of(0x02)));
  ASSERT_TRUE(storing.has_value()) << describe(storing);
  auto blob = stored_carry();
  ASSERT_TRUE(blob.has_value());
  // Header 80, four length fields 16, and the texts a.txt 5, b.txt 5, gone 4 and sub/c.txt 9: 119
  // bytes.
  ASSERT_EQ(blob->size(), 80u + 4 * 4 + 5 + 5 + 4 + 9);
  EXPECT_EQ(std::string(blob->begin(), blob->begin() + 4), "MDTB");
  EXPECT_EQ(load_u32(blob->data() + 4), 1u);
  EXPECT_TRUE(std::all_of(blob->begin() + 8, blob->begin() + 40, [](uint8_t b) { return b == 0x01; }));
  EXPECT_TRUE(std::all_of(blob->begin() + 40, blob->begin() + 72, [](uint8_t b) { return b == 0x02; }));
  EXPECT_EQ(load_u32(blob->data() + 76), 0u);
  EXPECT_EQ(carried_paths(*blob), (std::vector<std::string>{"a.txt", "b.txt", "gone", "sub/c.txt"}));
}

// Both calls succeed without writing, so having nothing to carry is no error for the caller.
TEST_F(MergeCarryTest, StoresNothingForACleanTreeOrWithoutAStagedState) {
  StateRef staged = new_empty_state();
  add_file(staged, "clean.txt", 0);
  EXPECT_TRUE(run(store_merge_dirty_tracking(writable, staged, address_of(1), address_of(2))).has_value());
  EXPECT_TRUE(run(store_merge_dirty_tracking(writable, std::nullopt, address_of(1), address_of(2))).has_value());
  EXPECT_FALSE(stored_carry().has_value());
}

TEST_F(MergeCarryTest, RefusesAStagedChangeAndAContextWithoutToken) {
  StateRef staged = new_empty_state();
  add_file(staged, "staged.txt", node_flags::StagedModify);
  EXPECT_EQ(failure_text(run(store_merge_dirty_tracking(writable, staged, address_of(1), address_of(2)))),
            "Cannot merge with staged state");

  // The second state has a dirty file, so there is a carry to store, and the context differs from
  // the writable one in never having been given a write token.
  StateRef dirty = new_empty_state();
  add_file(dirty, "a.txt", node_flags::DirtyModify);
  RepositoryRef reading = std::make_shared<RepositoryContext>(new_repository_context(
      tree.path(), content, mutable_store, repository_id, id_of(0x11), connection_state::Offline{}, nullptr, true));
  EXPECT_EQ(failure_text(run(store_merge_dirty_tracking(reading, dirty, address_of(1), address_of(2)))),
            "Write token required to store merge carry");
  EXPECT_FALSE(stored_carry().has_value());
}

// Keeps the order of the paths, so the decode cases check order as well as content.
std::vector<std::string> texts_of(const std::vector<RepoPath>& paths) {
  std::vector<std::string> texts;
  for (const RepoPath& path : paths) texts.emplace_back(path.text());
  return texts;
}

// Entries are read up to the first bad one: the paths before it are still dirty.
TEST(MergeDirtyTrackingDecodeTest, ReadsWellFormedEntriesUpToTheFirstBadOne) {
  auto blob = [](std::vector<std::string> paths) {
    return encode_merge_dirty_tracking({address_of(1), address_of(2), std::move(paths)});
  };
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> paths;
  };
  // The damaged blobs start from a well-formed one and change a single byte: 0 is in the magic, 4
  // is the low byte of the little-endian version, and 72 the low byte of the count.
  std::vector<uint8_t> wrong_magic = blob({"a"});
  wrong_magic[0] = 'X';
  std::vector<uint8_t> wrong_version = blob({"a"});
  wrong_version[4] = 2;
  std::vector<uint8_t> count_too_large = blob({"a", "b"});
  count_too_large[72] = 5;
  std::vector<uint8_t> trailing = blob({"a"});
  trailing.push_back(0xFF);
  // Damage to the header gives no paths at all. A count of 5 over two entries gives those two,
  // since the third length would lie past the end. The bytes C3 28 are not valid UTF-8 and end the
  // reading, so the b after them is lost, whereas ../up is valid text but no repository path and
  // is merely skipped, so the b after it is kept.
  const Case cases[] = {
      {"whole", blob({"a.txt", "d/b.txt"}), {"a.txt", "d/b.txt"}},
      {"empty", blob({}), {}},
      {"short", std::vector<uint8_t>(79, 0), {}},
      {"wrong magic", wrong_magic, {}},
      {"wrong version", wrong_version, {}},
      {"count past the end", count_too_large, {"a", "b"}},
      {"not utf-8", blob({"a", "\xC3\x28", "b"}), {"a"}},
      {"not a repository path skipped", blob({"a", "../up", "b"}), {"a", "b"}},
      {"trailing bytes unread", trailing, {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts_of(decode_merge_dirty_tracking(c.bytes)), c.paths) << c.name;
}

TEST_F(MergeCarryTest, LoadsTheStoredCarryAndClearsIt) {
  StateRef staged = new_empty_state();
  add_file(staged, "a.txt", node_flags::DirtyModify);
  ASSERT_TRUE(run(store_merge_dirty_tracking(writable, staged, address_of(1), address_of(2))).has_value());
  EXPECT_EQ(texts_of(run(load_merge_dirty_tracking(writable))), std::vector<std::string>{"a.txt"});
  ASSERT_TRUE(run(clear_merge_dirty_tracking(writable)).has_value());
  // Clearing overwrites the value and leaves the key in place: a missing value would not compare
  // equal here. Loading has to take the empty value for no carry.
  EXPECT_EQ(mutable_store->raw(repository_id, merge_dirty_tracking_key()), storage::MutableValue{});
  EXPECT_TRUE(run(load_merge_dirty_tracking(writable)).empty());
}

// The key names an address under which no content was written. Loading returns a plain list with
// no error beside it, so a failed read shows as an empty one.
TEST_F(MergeCarryTest, AnUnreadableBlobIsNoCarry) {
  mutable_store->put(repository_id, merge_dirty_tracking_key(), address_of(0xEE).bytes);
  EXPECT_TRUE(run(load_merge_dirty_tracking(writable)).empty());
}

class MergedFileMetadataTest : public MergeTest {
 protected:
  // Reads the whole record and writes it back with one field changed, so the other fields of the
  // slot survive. The node id gives both the block and the slot.
  void set_metadata(const StateRef& state, NodeId node, const base::Address& metadata) {
    auto block = run(get_file_metadata_block(state, *states, node_block_of(node)));
    ASSERT_TRUE(block.has_value());
    NodeFileMetadata record = (*block)->read_record(node_slot_of(node));
    record.metadata = metadata;
    set_file_metadata_record(*state, *block, node_block_of(node), node_slot_of(node), record);
  }
  base::Address metadata_of(const StateRef& state, NodeId node) {
    auto block = run(get_file_metadata_block(state, *states, node_block_of(node)));
    EXPECT_TRUE(block.has_value());
    return block ? (*block)->read_record(node_slot_of(node)).metadata : base::Address{};
  }
  // Only the path is filled in, so the merge has to find the node in the source and in the staged
  // state by itself.
  static NodeChange change_at(std::string_view path) {
    NodeChange change;
    change.path = repo_path_from_str(path);
    return change;
  }
};

TEST_F(MergedFileMetadataTest, CopiesEachChangedFilesMetadataAndTheRevisionMetadata) {
  StateRef source = new_empty_state();
  const NodeId a = add_file(source, "a.txt", 0);
  add_file(source, "b.txt", 0);
  add_file(source, "only-source.txt", 0);
  set_metadata(source, a, address_of(0xA1));
  set_state_metadata_address(*source, address_of(0x77));

  StateRef staged = new_empty_state();
  const NodeId staged_a = add_file(staged, "a.txt", 0);
  const NodeId staged_b = add_file(staged, "b.txt", 0);
  set_metadata(staged, staged_b, address_of(0xB2));

  // The last two paths have no node in the staged state, and nowhere.txt has none in the source
  // either; both must be passed over without failing the merge.
  std::vector<NodeChange> changes{change_at("a.txt"), change_at("b.txt"), change_at("only-source.txt"),
                                  change_at("nowhere.txt")};
  auto merged = run(merge_file_metadata(writable, std::move(changes), source, staged));
  ASSERT_TRUE(merged.has_value()) << describe(merged);
  EXPECT_EQ(metadata_of(staged, staged_a), address_of(0xA1));
  // The source has b.txt but no metadata for it, and that absence is copied too: the staged B2 is
  // replaced by the zero address instead of being kept.
  EXPECT_EQ(metadata_of(staged, staged_b), base::Address{});
  EXPECT_EQ(state_metadata_address(*staged), address_of(0x77));
  EXPECT_TRUE(state_header_is_dirty(*staged));
}

// The source has no revision metadata, so the staged 0x55 is overwritten with the zero address
// even though no file changed.
TEST_F(MergedFileMetadataTest, AnEmptyListStillCarriesTheRevisionMetadata) {
  StateRef source = new_empty_state();
  StateRef staged = new_empty_state();
  set_state_metadata_address(*staged, address_of(0x55));
  ASSERT_TRUE(run(merge_file_metadata(writable, {}, source, staged)).has_value());
  EXPECT_EQ(state_metadata_address(*staged), base::Address{});
}

}  // namespace
}  // namespace vesk::revision::testing
