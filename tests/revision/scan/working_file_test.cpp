// Whether a working file still matches its node: the kind of entry against the kind of node, then
// size, modification-time record, hash and byte comparison, each consulted only when the one before
// could not decide; and the byte comparison itself, in memory and streamed.
#include <gtest/gtest.h>

#include <chrono>

#include "revision/scan/working_file.h"
#include "storage/fragment/fragment.h"
#include "storage/fragment/fragment_list.h"
#include "storage/concurrency/permits.h"
#include "scan_fixture.h"

namespace vesk::revision::testing {
namespace {

using WorkingFile = WorkingTreeTest;

Node plain_directory_node() { return Node{}; }
Node plain_link_node() {
  Node node;
  node.flags = node_flags::Link;
  return node;
}

base::Address address_of_text(const std::string& bytes) {
  return base::hash_bytes_blake3({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

TEST_F(WorkingFile, TheEntryKindAgainstTheNodeKindDecidesWithoutReadingTheFile) {
  // A context without working tree: any attempt to hash would fail.
  auto repo = repository({.with_root = false});
  tree.write("file", "content");
  std::filesystem::create_directory(tree / "dir");
  const struct stat file = stat_of(tree / "file");
  const struct stat dir = stat_of(tree / "dir");
  const Node file_node = stored_file_node("file", "content");
  struct Case {
    const char* name;
    std::optional<Node> side1;
    struct stat metadata;
    EntryOutcome expected;
  };
  const Case cases[] = {
      {"no node, file", std::nullopt, file, EntryOutcome::Added},
      {"no node, directory", std::nullopt, dir, EntryOutcome::Added},
      {"directory on directory", plain_directory_node(), dir, EntryOutcome::Unchanged},
      {"directory on link", plain_link_node(), dir, EntryOutcome::Unchanged},
      {"file on directory", plain_directory_node(), file, EntryOutcome::BecameFile},
      {"file on link", plain_link_node(), file, EntryOutcome::BecameFile},
      {"directory on file", file_node, dir, EntryOutcome::NoLongerFile},
  };
  for (const Case& c : cases) {
    auto checked = run(check_working_file(c.side1, std::nullopt, repo, c.metadata, repo_path_from_str("file")));
    ASSERT_TRUE(checked.has_value()) << c.name;
    EXPECT_EQ(checked->outcome, c.expected) << c.name;
    EXPECT_EQ(checked->address, base::Address{}) << c.name;
  }
}

TEST_F(WorkingFile, AnUntouchedFileIsHashedOnceThenAnsweredFromItsRecord) {
  auto repo = repository();
  const Node node = stored_file_node("a.txt", "hello world");
  const auto path = tree.write("a.txt", "hello world");
  set_mtime_ms(path, 5000);
  let_times_settle();
  // The other side holds the same content, so the record may be consulted.
  auto first = run(check_working_file(node, node, repo, stat_of(path), repo_path_from_str("a.txt")));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->outcome, EntryOutcome::Unchanged);
  EXPECT_EQ(first->address, node.address.address);
  EXPECT_EQ(recorded_mtime("a.txt"), 5000u);
  // The record answers: the file is not read again (removed, it would count as unchanged anyway,
  // but the hash would have made the address non-zero).
  auto second = run(check_working_file(node, node, repo, stat_of(path), repo_path_from_str("a.txt")));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->outcome, EntryOutcome::Unchanged);
  EXPECT_EQ(second->address, base::Address{});
  // Without a counterpart in the other state the record is not consulted.
  auto third = run(check_working_file(node, std::nullopt, repo, stat_of(path), repo_path_from_str("a.txt")));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->address, node.address.address);
}

TEST_F(WorkingFile, ARecordedTimeIsIgnoredWhenTheOtherSideHoldsOtherContent) {
  auto repo = repository();
  const Node node = stored_file_node("a", "aaaa");
  Node other = node;
  other.address.address.bytes[0] ^= 1;
  const auto path = tree.write("a", "bbbb");
  set_mtime_ms(path, 7000);
  record_as_is(repo, "a");
  auto with_same = run(check_working_file(node, node, repo, stat_of(path), repo_path_from_str("a")));
  ASSERT_TRUE(with_same.has_value());
  EXPECT_EQ(with_same->outcome, EntryOutcome::Unchanged);
  auto with_other = run(check_working_file(node, other, repo, stat_of(path), repo_path_from_str("a")));
  ASSERT_TRUE(with_other.has_value());
  EXPECT_EQ(with_other->outcome, EntryOutcome::Modified);
  EXPECT_EQ(with_other->address, address_of_text("bbbb"));
}

// The record vouches only while everything it holds matches: the time to the nanosecond, the change
// time, the inode and the size; a record of an older version, which holds the milliseconds alone,
// vouches by them. Anything else must be hashed, which fails here.
TEST_F(WorkingFile, SizeAndRecordDecideBeforeTheWorkingTreeIsNeeded) {
  auto repo = repository({.with_root = false});
  const Node node = stored_file_node("a", "12345");
  const FileStamp recorded = stamp_at(900, 5);
  run(record_file_mtime(repo, repo_path_from_str("a"), recorded, now_unix_millis()));
  auto with = [&](auto change) {
    FileStamp stamp = recorded;
    change(stamp);
    return stamp;
  };
  struct Case {
    const char* name;
    FileStamp stamp;
    bool fails;
    bool modified;
  };
  const Case cases[] = {
      {"size one byte longer, time matching", with([](FileStamp& s) { s.size = 6; }), false, true},
      {"size one byte shorter", with([](FileStamp& s) { s.size = 4; s.mtime_ms = 901; }), false, true},
      {"everything matching", recorded, false, false},
      {"same size, other time: must hash", with([](FileStamp& s) { s.mtime_ms = 901; }), true, false},
      {"same millisecond, other nanoseconds", with([](FileStamp& s) { s.mtime_ns_in_ms = 1; }), true, false},
      {"other change time", with([](FileStamp& s) { s.ctime_ns += 1; }), true, false},
      {"other inode", with([](FileStamp& s) { s.inode = 2; }), true, false},
  };
  for (const Case& c : cases) {
    auto checked = run(store_working_file(repo, node, repo_path_from_str("a"), c.stamp, false));
    ASSERT_EQ(!checked.has_value(), c.fails) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().inner.kind(), error_set::ErrorKind::InvalidArguments) << c.name;
      EXPECT_EQ(checked.error().inner.text(), "repository context has no working-tree path") << c.name;
      continue;
    }
    EXPECT_EQ(checked->modified, c.modified) << c.name;
    EXPECT_EQ(checked->address, base::Address{}) << c.name;
  }
  EXPECT_EQ(stored_record("a"), file_mtime_record_of(recorded));
  // An older version's record: the time alone, and it vouches for any stamp of that millisecond.
  mutable_store->put(repository_id,
                     MutableStoreKey{file_mtime_key(instance_id, repo_path_from_str("a")).bytes,
                                     storage::StorePartition::Untyped},
                     base::address32_from_u64(900).bytes);
  for (const FileStamp& stamp : {recorded, with([](FileStamp& s) { s.mtime_ns_in_ms = 1; s.inode = 2; })}) {
    auto checked = run(store_working_file(repo, node, repo_path_from_str("a"), stamp, false));
    ASSERT_TRUE(checked.has_value());
    EXPECT_FALSE(checked->modified);
  }
}

// The at-once answer is the full check's whenever it needs no hashing, and none exactly where the
// full check would hash; a context without a working tree shows that nothing is read.
TEST_F(WorkingFile, TheAtOnceCheckDecidesWhatNeedsNoHashingAndLeavesTheRest) {
  auto repo = repository({.with_root = false});
  tree.write("a", "12345");
  std::filesystem::create_directory(tree / "dir");
  const std::filesystem::path file = tree / "a";
  set_mtime_ms(file, 900);
  record_as_is(repo, "a");
  const Node node = stored_file_node("a", "12345");
  Node shorter = stored_file_node("a", "1234");
  Node other_content = node;
  other_content.address.address.bytes[0] ^= 1;
  struct Case {
    const char* name;
    std::optional<Node> side1;
    std::optional<Node> side2;
    struct stat metadata;
    std::optional<EntryOutcome> expected;  // none: the file must be hashed
  };
  const Case cases[] = {
      {"no node", std::nullopt, std::nullopt, stat_of(file), EntryOutcome::Added},
      {"directory on file", node, node, stat_of(tree / "dir"), EntryOutcome::NoLongerFile},
      {"file on directory", plain_directory_node(), std::nullopt, stat_of(file), EntryOutcome::BecameFile},
      {"other size", shorter, shorter, stat_of(file), EntryOutcome::Modified},
      {"record matching, same on side 2", node, node, stat_of(file), EntryOutcome::Unchanged},
      {"record matching, no side 2", node, std::nullopt, stat_of(file), std::nullopt},
      {"record matching, other content on side 2", node, other_content, stat_of(file), std::nullopt},
  };
  for (const Case& c : cases) {
    const RepoPath path = repo_path_from_str("a");
    auto at_once = run(check_working_file_at_once(c.side1, c.side2, repo, c.metadata, path));
    ASSERT_EQ(at_once.has_value(), c.expected.has_value()) << c.name;
    auto full = run(check_working_file(c.side1, c.side2, repo, c.metadata, path));
    ASSERT_EQ(full.has_value(), c.expected.has_value()) << c.name;  // hashing fails without a tree
    if (!c.expected) continue;
    EXPECT_EQ(at_once->outcome, *c.expected) << c.name;
    EXPECT_EQ(at_once->outcome, full->outcome) << c.name;
    EXPECT_EQ(at_once->address, base::Address{}) << c.name;
  }
  set_mtime_ms(file, 901);
  const RepoPath path = repo_path_from_str("a");
  const std::optional<Node> side = node;
  const struct stat touched = stat_of(file);
  EXPECT_FALSE(run(check_working_file_at_once(side, side, repo, touched, path)).has_value());
}

TEST_F(WorkingFile, ATimeOfZeroNeverVouchesForAFile) {
  auto repo = repository();
  const Node node = stored_file_node("a", "original");
  const auto path = tree.write("a", "changed!");
  set_mtime_ms(path, 0);
  for (bool ignore : {true, false}) {
    auto checked = run(store_working_file(repo, node, repo_path_from_str("a"), stamp_at(0, 8), ignore));
    ASSERT_TRUE(checked.has_value());
    EXPECT_TRUE(checked->modified) << "ignore " << ignore;
    EXPECT_EQ(checked->address, address_of_text("changed!"));
  }
}

TEST_F(WorkingFile, ChangedContentOfTheSameSizeIsModifiedAndNotRecorded) {
  auto repo = repository();
  const Node node = stored_file_node("a", "version 1");
  const auto path = tree.write("a", "version 2");
  auto checked = run(store_working_file(repo, node, repo_path_from_str("a"), stamp_at(100, 9), false));
  ASSERT_TRUE(checked.has_value());
  EXPECT_TRUE(checked->modified);
  EXPECT_EQ(checked->address, address_of_text("version 2"));
  EXPECT_EQ(recorded_mtime("a"), std::nullopt);
}

TEST_F(WorkingFile, AVanishedFileCountsAsUnchangedForThisScan) {
  auto repo = repository();
  const Node node = stored_file_node("gone", "abc");
  auto checked = run(store_working_file(repo, node, repo_path_from_str("gone"), stamp_at(100, 3), true));
  ASSERT_TRUE(checked.has_value());
  EXPECT_FALSE(checked->modified);
  EXPECT_EQ(checked->address, base::Address{});
}

TEST_F(WorkingFile, AReadOnlyContextDecidesAlikeButRecordsNothing) {
  auto repo = repository({.writable = false});
  const Node node = stored_file_node("a", "same");
  tree.write("a", "same");
  auto checked = run(store_working_file(repo, node, repo_path_from_str("a"), stamp_at(100, 4), false));
  ASSERT_TRUE(checked.has_value());
  EXPECT_FALSE(checked->modified);
  EXPECT_EQ(checked->address, node.address.address);
  EXPECT_EQ(recorded_mtime("a"), std::nullopt);
}

TEST_F(WorkingFile, AnEmptyFileMatchesAnEmptyNode) {
  auto repo = repository();
  Node node;
  node.flags = node_flags::File;
  tree.write("empty", "");
  auto checked = run(store_working_file(repo, node, repo_path_from_str("empty"), stamp_at(100, 0), false));
  ASSERT_TRUE(checked.has_value());
  EXPECT_FALSE(checked->modified);
  EXPECT_EQ(recorded_mtime("empty"), 100u);
}

TEST_F(WorkingFile, TheByteComparisonInMemoryNeedsEqualBytesAndLength) {
  auto repo = repository();
  const std::string text = random_text(3000, 1);
  const Node node = stored_file_node("a", text);
  struct Case {
    const char* name;
    std::string file;
    bool equal;
  };
  const Case cases[] = {
      {"same bytes", text, true},
      {"last byte differs", text.substr(0, 2999) + char(text[2999] ^ 1), false},
      {"shorter", text.substr(0, 2999), false},
      {"longer", text + "x", false},
  };
  for (const Case& c : cases) {
    const auto path = tree.write("a", c.file);
    EXPECT_EQ(run(working_file_matches_stored(node.address, path, repo, text.size())), c.equal) << c.name;
  }
  EXPECT_FALSE(run(working_file_matches_stored(base::AddressWithId{}, tree / "a", repo, 0)));
  EXPECT_FALSE(run(working_file_matches_stored(node.address, tree / "missing", repo, text.size())));
  base::AddressWithId unknown = node.address;
  unknown.address.bytes[5] ^= 1;
  tree.write("a", text);
  EXPECT_FALSE(run(working_file_matches_stored(unknown, tree / "a", repo, text.size())));
}

// A File node of `bytes` stored as a list of chunks of `chunk` bytes, as content another writer
// cut differently is stored: the same bytes under another address than the one hashing gives.
Node chunked_file_node(const storage::StoreHandle& store, const base::Id16& repository_id, const std::string& bytes,
                       size_t chunk) {
  const base::Id16 id = id_of(0x33);
  auto put = [&](const base::Address& address, storage::Fragment header, std::span<const uint8_t> payload) {
    auto stored = run(store->put(repository_id.bytes, base::AddressWithId{address, id}, header, payload, false));
    EXPECT_TRUE(stored.has_value());
  };
  const size_t count = (bytes.size() + chunk - 1) / chunk;
  std::vector<uint8_t> list(count * storage::kFragmentReferenceBytes);
  for (size_t i = 0; i < count; ++i) {
    const std::string part = bytes.substr(i * chunk, chunk);
    const std::span<const uint8_t> payload(reinterpret_cast<const uint8_t*>(part.data()), part.size());
    put(address_of_text(part), storage::Fragment{0, uint32_t(part.size()), part.size()}, payload);
    storage::write_fragment_list_entry(list, i, storage::FragmentReference{address_of_text(part), i * chunk});
  }
  const base::Address list_address = base::hash_bytes_blake3(list);
  put(list_address, storage::Fragment{storage::FRAGMENT_FLAG_FRAGMENTED, uint32_t(list.size()), bytes.size()}, list);
  Node node;
  node.flags = node_flags::File;
  node.size = bytes.size();
  node.address = base::AddressWithId{list_address, id};
  return node;
}

// A file longer than one fragment whose address differs from its node's is compared with the
// content stored under the node's address: only the same bytes of the same length make it
// unchanged (the same bytes also hash to the node's list, whose chunks they match). Content of one
// fragment or less is named by the hash of its bytes alone, so there the address decides: even the
// same bytes stored as a list under another address are not read.
TEST_F(WorkingFile, AFileUnderAnotherAddressIsComparedWithTheNodesStoredContentWhenLongerThanAFragment) {
  auto repo = repository();
  const std::string file = random_text(storage::FRAGMENT_SIZE_THRESHOLD + 3000, 2);
  const size_t last = file.size() - 1;
  const std::string small = file.substr(0, 3000);
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> stored;  // none: nothing stored under the node's address
    bool modified;
  };
  const Case cases[] = {
      {"same bytes", file, file, false},
      {"last byte differs", file, file.substr(0, last) + char(file[last] ^ 1), true},
      {"first byte differs", file, char(file[0] ^ 1) + file.substr(1), true},
      {"stored is a prefix", file, file.substr(0, last), true},
      {"stored runs longer", file, file + "x", true},
      {"nothing stored", file, std::nullopt, true},
      {"one fragment, same bytes", small, small, true},
  };
  uint64_t mtime = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node = chunked_file_node(content, repository_id, c.stored.value_or(c.file), 100000);
    if (!c.stored) node.address.address.bytes[0] ^= 1;
    node.size = c.file.size();
    const std::string path = "file" + std::to_string(++mtime);
    tree.write(path, c.file);
    auto checked = run(store_working_file(repo, node, repo_path_from_str(path), stamp_at(mtime, c.file.size()), true));
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->modified, c.modified);
    // The address hashing gives the file: for other bytes, never the node's.
    EXPECT_NE(checked->address, base::Address{});
    if (c.modified) {
      EXPECT_NE(checked->address, node.address.address);
    }
    if (c.file.size() <= storage::FRAGMENT_SIZE_THRESHOLD) {
      EXPECT_EQ(checked->address, address_of_text(c.file));
    }
    EXPECT_EQ(recorded_mtime(path), c.modified ? std::nullopt : std::optional<uint64_t>(mtime));
  }
}

// A File node whose content `bytes` is stored as one fragment under `address`: a damaged copy when
// that is not the address hashing gives those bytes.
Node node_stored_under(const storage::StoreHandle& store, const base::Id16& repository_id, base::Address address,
                       const std::string& bytes) {
  const base::AddressWithId at{address, id_of(0x33)};
  const std::span<const uint8_t> payload(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(run(store->put(repository_id.bytes, at, storage::Fragment{0, uint32_t(bytes.size()), bytes.size()},
                             payload, false))
                  .has_value());
  Node node;
  node.flags = node_flags::File;
  node.size = bytes.size();
  node.address = at;
  return node;
}

// Small files checked together decide as the check of each alone would, by their addresses and
// without reading the store, and leave to it a file gone or grown past the limit.
TEST_F(WorkingFile, FilesCheckedTogetherDecideAsAloneOrLeaveTheFileToItsOwnCheck) {
  auto repo = repository();
  const std::string text = random_text(3000, 4);
  const std::string changed = text.substr(0, 2999) + char(text[2999] ^ 1);
  base::Address elsewhere = address_of_text(text);
  elsewhere.bytes[0] ^= 1;
  struct Case {
    const char* name;
    Node node;
    std::optional<std::string> file;  // none: no file
    std::optional<EntryOutcome> outcome;  // none: left to the file's own check
  };
  const Case cases[] = {
      {"touched, same bytes", stored_file_node("a", text), text, EntryOutcome::Unchanged},
      {"same size, other bytes", stored_file_node("a", text), changed, EntryOutcome::Modified},
      {"same bytes stored under another address", node_stored_under(content, repository_id, elsewhere, text), text,
       EntryOutcome::Modified},
      {"file gone", stored_file_node("a", text), std::nullopt, std::nullopt},
      {"file grown past the limit", stored_file_node("a", text), random_text(kCheckedTogetherFileSize + 1, 5),
       std::nullopt},
      {"same bytes stored as a list", chunked_file_node(content, repository_id, text, 1000), text,
       EntryOutcome::Modified},
      {"content not stored", [&] {
         Node node = stored_file_node("a", text);
         node.address.address.bytes[0] ^= 1;
         return node;
       }(), changed, EntryOutcome::Modified},
  };
  std::vector<FileToHash> files;
  uint64_t mtime = 1000;
  for (const Case& c : cases) {
    ASSERT_TRUE(checks_together(*repo, c.node, text.size())) << c.name;
    const std::string path = "file" + std::to_string(++mtime);
    if (c.file) tree.write(path, *c.file);
    files.push_back(FileToHash{c.node, repo_path_from_str(path), stamp_at(mtime, text.size())});
  }
  const auto answers = run(check_files_together(repo, files));
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path(files[i].path.text());
    ASSERT_EQ(answers[i].has_value(), c.outcome.has_value());
    if (!c.outcome) {
      EXPECT_EQ(recorded_mtime(path), std::nullopt);
      continue;
    }
    EXPECT_EQ(answers[i]->outcome, *c.outcome);
    EXPECT_EQ(answers[i]->address, address_of_text(*c.file));
    const bool unchanged = *c.outcome == EntryOutcome::Unchanged;
    EXPECT_EQ(recorded_mtime(path), unchanged ? std::optional<uint64_t>(files[i].stamp.mtime_ms) : std::nullopt);
  }
}

// Only a small file on a node with content, in a repository with a working tree, is checked with
// others.
TEST_F(WorkingFile, OnlySmallFilesWithStoredContentAndAWorkingTreeAreCheckedTogether) {
  const Node node = stored_file_node("a", "abc");
  EXPECT_TRUE(checks_together(*repository(), node, 3));
  EXPECT_TRUE(checks_together(*repository(), node, kCheckedTogetherFileSize));
  EXPECT_FALSE(checks_together(*repository(), node, kCheckedTogetherFileSize + 1));
  EXPECT_FALSE(checks_together(*repository(), node, 0));
  EXPECT_FALSE(checks_together(*repository({.with_root = false}), node, 3));
  Node empty = node;
  empty.address = base::AddressWithId{};
  EXPECT_FALSE(checks_together(*repository(), empty, 3));
}

TEST_F(WorkingFile, TheStreamedComparisonStopsAtTheFirstDifference) {
  auto repo = repository();
  // Above the in-memory limit, stored in chunks of 64 KiB: 65 pieces, far more than the channel holds.
  const std::string text = random_text(kWholeBufferCompareSize + 1, 2);
  const Node node = stored_file_node("big", text, 65536);
  const auto path = tree.write("big", text);
  EXPECT_TRUE(run(working_file_matches_stored(node.address, path, repo, text.size())));
  EXPECT_FALSE(run(working_file_matches_stored(node.address, path, repo, text.size() + 1)));

  std::string changed = text;
  changed[0] ^= 1;
  tree.write("big", changed);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(working_file_matches_stored(node.address, path, repo, text.size())));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  tree.write("big", text + "tail");
  EXPECT_FALSE(run(working_file_matches_stored(node.address, path, repo, text.size())));
  tree.write("big", text.substr(0, text.size() - 1));
  EXPECT_FALSE(run(working_file_matches_stored(node.address, path, repo, text.size())));
  EXPECT_FALSE(run(working_file_matches_stored(node.address, tree / "missing", repo, text.size())));
}

// A streamed comparison that stops early (no file, a first byte that differs, a file that ends
// first) has ended its read of the stored content when it returns: every memory permit the read
// took is back, and no task is left reading.
TEST_F(WorkingFile, AStreamedComparisonThatStopsEarlyLeavesNoReadRunning) {
  auto repo = repository();
  const std::string text = random_text(kWholeBufferCompareSize + 1, 3);
  const Node node = stored_file_node("big", text, 65536);
  std::string changed = text;
  changed[0] ^= 1;
  struct Case {
    const char* name;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"no file", std::nullopt},
      {"first byte differs", changed},
      {"file ends first", text.substr(0, 70000)},
  };
  const auto& permits = storage::memory_permit_semaphore();
  for (const Case& c : cases) {
    std::filesystem::remove(tree / "big");
    if (c.file) tree.write("big", *c.file);
    const size_t before = permits->available_permits();
    EXPECT_FALSE(run(working_file_matches_stored(node.address, tree / "big", repo, text.size()))) << c.name;
    EXPECT_EQ(permits->available_permits(), before) << c.name << ": a read is still running";
  }
}

}  // namespace
}  // namespace vesk::revision::testing
