// Revision states kept in a real local content store in a temporary directory: stored, the store
// closed and opened again, and read back whole; the marks state objects carry; objects larger than
// one fragment; and the failures the store reports.
#include <gtest/gtest.h>

#include "../util/temp_dir.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/content_object_store.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/fragment_sources.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/state/store_state.h"
#include "storage/write/support/memory_store.h"
#include "local_content_store.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

// Both the repository in OpenStore and the stores from objects_over work in this partition, so an
// object written through one is visible to the other.
base::Id16 repository_id() { return local_repository_id(); }

std::string file_name(int i) { return "file" + std::to_string(i) + ".bin"; }
// File i lives in directory i % 4, so file 7 gives "dir3/file7.bin". The prefix is lower case
// although the directories are created as "Dir0" to "Dir3", which makes each lookup by this path
// depend on matching that ignores case.
std::string path_of(int i) { return "dir" + std::to_string(i % 4) + "/" + file_name(i); }

// A padding of zero adds no entry at all, so the default blob holds the message alone. A larger
// padding is the way to push a blob past one fragment.
MetadataBlob message_blob(std::string_view message, size_t padding = 0) {
  MetadataBlob blob;
  metadata_blob_set_string(blob, "message", message);
  if (padding) metadata_blob_set_binary(blob, "padding", std::vector<uint8_t>(padding, 0x5A));
  return blob;
}

TEST(ContentStore, AStateStoredInALocalStoreReadsBackAfterTheStoreIsReopened) {
  TempDir temp;
  // Enough files to spread the nodes over several blocks; the check for at least three node blocks
  // after reopening depends on this number.
  constexpr int kFiles = 1500;
  base::Address revision;
  base::Address file_blob;
  OpenStore open(temp.path());
  auto state = new_empty_state();
  {
    // The reference lives only in this inner scope because close() resets the repository it refers
    // to.
    auto& repo = *open.repository;
    NodeId dirs[4];
    for (int d = 0; d < 4; ++d) {
      const std::string name = "Dir" + std::to_string(d);
      auto id = run(create_node(state, repo, directory_record(name), name, kRootNode));
      ASSERT_TRUE(id);
      dirs[d] = *id;
    }
    // Each size is i + 1, so it is never zero and identifies its file when it is read back.
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(run(create_node(state, repo, file_record(file_name(i), i + 1), file_name(i), dirs[i % 4])));
    }
    // The revision's metadata is an object of its own: it is stored first, and the state keeps
    // only its address.
    auto revision_blob = run(store_metadata_blob(repo.objects(), message_blob("stored for real")));
    ASSERT_TRUE(revision_blob);
    set_state_metadata_address(*state, *revision_blob);
    file_blob = run(store_metadata_blob(repo.objects(), message_blob("file metadata"))).value();
    auto found = run(find_node_link(state, repo, path_of(7)));
    ASSERT_TRUE(found);
    // A node id splits into a block and a slot. The file metadata block with the same block number
    // holds the node's record at the same slot, which is why both parts are passed on.
    auto records = run(get_file_metadata_block(state, repo, node_block_of(found->node))).value();
    NodeFileMetadata record;
    record.metadata = file_blob;
    set_file_metadata_record(*state, records, node_block_of(found->node), node_slot_of(found->node), record);
    auto stored = run(store_revision_state(state, open.repository));
    ASSERT_TRUE(stored) << error_text(stored.error());
    // This address is the only link to the stored state that the second half of the test uses.
    revision = *stored;
  }
  // Closing flushes the store before letting go of it, and dropping the state as well leaves no
  // objects in memory that could answer the reads below.
  open.close();
  state.reset();

  OpenStore reopened(temp.path());
  auto& repo = *reopened.repository;
  auto loaded = run(deserialize_state(revision, repo));
  ASSERT_TRUE(loaded) << error_text(loaded.error());
  EXPECT_EQ(copy_state_header(**loaded).version, 2u);
  // Steps of 61 sample 25 files, from 0 to 1464. As 61 % 4 is 1, neighbouring samples fall in
  // different directories: 0, 61, 122 and 183 are in directories 0, 1, 2 and 3.
  for (int i = 0; i < kFiles; i += 61) {
    auto found = run(find_node_link(*loaded, repo, path_of(i)));
    ASSERT_TRUE(found) << path_of(i);
    auto node = run(read_node_in_state(*loaded, repo, found->node));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->size, uint64_t(i + 1));
    // The path comes back in the spelling the directory was created with, "Dir", not in that of
    // the query.
    EXPECT_EQ(run(node_path_in_state(*loaded, repo, found->node)).value(),
              "Dir" + std::to_string(i % 4) + "/" + file_name(i));
  }
  EXPECT_GE(node_block_count(**loaded), 3u);
  auto metadata = run(load_state_metadata(*loaded, repo));
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->message, "stored for real");

  auto seventh = run(find_node_link(*loaded, repo, path_of(7))).value();
  auto records = run(get_file_metadata_block(*loaded, repo, node_block_of(seventh.node))).value();
  EXPECT_EQ(records->read_record(node_slot_of(seventh.node)).metadata, file_blob);
  auto file_fields = run(load_metadata_blob(repo.objects(), file_blob));
  ASSERT_TRUE(file_fields);
  EXPECT_EQ(format_metadata_entries(*file_fields).message, "file metadata");
}

TEST(ContentStore, StateObjectsCarryTheirMarksAndOtherObjectsNone) {
  TempDir temp;
  OpenStore open(temp.path());
  auto& repo = *open.repository;
  auto state = new_empty_state();
  ASSERT_TRUE(run(create_node(state, repo, file_record("a.txt"), "a.txt", kRootNode)));
  const base::Address blob = run(store_metadata_blob(repo.objects(), message_blob("m"))).value();
  set_state_metadata_address(*state, blob);
  const base::Address header = run(store_revision_state(state, open.repository)).value();
  // The tree and block addresses are read after the store call, since they must name the objects
  // it has just written.
  const StateTree tree = copy_tree_header(*state).value();
  const base::Address block = run(node_block_addresses(state, repo)).value().at(0).address;

  // The mask keeps bits 0x10000 and 0x20000 and ignores other flags. The header carries both, the
  // tree, the node block list and the node block only the lower one, and the metadata blob
  // neither.
  EXPECT_EQ(open.stored_flags(header) & 0x30000, 0x30000u);
  EXPECT_EQ(open.stored_flags(copy_state_header(*state).tree) & 0x30000, 0x10000u);
  EXPECT_EQ(open.stored_flags(tree.node_block_list) & 0x30000, 0x10000u);
  EXPECT_EQ(open.stored_flags(block) & 0x30000, 0x10000u);
  EXPECT_EQ(open.stored_flags(blob) & 0x30000, 0u);
  EXPECT_TRUE(run(repo.objects().contains(block)));
}

// Byte i is i * 7 + seed modulo 256, so seed 9 starts 9, 16, 23. Different seeds give different
// contents and therefore different addresses.
SharedBytes patterned_bytes(uint8_t seed) {
  ByteBuffer bytes;
  for (size_t i = 0; i < 6000; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + seed));
  return std::make_shared<const ByteBuffer>(std::move(bytes));
}

// The state's objects over `store`, with `server` as the remote source and the write options' remote
// switch set to `remote`.
ContentObjectStore objects_over(const std::shared_ptr<storage::LocalImmutableStore>& store,
                                std::shared_ptr<storage::testing::MemoryRemote> server, uint8_t remote) {
  ContentStoreAccess access;
  access.store = store;
  access.partition = repository_id();
  access.remote = std::move(server);
  access.write_options.remote = remote;
  return ContentObjectStore(std::move(access));
}

// The remote source of a state's objects serves its reads; its writes reach the server only when
// their options send them there, so that writing an object the local store holds costs no put.
TEST(ContentStore, WritesReachTheServerOnlyWhenTheirOptionsSendThem) {
  struct Case {
    const char* name;
    uint8_t remote;
    int puts;
  };
  const Case cases[] = {{"local writes", 0, 0}, {"writes to the server", 1, 1}};
  for (const Case& c : cases) {
    TempDir temp;
    OpenStore open(temp.path());
    auto server = std::make_shared<storage::testing::MemoryRemote>();
    ContentObjectStore objects = objects_over(open.store, server, c.remote);
    const SharedBytes content = patterned_bytes(c.remote);
    auto first = run(objects.write(content, StateWriteMarks{true, false}));
    // The repeated write must return the same address and add no put: with remote writes on, the
    // count after both calls is still 1.
    auto again = run(objects.write(content, StateWriteMarks{true, false}));
    ASSERT_TRUE(first && again) << c.name;
    EXPECT_EQ(*first, *again) << c.name;
    EXPECT_EQ(server->puts.load(), c.puts) << c.name;
    EXPECT_EQ(server->fragment(base::address_with_zero_id(*first)).has_value(), c.puts != 0) << c.name;
    EXPECT_TRUE(run(objects.contains(*first))) << c.name;
  }
}

TEST(ContentStore, ObjectsOnlyTheServerHoldsAreReadThroughTheSourceOfLocalWrites) {
  TempDir uploading_dir;
  TempDir reading_dir;
  // The two stores share nothing but the server, so the reading store can get the object from
  // there alone.
  OpenStore uploading(uploading_dir.path());
  OpenStore reading(reading_dir.path());
  auto server = std::make_shared<storage::testing::MemoryRemote>();
  const SharedBytes content = patterned_bytes(9);
  ContentObjectStore uploader = objects_over(uploading.store, server, 1);
  const base::Address address = run(uploader.write(content, StateWriteMarks{true, false})).value();

  ContentObjectStore reader = objects_over(reading.store, server, 0);
  // contains answers for the local store only, so it is false although the server has the object.
  // It is asked before the read, while nothing has been fetched yet.
  EXPECT_FALSE(run(reader.contains(address)));
  auto read = run(reader.read(base::address_with_zero_id(address)));
  ASSERT_TRUE(read) << error_text(read.error());
  EXPECT_EQ(**read, *content);
  EXPECT_GE(server->gets.load(), 1);
}

TEST(ContentStore, ObjectsAboveOneFragmentAreListsThatExpandAndReassemble) {
  TempDir temp;
  OpenStore open(temp.path());
  auto& repo = *open.repository;
  // The 200 bytes below the limit leave room for the message entry and the keys, so the blob stays
  // within the permitted size while still spanning several fragments.
  MetadataBlob large = message_blob("large", kMetadataBlobLimit - 200);
  const base::Address address = run(store_metadata_blob(repo.objects(), large)).value();

  auto listed = run(repo.objects().fragment_list_children(base::address_with_zero_id(address)));
  ASSERT_TRUE(listed.has_value());
  const auto& children = *listed;
  EXPECT_GE(children.size(), 4u);
  // The children are stored as objects in their own right, each found under its own address.
  for (const auto& child : children) EXPECT_TRUE(run(repo.objects().contains(child.address)));

  auto loaded = run(load_metadata_blob(repo.objects(), address));
  ASSERT_TRUE(loaded) << error_text(loaded.error());
  EXPECT_EQ(*loaded, large);

  // A limit below the object's size is an error; the caller does not get the first 1000 bytes.
  auto limited = run(repo.objects().read_at_most(base::address_with_zero_id(address), 1000));
  ASSERT_FALSE(limited);
  EXPECT_TRUE(limited.error().inner.is<error_set::Oversized>());
}

TEST(ContentStore, MissingObjects) {
  TempDir temp;
  OpenStore open(temp.path());
  auto& repo = *open.repository;
  base::Address missing;
  // One byte must be set, because the zero address is not a missing object: reading it succeeds
  // with empty content, as checked further down.
  missing.bytes[0] = 0x99;
  // Opening a state reports NotFound, while reading the same address as a plain object reports
  // AddressNotFound.
  auto opened = run(deserialize_state(missing, repo));
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().inner.is<error_set::NotFound>());
  EXPECT_FALSE(run(repo.objects().contains(missing)));
  auto listed = run(repo.objects().fragment_list_children(base::address_with_zero_id(missing)));
  ASSERT_TRUE(listed.has_value()) << "an object the store does not hold stands for itself";
  EXPECT_TRUE(listed->empty());
  auto read = run(repo.objects().read(base::address_with_zero_id(missing)));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().inner.is<error_set::AddressNotFound>());
  auto zero = run(repo.objects().read(base::AddressWithId{}));
  ASSERT_TRUE(zero);
  EXPECT_TRUE((*zero)->empty());
  // Linked repositories are looked up in a map that is empty here, so even the repository's own id
  // is not found.
  auto linked = run(repo.connect_linked(repository_id()));
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().inner.is<error_set::RepositoryNotFound>());
}

}  // namespace
}  // namespace vesk::revision::testing
