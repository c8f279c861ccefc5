// The file metadata operations through the exports: set edits the working state's file metadata and
// stores it as the staged state, get and list read it back (or a committed revision's), clear
// removes a path's metadata.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/revision/revision_fixture.h"
#include "revision/anchor/anchors.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {
namespace {

// Tells the host where the text lies in an event's data. Both listed events begin with their text,
// hence offset 0: the key for an entry and the path for a clear. Other event types have no text to
// collect, which nullopt says.
std::optional<size_t> file_metadata_text_offset(uint32_t type) {
  if (type == VESK_EVENT_METADATA_ENTRY || type == VESK_EVENT_FILE_METADATA_CLEAR) return 0;
  return std::nullopt;
}

using FileMetadataHost = EventHost<&file_metadata_text_offset>;

// The views borrow from `texts`, so the caller must keep that vector alive and unchanged while
// they are in use.
std::vector<VeskStringView> views_of(const std::vector<std::string>& texts) {
  std::vector<VeskStringView> out;
  for (const auto& text : texts) out.push_back(view(text));
  return out;
}

// Every test starts from one committed revision holding two files without metadata. The helpers
// wrap the exports, so a test can write with one call and read the result back through another.
class FileMetadataTest : public RevisionQueryTest {
 protected:
  void SetUp() override {
    // The base class prepares first, because commit() works on its repository.
    RevisionQueryTest::SetUp();
    committed = commit({{{"a.txt", 3}, {"dir/b.txt", 4}}, {}});
  }

  // Builds the full path that a caller would pass for a file of the repository.
  std::string at(const std::string& relative) const { return (root() / relative).string(); }

  // `keys`, `values` and `formats` run in parallel, and `entries` says how many of them belong to
  // each path in turn. The lengths are passed on unchecked, so that a test can hand over lists
  // that do not match.
  int32_t set(FileMetadataHost& host, const std::vector<std::string>& paths, const std::vector<std::string>& keys,
              const std::vector<std::string>& values, const std::vector<uint32_t>& formats,
              const std::vector<uint32_t>& entries) {
    // These vectors back the pointers in `args` and must live until the export returns.
    const auto path_views = views_of(paths), key_views = views_of(keys), value_views = views_of(values);
    VeskFileMetadataSetArgs args{{path_views.data(), path_views.size()},
                                 {key_views.data(), key_views.size()},
                                 {value_views.data(), value_views.size()},
                                 {formats.data(), formats.size()},
                                 {entries.data(), entries.size()}};
    const VeskCommonArgs c = common();
    return vesk_file_metadata_set(&c, &args, &host, &FileMetadataHost::callback);
  }
  // Sets string values on one path and expects success.
  void set_texts(const std::string& path, const std::vector<std::string>& keys, const std::vector<std::string>& values) {
    FileMetadataHost host;
    // Every key gets the string format, and the single entry count assigns all of them to the one
    // path.
    const std::vector<uint32_t> formats(keys.size(), VESK_METADATA_FORMAT_STRING);
    ASSERT_EQ(set(host, {path}, keys, values, formats, {uint32_t(keys.size())}), 0) << host.result_text();
  }
  // The keys `list` reports for `path`, in order.
  std::vector<std::string> listed(const std::string& path, const std::string& revision = "") {
    FileMetadataHost host;
    VeskFileMetadataListArgs args{view(path), view(revision)};
    const VeskCommonArgs c = common();
    // An EXPECT, as ASSERT cannot be used in a function that returns a value. After a failure the
    // test goes on with whatever keys arrived.
    EXPECT_EQ(vesk_file_metadata_list(&c, &args, &host, &FileMetadataHost::callback), 0) << host.result_text();
    // The text of an entry event is its key, so values are not part of this result.
    return host.texts_of(VESK_EVENT_METADATA_ENTRY);
  }

  // Address of the revision made in SetUp. Tests use it to read the committed metadata and to
  // check the parent of the staged state.
  base::Address committed;
};

TEST_F(FileMetadataTest, OnePathReportsItsEntriesAndTheStagedStateHoldsThem) {
  FileMetadataHost host;
  // The leading plus is accepted for a numeric value: `+42` is read back as the number 42.
  ASSERT_EQ(set(host, {at("a.txt")}, {"n", "s"}, {"+42", "hi"}, {VESK_METADATA_FORMAT_NUMERIC, VESK_METADATA_FORMAT_STRING},
                {2}),
            0)
      << host.result_text();
  EXPECT_EQ(host.texts_of(VESK_EVENT_METADATA_ENTRY), (std::vector<std::string>{"n", "s"}));
  const auto entries = host.data_of<VeskMetadataEntry>(VESK_EVENT_METADATA_ENTRY);
  ASSERT_EQ(entries.size(), 2u);
  // `kind` tells which member of `value` is filled, so it is checked before the number is read.
  EXPECT_EQ(entries[0].kind, VESK_METADATA_VALUE_NUMBER);
  EXPECT_EQ(entries[0].value.number, 42u);
  EXPECT_EQ(entries[1].kind, VESK_METADATA_VALUE_TEXT);

  EXPECT_EQ(listed(at("a.txt")), (std::vector<std::string>{"n", "s"}));
  // The committed revision still has no metadata: the set changed the staged state alone.
  EXPECT_TRUE(listed(at("a.txt"), base::address32_to_hex_string(committed)).empty());
  FileMetadataHost get;
  const std::string path = at("a.txt"), key = "s", revision;
  VeskFileMetadataGetArgs args{view(revision), view(path), view(key)};
  const VeskCommonArgs c = common();
  ASSERT_EQ(vesk_file_metadata_get(&c, &args, &get, &FileMetadataHost::callback), 0) << get.result_text();
  EXPECT_EQ(get.texts_of(VESK_EVENT_METADATA_ENTRY), (std::vector<std::string>{"s"}));

  with_repository([&](revision::RepositoryRef repository) {
    auto staged = revision::testing::run(revision::load_staged_anchor(repository));
    // Two levels are checked: the outer value says that reading the anchor worked, the inner one
    // that an anchor is there. A failed ASSERT here leaves only the lambda.
    ASSERT_TRUE(staged.has_value() && staged->has_value());
    auto state = revision::testing::run(revision::deserialize_state(**staged, *revision::repository_states(repository)));
    ASSERT_TRUE(state.has_value());
    // The staged state builds on the committed revision as its parent, while its own revision
    // number is 0.
    EXPECT_EQ(revision::state_parent(**state), committed);
    EXPECT_EQ(revision::state_revision_number(**state), 0u);
  });
}

TEST_F(FileMetadataTest, EntriesAreCutPerPathAndMergeIntoWhatIsStaged) {
  FileMetadataHost host;
  // The counts {2, 1} cut the three entries: `k1` and `k2` go to `a.txt`, and `k3` goes to
  // `dir/b.txt`.
  ASSERT_EQ(set(host, {at("a.txt"), at("dir/b.txt")}, {"k1", "k2", "k3"}, {"1", "2", "3"},
                {VESK_METADATA_FORMAT_NUMERIC, VESK_METADATA_FORMAT_NUMERIC, VESK_METADATA_FORMAT_STRING}, {2, 1}),
            0)
      << host.result_text();
  // With two paths in the call no entry events are sent, unlike the call with a single path, so
  // the outcome has to be read back with list.
  EXPECT_TRUE(host.texts_of(VESK_EVENT_METADATA_ENTRY).empty());
  EXPECT_EQ(listed(at("a.txt")), (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(listed(at("dir/b.txt")), (std::vector<std::string>{"k3"}));
  // A value of another length moves the key to the end; the other keys stay.
  set_texts(at("a.txt"), {"k1"}, {"x"});
  // `k1` went from a numeric 1 to the text `x` and is now listed after `k2`.
  EXPECT_EQ(listed(at("a.txt")), (std::vector<std::string>{"k2", "k1"}));
  // The same path twice in one call: both runs' entries end up in its blob.
  FileMetadataHost twice;
  // The counts {1, 1} give `p` to the first mention of the path and `q` to the second. The second
  // run must build on the first, or `p` would be lost.
  ASSERT_EQ(set(twice, {at("dir/b.txt"), at("dir/b.txt")}, {"p", "q"}, {"1", "2"},
                {VESK_METADATA_FORMAT_STRING, VESK_METADATA_FORMAT_STRING}, {1, 1}),
            0)
      << twice.result_text();
  auto keys = listed(at("dir/b.txt"));
  // Sorted because the test fixes which keys are present, not their order. `k3` is left from the
  // first call.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"k3", "p", "q"}));
}

// Covers bad values, counts that do not add up, an unknown node and an unreadable payload. All
// cases run on the same repository, so one look at the staged anchor at the end covers them
// together.
TEST_F(FileMetadataTest, RefusedSetsStoreNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> paths, keys, values;
    std::vector<uint32_t> formats, entries;
    int32_t code;
    // Only a part of the result text, so a case can leave out the prefix or the path that
    // surrounds it.
    std::string message;
  };
  const uint32_t numeric = VESK_METADATA_FORMAT_NUMERIC, text = VESK_METADATA_FORMAT_STRING,
                 binary = VESK_METADATA_FORMAT_BINARY;
  // In the case that is one format short, the count of 2 agrees with two keys and two values, and
  // the single format alone causes the refusal. The plus sign without digits shows that a sign by
  // itself is no number.
  const std::vector<Case> cases = {
      {"negative number", {at("a.txt")}, {"n"}, {"-1"}, {numeric}, {1}, 1,
       "invalid metadata value '-1': invalid numeric value"},
      {"lone plus", {at("a.txt")}, {"n"}, {"+"}, {numeric}, {1}, 1, "invalid numeric value"},
      {"no count", {at("a.txt")}, {"k"}, {"v"}, {text}, {}, 1,
       "metadata requires one entry count per path (got 1 paths, 0 entry counts)"},
      {"one format short", {at("a.txt")}, {"k", "l"}, {"v", "w"}, {text}, {2}, 1,
       "metadata requires matching keys, values, and formats (entry counts sum to 2, got 2 keys, 2 values, 1 formats)"},
      {"no such node", {at("missing.txt")}, {"k"}, {"v"}, {text}, {1}, 15, "Node not found"},
      {"missing payload file", {at("a.txt")}, {"p"}, {at("no-such-file")}, {binary}, {1}, -1, "Invalid path"},
  };
  for (const auto& c : cases) {
    FileMetadataHost host;
    EXPECT_EQ(set(host, c.paths, c.keys, c.values, c.formats, c.entries), c.code) << c.name << ": " << host.result_text();
    // Searching for a part suffices here; npos would mean that the expected message is missing.
    EXPECT_NE(host.result_text().find(c.message), std::string::npos) << c.name << ": " << host.result_text();
  }
  with_repository([&](revision::RepositoryRef repository) {
    auto staged = revision::testing::run(revision::load_staged_anchor(repository));
    ASSERT_TRUE(staged.has_value());
    // Reading the anchor succeeds but finds none, so not even the cases that failed late, at the
    // node or the payload file, left a staged state behind.
    EXPECT_FALSE(staged->has_value());
  });
}

TEST_F(FileMetadataTest, ABinaryValueStoresTheFileContentAndHoldsItsAddress) {
  {
    // The inner block closes the stream, and so writes out its buffer, before the export reads the
    // file.
    std::ofstream payload(at("payload.bin"), std::ios::binary);
    payload << "payload bytes";
  }
  FileMetadataHost host;
  // For the binary format the value is the path of a file, not the bytes to store.
  ASSERT_EQ(set(host, {at("a.txt")}, {"p"}, {at("payload.bin")}, {VESK_METADATA_FORMAT_BINARY}, {1}), 0)
      << host.result_text();
  const auto entries = host.data_of<VeskMetadataEntry>(VESK_EVENT_METADATA_ENTRY);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, VESK_METADATA_VALUE_ADDRESS_WITH_ID);
  const auto& bytes = entries[0].value.address_with_id.address.bytes;
  // The address is not compared with a fixed value; one byte other than zero is enough to show
  // that it was filled in.
  EXPECT_TRUE(std::any_of(std::begin(bytes), std::end(bytes), [](uint8_t byte) { return byte != 0; }));
}

TEST_F(FileMetadataTest, ClearRemovesEveryKeyAndReportsThePathAsGiven) {
  set_texts(at("a.txt"), {"k", "l"}, {"v", "w"});
  FileMetadataHost host;
  const std::string path = at("a.txt");
  VeskFileMetadataClearArgs args{view(path)};
  const VeskCommonArgs c = common();
  // The event repeats the full path the caller passed, not the form relative to the repository.
  ASSERT_EQ(vesk_file_metadata_clear(&c, &args, &host, &FileMetadataHost::callback), 0) << host.result_text();
  EXPECT_EQ(host.texts_of(VESK_EVENT_FILE_METADATA_CLEAR), (std::vector<std::string>{path}));
  EXPECT_TRUE(listed(path).empty());

  FileMetadataHost missing;
  const std::string unknown = at("missing.txt");
  VeskFileMetadataClearArgs missing_args{view(unknown)};
  // Clearing an unknown path is an error, not a silent success, and no clear event is sent for it.
  EXPECT_NE(vesk_file_metadata_clear(&c, &missing_args, &missing, &FileMetadataHost::callback), 0);
  EXPECT_TRUE(missing.texts_of(VESK_EVENT_FILE_METADATA_CLEAR).empty());
}

TEST_F(FileMetadataTest, ReadsOfUnknownPathsAndRevisionsFail) {
  const VeskCommonArgs c = common();
  FileMetadataHost unknown;
  // The full path goes in, yet the message below names the file relative to the repository.
  const std::string path = at("missing.txt"), no_revision;
  VeskFileMetadataListArgs list_args{view(path), view(no_revision)};
  EXPECT_EQ(vesk_file_metadata_list(&c, &list_args, &unknown, &FileMetadataHost::callback), 3);
  EXPECT_NE(unknown.result_text().find("file not found: missing.txt"), std::string::npos) << unknown.result_text();

  FileMetadataHost bad_revision;
  const std::string existing = at("a.txt"), revision = "no-such-revision";
  VeskFileMetadataListArgs revision_args{view(existing), view(revision)};
  // An unknown revision ends with 1 and an unknown file with 3, so a caller can tell the two
  // apart. The file exists here, which leaves the revision as the only cause.
  EXPECT_EQ(vesk_file_metadata_list(&c, &revision_args, &bad_revision, &FileMetadataHost::callback), 1);
  EXPECT_NE(bad_revision.result_text().find("invalid revision"), std::string::npos) << bad_revision.result_text();
}

}  // namespace
}  // namespace vesk::api::testing
