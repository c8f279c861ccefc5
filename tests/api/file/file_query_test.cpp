// The file query operations through their exports: diff, history, information, hash, dump and
// obliterate on a working tree whose repository holds a short line of revisions, and their
// failures with the result codes the caller sees.
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "revision/anchor/anchors.h"
#include "revision/content/immutable_write.h"
#include "revision/content/storage_bridge.h"
#include "revision/content/store_call_options.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/node/node_flags.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state.h"
#include "revision/state/state_load.h"
#include "storage/concurrency/permits.h"
#include "../revision/revision_fixture.h"

namespace vesk::api::testing {
namespace {

// Runs the file exports on a repository and a working tree that are filled separately:
// commit_texts puts contents and a state into the repository and makes it the current revision,
// while write() puts files on disk. A test that expects a file to count as unchanged must give
// both the same text. Requests can name a revision by the hex form of the address a commit
// returned, so a parent is committed before its child. A FileHost collects the events of a call,
// and the checks look at result codes, payloads and, for refusals, the absence of file events.
std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// Gives offset 0 for the diff, history, info and hash events and no offset for other types. Dump
// and obliterate events fall among the latter; their tests read numbers and addresses from the
// payload, not texts.
inline std::optional<size_t> file_text_offset(uint32_t type) {
  switch (type) {
    case VESK_EVENT_FILE_DIFF:
    case VESK_EVENT_FILE_HISTORY:
    case VESK_EVENT_FILE_INFO:
    case VESK_EVENT_FILE_HASH:
      return 0;
    default:
      return std::nullopt;
  }
}

using FileHost = EventHost<&file_text_offset>;

class FileQuery : public RevisionQueryTest {
 protected:
  // Stores a revision whose files hold the given texts, with f.txt listed as added in its delta.
  base::Address commit_texts(const std::map<std::string, std::string>& files, const base::Address& parent,
                             uint64_t number) {
    // Filled inside the lambda. The ASSERTs there leave the lambda only, so after an early failure
    // this keeps its default value and the method still returns it.
    base::Address stored;
    with_repository([&](revision::RepositoryRef repository) {
      auto states = revision::repository_states(repository);
      StateBuilder builder(states);
      for (const auto& [name, text] : files) {
        revision::Node node = file_node(name, text.size());
        // The content is written first because the node refers to it by the address this write
        // returns.
        auto content = run(revision::write_immutable_content(
            revision::store_write_options(repository), repository,
            storage::SharedBytes::copy_of(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
            base::Id16{}));
        ASSERT_TRUE(content.has_value());
        node.address = content->address;
        builder.add(node, name);
      }
      revision::MetadataBlob blob = revision::new_metadata_buffer();
      revision::metadata_blob_set_branch(blob, kBranch);
      builder.set_metadata(blob);
      // Parent and number belong to the state, so they are set before store() writes it and
      // returns its address.
      revision::set_state_parent(builder.state(), parent);
      revision::set_state_revision_number(builder.state(), number);
      stored = builder.store();
      // Moves the current revision on to the one just stored: after two commits in a row, the
      // second is current.
      ASSERT_TRUE(run(revision::store_current_anchor(repository, stored)).has_value());
      ASSERT_TRUE(run(revision::store_current_anchor_branch(repository, kBranch)).has_value());
    });
    return stored;
  }

  // Binary mode keeps a newline at one byte, which the size checks rely on: "untracked\n" is 10
  // bytes. The temporary stream closes at the end of the statement, so the text is written out
  // before the next call.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(root() / name, std::ios::binary) << text;
  }

  // With diff3 at 0 the two sides are compared directly; 1 asks for the three-way form. The views
  // borrow from the arguments, which outlive the blocking call.
  int32_t diff(FileHost& host, const std::string& source, const std::string& target, uint8_t diff3 = 0,
               const std::vector<std::string>& paths = {}) {
    auto record = common();
    std::vector<VeskStringView> views;
    for (const auto& path : paths) views.push_back(view(path));
    VeskFileDiffArgs args{};
    // An empty list goes over as a null pointer with length 0, and the diff then covers the whole
    // tree.
    args.paths = VeskStringViewArray{views.empty() ? nullptr : views.data(), views.size()};
    args.source_revision = view(source);
    args.target_revision = view(target);
    args.diff3 = diff3;
    args.context_lines = 3;
    return vesk_file_diff(&record, &args, &host, &FileHost::callback);
  }
};

TEST_F(FileQuery, DiffOfTwoRevisionsAndOfTheWorkingTree) {
  const base::Address first = commit_texts({{"f.txt", "one\n"}, {"g.txt", "same\n"}}, {}, 1);
  const base::Address second = commit_texts({{"f.txt", "two\n"}, {"g.txt", "same\n"}}, first, 2);

  FileHost between;
  ASSERT_EQ(diff(between, hex(first), hex(second)), 0) << between.result_text();
  EXPECT_EQ(between.texts_of(VESK_EVENT_FILE_DIFF), std::vector<std::string>{"f.txt"});
  auto records = between.data_of<VeskFileDiffEventData>(VESK_EVENT_FILE_DIFF);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, VESK_FILE_DIFF_MODIFIED);

  write("f.txt", "three\n");
  // Written with its committed text so that g.txt doesn't show up as a difference.
  write("g.txt", "same\n");
  FileHost working;
  ASSERT_EQ(diff(working, "", ""), 0) << working.result_text();
  EXPECT_EQ(working.texts_of(VESK_EVENT_FILE_DIFF), std::vector<std::string>{"f.txt"});
}

TEST_F(FileQuery, DiffFailuresSendNoFileEvent) {
  const base::Address first = commit_texts({{"f.txt", "one\n"}}, {}, 1);
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> paths;
    uint8_t diff3;
    int32_t code;
  } cases[] = {
      {"a path outside the working tree", hex(first), {"/somewhere/else"}, 0, 31},
      {"an unknown source revision", "@42", {}, 0, 33},
  };
  // Only revision 1 exists, so @42 resolves to nothing and gives 33, while the path outside the
  // tree gives 31. Both fail before a file event is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileHost host;
    EXPECT_EQ(diff(host, c.source, c.diff3 ? hex(first) : "", c.diff3, c.paths), c.code) << host.result_text();
    EXPECT_TRUE(host.data_of<VeskFileDiffEventData>(VESK_EVENT_FILE_DIFF).empty());
  }
}

TEST_F(FileQuery, TheThreeWayFormShowsWhatTheMergeOfTheTargetBrings) {
  const base::Address first = commit_texts({{"f.txt", "one\n"}, {"g.txt", "same\n"}}, {}, 1);
  const base::Address second = commit_texts({{"f.txt", "two\n"}, {"g.txt", "same\n"}}, first, 2);
  FileHost host;
  // The first revision is the parent of the second, so it is also their common ancestor, and
  // merging the second brings just its change to f.txt.
  ASSERT_EQ(diff(host, hex(first), hex(second), 1), 0) << host.result_text();
  EXPECT_EQ(host.texts_of(VESK_EVENT_FILE_DIFF), std::vector<std::string>{"f.txt"});

  FileHost same;
  ASSERT_EQ(diff(same, hex(first), hex(first), 1), 0) << same.result_text();
  EXPECT_TRUE(same.data_of<VeskFileDiffEventData>(VESK_EVENT_FILE_DIFF).empty());
}

TEST_F(FileQuery, HistoryOfAFileAddedInItsRevision) {
  const base::Address first = commit({{{"a", 1}}, {}, 0}, {}, 1, {{"a", 1, 0}});
  const std::string path = (root() / "a").string();
  const std::string revision = hex(first);
  auto record = common();
  FileHost host;
  VeskFileHistoryArgs args{view(path), view(revision), {}, 0, 0};
  ASSERT_EQ(vesk_file_history(&record, &args, &host, &FileHost::callback), 0) << host.result_text();
  auto entries = host.data_of<VeskFileHistoryEventData>(VESK_EVENT_FILE_HISTORY);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, 1u);
  EXPECT_EQ(entries[0].number, 1u);
  EXPECT_EQ(host.texts_of(VESK_EVENT_FILE_HISTORY), std::vector<std::string>{"a"});

  const std::string branch = "main";
  // A revision and a branch exclude each other here: giving both is refused with -1 and sends no
  // history entry.
  VeskFileHistoryArgs both{view(path), view(revision), view(branch), 0, 0};
  FileHost refused;
  EXPECT_EQ(vesk_file_history(&record, &both, &refused, &FileHost::callback), -1);
  EXPECT_NE(refused.result_text().find("Invalid options"), std::string::npos) << refused.result_text();
  EXPECT_TRUE(refused.data_of<VeskFileHistoryEventData>(VESK_EVENT_FILE_HISTORY).empty());
}

TEST_F(FileQuery, InfoComparesTrackedFilesAndReportsUntrackedOnes) {
  commit_texts({{"same.txt", "kept\n"}, {"edited.txt", "abc\n"}}, {}, 1);
  write("same.txt", "kept\n");
  // The edited text is as long as the committed one, 4 bytes, so a size check alone wouldn't
  // notice the change.
  write("edited.txt", "xyz\n");
  write("loose.txt", "untracked\n");
  std::vector<std::string> paths = {(root() / "same.txt").string(), (root() / "edited.txt").string(),
                                    (root() / "loose.txt").string()};
  std::vector<VeskStringView> views;
  for (const auto& path : paths) views.push_back(view(path));
  auto record = common();
  VeskFileInfoArgs args{};
  args.paths = VeskStringViewArray{views.data(), views.size()};
  FileHost host;
  ASSERT_EQ(vesk_file_info(&record, &args, &host, &FileHost::callback), 0) << host.result_text();
  const auto texts = host.texts_of(VESK_EVENT_FILE_INFO);
  const auto infos = host.data_of<VeskFileInfoEventData>(VESK_EVENT_FILE_INFO);
  ASSERT_EQ(infos.size(), 3u);
  std::map<std::string, VeskFileInfoEventData> by_path;
  // Texts and payloads are paired by index, then looked up by path, so the test doesn't depend on
  // the order in which the files are reported.
  for (size_t i = 0; i < infos.size(); ++i) by_path[texts[i]] = infos[i];
  // Each lookup is guarded by count(), since operator[] would insert a zeroed record for an absent
  // path, and its modified value of 0 would pass the next check.
  ASSERT_EQ(by_path.count("same.txt"), 1u);
  EXPECT_EQ(by_path["same.txt"].modified, 0);
  EXPECT_EQ(std::memcmp(by_path["same.txt"].local_address.bytes, by_path["same.txt"].address.bytes, 32), 0);
  ASSERT_EQ(by_path.count("edited.txt"), 1u);
  EXPECT_EQ(by_path["edited.txt"].modified, 1);
  ASSERT_EQ(by_path.count("loose.txt"), 1u);
  EXPECT_EQ(by_path["loose.txt"].untracked, 1);
  EXPECT_EQ(by_path["loose.txt"].local_size, 10u);
}

TEST_F(FileQuery, HashReportsEachFileUntilTheFirstFailure) {
  commit_texts({}, {}, 1);
  write("small.txt", "hash me");
  write("empty.txt", "");
  // missing.txt stands third: the two files before it are reported, and small.txt, given again
  // after it, is not, which leaves two hash events beside the failure.
  std::vector<std::string> paths = {(root() / "small.txt").string(), (root() / "empty.txt").string(),
                                    (root() / "missing.txt").string(), (root() / "small.txt").string()};
  std::vector<VeskStringView> views;
  for (const auto& path : paths) views.push_back(view(path));
  auto record = common();
  VeskFileHashArgs args{VeskStringViewArray{views.data(), views.size()}};
  FileHost host;
  EXPECT_EQ(vesk_file_hash(&record, &args, &host, &FileHost::callback), 1);
  EXPECT_NE(host.result_text().find("path does not exist or is not accessible"), std::string::npos);
  const auto hashes = host.data_of<VeskFileHashEventData>(VESK_EVENT_FILE_HASH);
  ASSERT_EQ(hashes.size(), 2u);
  // Content this small is addressed by the plain BLAKE3 hash of its bytes, here the 7 bytes of
  // "hash me".
  const base::Address expected = base::hash_bytes_blake3(std::span(reinterpret_cast<const uint8_t*>("hash me"), 7));
  EXPECT_EQ(std::memcmp(hashes[0].address.bytes, expected.bytes.data(), 32), 0);
  EXPECT_EQ(hashes[0].size, 7u);
  // An empty file is reported with an all-zero address instead of the hash of zero bytes.
  const VeskAddress zero{};
  EXPECT_EQ(std::memcmp(hashes[1].address.bytes, zero.bytes, 32), 0);

  std::string directory = root().string();
  VeskStringView one = view(directory);
  VeskFileHashArgs not_a_file{VeskStringViewArray{&one, 1}};
  FileHost refused;
  EXPECT_EQ(vesk_file_hash(&record, &not_a_file, &refused, &FileHost::callback), 1);
  EXPECT_NE(refused.result_text().find("path is not a file"), std::string::npos);
}

// A file that grows past one fragment between the first look and the hash is hashed as it is
// then: as content of more than one fragment, the address the same file gets when hashed again,
// not the plain hash of its bytes. The file permits are held so that the call waits between the
// two looks while the file grows.
TEST_F(FileQuery, HashTakesTheSizeAgainUnderItsFilePermit) {
  commit_texts({}, {}, 1);
  write("growing.bin", "small");
  const std::string path = (root() / "growing.bin").string();
  VeskStringView one = view(path);
  VeskFileHashArgs args{VeskStringViewArray{&one, 1}};
  auto record = common();

  base::Semaphore& files = storage::file_limit_semaphore();
  // Taking all the permits that are free makes the hash call queue at the semaphore.
  std::optional<base::SemaphorePermit> held = files.try_acquire(files.available_permits());
  ASSERT_TRUE(held.has_value());
  FileHost first;
  // The async form can return while the work is pending, so the record, the arguments, the path
  // and the host stay alive in this scope until the end event.
  vesk_file_hash_async(&record, &args, &first, &FileHost::callback);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (files.waiters() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A waiter shows that the first look at the 5 byte file is over. Growing the file earlier could
  // let that look see the new size, and the test would prove nothing.
  ASSERT_EQ(files.waiters(), 1u) << "the hash waits for its file permit";
  // 0x40000 + 4096 is 266240 bytes, enough to need more than one fragment.
  const std::string grown(0x40000 + 4096, 'g');
  write("growing.bin", grown);
  // The permits go back only after the larger file is written, so the second look finds the grown
  // content.
  held.reset();
  while (std::chrono::steady_clock::now() < deadline) {
    auto types = first.types();
    if (!types.empty() && types.back() == VESK_EVENT_END) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(first.result_text(), "<null>");
  const auto before = first.data_of<VeskFileHashEventData>(VESK_EVENT_FILE_HASH);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].size, 5u) << "the size of the first look";

  FileHost again;
  EXPECT_EQ(vesk_file_hash(&record, &args, &again, &FileHost::callback), 0);
  const auto after = again.data_of<VeskFileHashEventData>(VESK_EVENT_FILE_HASH);
  ASSERT_EQ(after.size(), 1u);
  // The second call sees the grown file from the start, so equal addresses show that the first one
  // hashed the grown content too.
  EXPECT_EQ(std::memcmp(before[0].address.bytes, after[0].address.bytes, 32), 0);
  const base::Address plain = base::hash_bytes_blake3(std::span(reinterpret_cast<const uint8_t*>(grown.data()), grown.size()));
  EXPECT_NE(std::memcmp(before[0].address.bytes, plain.bytes.data(), 32), 0);
}

TEST_F(FileQuery, DumpAndObliterateRefuseMalformedAddresses) {
  commit_texts({{"f.txt", "content\n"}}, {}, 1);
  auto record = common();
  const std::string bad = "not-an-address";
  // 64 hex digits form a valid 32 byte address, but nothing is stored under it.
  const std::string unknown(64, 'c');

  VeskFileDumpArgs dump_bad{view(bad), {}};
  FileHost refused;
  EXPECT_EQ(vesk_file_dump(&record, &dump_bad, &refused, &FileHost::callback), -1);
  EXPECT_NE(refused.result_text().find("invalid address for dump"), std::string::npos) << refused.result_text();
  // The cause is the parse failure, not the caller's text.
  EXPECT_NE(refused.result_text().find("Invalid string length"), std::string::npos) << refused.result_text();
  EXPECT_EQ(refused.result_text().find(bad), std::string::npos) << refused.result_text();
  EXPECT_TRUE(refused.data_of<VeskFileDumpEventData>(VESK_EVENT_FILE_DUMP).empty());

  VeskFileDumpArgs dump_unknown{view(unknown), {}};
  FileHost dumped;
  EXPECT_EQ(vesk_file_dump(&record, &dump_unknown, &dumped, &FileHost::callback), 0) << dumped.result_text();
  auto entries = dumped.data_of<VeskFileDumpEventData>(VESK_EVENT_FILE_DUMP);
  // An address that isn't stored is no failure for dump: it answers with code 0 and one entry
  // whose query_match is 0.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].query_match, 0);

  const std::string path = (root() / "f.txt").string();
  VeskFileDumpArgs dump_path{{}, view(path)};
  FileHost by_path;
  EXPECT_EQ(vesk_file_dump(&record, &dump_path, &by_path, &FileHost::callback), 0) << by_path.result_text();
  auto path_entries = by_path.data_of<VeskFileDumpEventData>(VESK_EVENT_FILE_DUMP);
  ASSERT_EQ(path_entries.size(), 1u);
  EXPECT_EQ(path_entries[0].size_content, 8u);

  VeskFileObliterateArgs obliterate_bad{view(bad), {}};
  FileHost obliterate_refused;
  // Unlike dump, obliterate answers a malformed address with 32 and repeats the given text in its
  // message.
  EXPECT_EQ(vesk_file_obliterate(&record, &obliterate_bad, &obliterate_refused, &FileHost::callback), 32);
  EXPECT_NE(obliterate_refused.result_text().find("invalid address: not-an-address"), std::string::npos)
      << obliterate_refused.result_text();
  EXPECT_TRUE(obliterate_refused.data_of<VeskFileObliterateEventData>(VESK_EVENT_FILE_OBLITERATE).empty());
}

// Obliterating by path removes the content of the file the staged state holds from the local store,
// deletes the working file and stages its deletion; a path the state does not hold as a file is
// refused and changes nothing.
TEST_F(FileQuery, ObliterateByPathRemovesTheContentTheFileAndStagesItsDeletion) {
  commit_texts({{"f.txt", "private text\n"}, {"g.txt", "kept\n"}}, {}, 1);
  write("f.txt", "private text\n");
  write("g.txt", "kept\n");
  auto record = common();

  struct Refusal {
    const char* name;
    std::string path;
    int32_t code;
  };
  const Refusal refusals[] = {{"a path the state does not hold", (root() / "nope.txt").string(), 3},
                              {"a path outside the working tree", "/somewhere/else", 31}};
  // The refusals run first, while f.txt is intact, so the check after the loop can show that they
  // did not delete it.
  for (const Refusal& r : refusals) {
    VeskFileObliterateArgs args{{}, view(r.path)};
    FileHost refused;
    EXPECT_EQ(vesk_file_obliterate(&record, &args, &refused, &FileHost::callback), r.code)
        << r.name << ": " << refused.result_text();
    EXPECT_TRUE(refused.data_of<VeskFileObliterateEventData>(VESK_EVENT_FILE_OBLITERATE).empty()) << r.name;
  }
  ASSERT_TRUE(std::filesystem::exists(root() / "f.txt"));

  const std::string path = (root() / "f.txt").string();
  VeskFileObliterateArgs args{{}, view(path)};
  FileHost removed;
  ASSERT_EQ(vesk_file_obliterate(&record, &args, &removed, &FileHost::callback), 0) << removed.result_text();
  auto events = removed.data_of<VeskFileObliterateEventData>(VESK_EVENT_FILE_OBLITERATE);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GE(events[0].payloads_removed, 1u);
  EXPECT_FALSE(std::filesystem::exists(root() / "f.txt"));
  EXPECT_TRUE(std::filesystem::exists(root() / "g.txt"));

  base::AddressWithId obliterated;
  // The event carries the address and id as raw bytes; they are copied into the storage type so
  // the store can be asked for that very entry.
  std::memcpy(obliterated.address.bytes.data(), events[0].address.address.bytes, obliterated.address.bytes.size());
  std::memcpy(obliterated.id.bytes.data(), events[0].address.id.bytes, obliterated.id.bytes.size());
  with_repository([&](revision::RepositoryRef repository) {
    auto answer = run(repository->immutable_store()->query(revision::to_partition(kRepository), obliterated,
                                                           storage::QueryMatch::MatchFull));
    ASSERT_TRUE(answer);
    // The store still answers for an obliterated entry, so the removal can't be tested by a failed
    // query; the tombstone flag in the header marks it.
    EXPECT_NE(answer->header.flags & storage::kEntryTombstone, 0u) << "the content is gone";
    auto staged = run(revision::load_staged_anchor(repository));
    // The outer value tells whether loading worked, the inner one whether a staged anchor exists;
    // both are needed before the double dereference.
    ASSERT_TRUE(staged && *staged);
    auto states = revision::repository_states(repository);
    auto state = run(revision::deserialize_state(**staged, *states));
    ASSERT_TRUE(state);
    for (const auto& [name, flags] : {std::pair{"f.txt", revision::node_flags::StagedDelete}, std::pair{"g.txt", revision::NodeFlags{0}}}) {
      auto found = run(revision::find_node_link(*state, *states, name));
      ASSERT_TRUE(found) << name;
      auto node = run(revision::read_node_in_state(*state, *states, found->node));
      ASSERT_TRUE(node) << name;
      // f.txt stays in the staged state as a node marked for deletion rather than vanishing.
      // Masking with StagedBits leaves other flags out of the comparison, so g.txt must show 0:
      // nothing is staged for it.
      EXPECT_EQ(node->flags & revision::node_flags::StagedBits, flags) << name;
    }
  });
}

}  // namespace
}  // namespace vesk::api::testing
