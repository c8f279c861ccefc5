// The revision query operations through their exports: history, find, info and diff on a working
// tree whose repository holds a short line of revisions, and their failures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "revision_fixture.h"
#include "vesk/events.h"

namespace vesk::api::testing {
namespace {

// The tests run the query exports against three stored revisions and compare the events and result
// text with what was put in. RevisionQuery stores the line in SetUp, parent before child, and its
// small wrappers build the argument records, so a test names a revision by the hex text of its
// address or by an empty text for the current one. NoRepository leaves the line out, for the
// failures that come before there is any revision to read. Sizes, texts and delta records are
// chosen so that a value read from the wrong revision shows.
std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// Three revisions: a, d/x; then a changed and b added; then d/x deleted.
class RevisionQuery : public RevisionQueryTest {
 protected:
  // The base SetUp must run first, as it writes the repository's id files that the commits open.
  // The order of the commits matters too: a delta record for a file missing from the new content
  // takes its node from the commit just before.
  void SetUp() override {
    RevisionQueryTest::SetUp();
    // Default parent, number 1 and no delta block. The timestamps 100, 200 and 300 are small, so
    // that a date of 1000 lies after all three.
    first = commit({{{"a", 1}, {"d/x", 3}}, {{"ci", "ok"}, {"message", "first"}}, 100});
    // The records read {file, action, change bits}: "a" modified with bit 1 set, "b" added with no
    // bits. The value "OK" differs from the first revision's "ok" in case alone, which the find
    // test relies on.
    second = commit({{{"a", 2}, {"b", 5}, {"d/x", 3}}, {{"ci", "OK"}}, 200}, first, 2,
                    {{"a", 0, 1}, {"b", 1, 0}});
    // "d/x" is no longer in the content, so its record carries the node it had in the second
    // revision. "b" has the same size as before; its record, with the unknown action 9 and bits 3,
    // is there to see how info reads such values. This revision has no "ci" entry.
    third = commit({{{"a", 2}, {"b", 5}}, {{"message", "third"}}, 300}, second, 3, {{"d/x", 2, 0}, {"b", 9, 3}});
  }

  int32_t history(QueryHost& host, VeskRevisionHistoryArgs args) {
    auto record = common();
    return vesk_revision_history(&record, &args, &host, &QueryHost::callback);
  }
  // A number of 0 and an empty key both mean that the criterion is not given.
  int32_t find(QueryHost& host, const std::string& key, const std::string& value, uint64_t number = 0) {
    auto record = common();
    VeskRevisionFindArgs args{view(key), view(value), number};
    return vesk_revision_find(&record, &args, &host, &QueryHost::callback);
  }
  // An empty revision asks for the current one. The flags are passed as raw bytes, so that a test
  // can send values other than 0 and 1.
  int32_t info(QueryHost& host, const std::string& revision, uint8_t delta, uint8_t metadata) {
    auto record = common();
    VeskRevisionInfoArgs args{view(revision), delta, metadata, {}};
    return vesk_revision_info(&record, &args, &host, &QueryHost::callback);
  }
  // An empty target means the current revision, and no paths means the whole tree. Paths are given
  // as absolute ones.
  int32_t diff(QueryHost& host, const std::string& source, const std::string& target,
               const std::vector<std::string>& paths = {}) {
    auto record = common();
    std::vector<VeskStringView> views;
    for (const auto& path : paths) views.push_back(view(path));
    VeskRevisionDiffArgs args{view(source), view(target), VeskStringViewArray{views.data(), views.size()}};
    return vesk_revision_diff(&record, &args, &host, &QueryHost::callback);
  }

  // Set by SetUp. Each commit moves the anchor and the branch head, so third is the current
  // revision in the tests.
  base::Address first;
  base::Address second;
  base::Address third;
};

TEST_F(RevisionQuery, HistoryListsTheRevisionsNewestFirstEachWithItsMetadata) {
  QueryHost host;
  ASSERT_EQ(history(host, VeskRevisionHistoryArgs{}), 0) << host.result_text();
  auto entries = host.data_of<VeskRevisionHistoryEntryEventData>(VESK_EVENT_REVISION_HISTORY_ENTRY);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(address_of(entries[0].revision), third);
  EXPECT_EQ(entries[0].revision_number, 3u);
  EXPECT_EQ(address_of(entries[0].parent), second);
  EXPECT_EQ(address_of(entries[2].revision), first);
  auto begin = host.data_of<VeskRevisionHistoryBranchEventData>(VESK_EVENT_REVISION_HISTORY_BEGIN);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(id_of(begin[0].branch), kBranch);
  EXPECT_EQ(id_of(begin[0].repository), kRepository);
  // branch, timestamp and message of the third revision follow its entry, before the second's.
  const std::vector<uint32_t> start = {VESK_EVENT_REVISION_HISTORY_BEGIN, VESK_EVENT_REVISION_HISTORY_ENTRY, VESK_EVENT_METADATA_ENTRY,
                                       VESK_EVENT_METADATA_ENTRY, VESK_EVENT_METADATA_ENTRY, VESK_EVENT_REVISION_HISTORY_ENTRY};
  auto types = host.types();
  // Guards the iterator arithmetic in the next line, which would run past the end of a shorter
  // list.
  ASSERT_GE(types.size(), start.size());
  EXPECT_EQ(std::vector<uint32_t>(types.begin(), types.begin() + start.size()), start);
  EXPECT_EQ(std::vector<uint32_t>(types.end() - 2, types.end()), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
}

TEST_F(RevisionQuery, HistoryBoundsAndRefusals) {
  // Named strings, because the views in the case table outlive the statement that makes them; a
  // temporary's text would be gone by the time of the call.
  const std::string start = hex(second);
  const std::string main_branch = "main";
  // A zero or empty field sets no bound. Starting at the second revision gives 2 entries, itself
  // and the first; a date of 1000 is later than all three and gives 0 entries, still with success.
  // The flag byte 255 is accepted, and length 2 then cuts the list to 2.
  struct Case {
    const char* name;
    VeskRevisionHistoryArgs args;
    int32_t code;
    size_t entries;
  } cases[] = {
      {"length 1", {.revision = {}, .branch = {}, .date = 0, .length = 1, .only_branch = 0, .padding0 = {}}, 0, 1},
      {"a revision", {.revision = view(start), .branch = {}, .date = 0, .length = 0, .only_branch = 0, .padding0 = {}}, 0,
       2},
      {"a date after the start",
       {.revision = {}, .branch = {}, .date = 1000, .length = 0, .only_branch = 0, .padding0 = {}}, 0, 0},
      {"a flag byte of 255",
       {.revision = {}, .branch = {}, .date = 0, .length = 2, .only_branch = 255, .padding0 = {}}, 0, 2},
      {"revision and branch",
       {.revision = view(start), .branch = view(main_branch), .date = 0, .length = 0, .only_branch = 0,
        .padding0 = {}},
       -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueryHost host;
    EXPECT_EQ(history(host, c.args), c.code) << host.result_text();
    EXPECT_EQ(host.data_of<VeskRevisionHistoryEntryEventData>(VESK_EVENT_REVISION_HISTORY_ENTRY).size(), c.entries);
    if (c.code != 0) {
      EXPECT_EQ(host.result_text(), "cannot specify both revision and branch in history options");
      // The refusal comes before the listing starts, so not even the begin event is sent.
      EXPECT_TRUE(host.data_of<VeskRevisionHistoryBranchEventData>(VESK_EVENT_REVISION_HISTORY_BEGIN).empty());
    }
  }
}

TEST_F(RevisionQuery, FindByMetadataOrNumber) {
  // `found` is empty where the search must fail. Key "ci" with an empty value gives the second
  // revision, the newest that has the key, while "ok" has to go on to the first because the second
  // holds "OK". With "message" = "third" and number 1, the metadata decides and the first revision
  // is not the answer.
  struct Case {
    const char* name;
    std::string key;
    std::string value;
    uint64_t number;
    std::optional<base::Address> found;
  } cases[] = {
      {"any value of the key", "ci", "", 0, second},
      {"an exact value", "ci", "ok", 0, first},
      {"case counts", "ci", "Ok", 0, std::nullopt},
      {"no prefix matching", "ci", "o", 0, std::nullopt},
      {"metadata wins over the number", "message", "third", 1, third},
      {"a number", "", "", 2, second},
      {"a number not on the branch", "", "", 7, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueryHost host;
    const int32_t code = find(host, c.key, c.value, c.number);
    auto found = host.data_of<VeskRevisionFindEventData>(VESK_EVENT_REVISION_FIND);
    // A search that ran sends its event even without a match, then with an empty address; the
    // failure shows in the code and the result text.
    ASSERT_EQ(found.size(), 1u);
    if (c.found) {
      EXPECT_EQ(code, 0) << host.result_text();
      EXPECT_EQ(address_of(found[0].revision), *c.found);
    } else {
      EXPECT_EQ(code, -1);
      EXPECT_EQ(host.result_text(), "no revision found");
      EXPECT_EQ(address_of(found[0].revision), base::Address{});
    }
  }
}

// Unlike a search without a match, a call without any criterion ends before the search, so there
// is no event with an empty address either.
TEST_F(RevisionQuery, FindWithNothingToFindSendsNoFindEvent) {
  QueryHost host;
  EXPECT_EQ(find(host, "", "", 0), -1);
  EXPECT_EQ(host.result_text(), "no revision specified");
  EXPECT_TRUE(host.data_of<VeskRevisionFindEventData>(VESK_EVENT_REVISION_FIND).empty());
  EXPECT_TRUE(host.logged("Nothing to find - specify metadata or revision number"));
}

TEST_F(RevisionQuery, InfoDescribesTheRevisionAndItsMetadata) {
  QueryHost host;
  ASSERT_EQ(info(host, "", 0, 0), 0) << host.result_text();
  auto described = host.data_of<VeskRevisionInfoEventData>(VESK_EVENT_REVISION_INFO);
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(id_of(described[0].repository), kRepository);
  EXPECT_EQ(address_of(described[0].revision), third);
  EXPECT_EQ(described[0].revision_number, 3u);
  EXPECT_EQ(address_of(described[0].parent), second);
  EXPECT_EQ(address_of(described[0].merge_parent), base::Address{});
  // The entries arrive although both flags are 0. There are three because the third revision has
  // no "ci", and they come in the order in which the fixture wrote them.
  EXPECT_EQ(host.texts_of(VESK_EVENT_METADATA_ENTRY), (std::vector<std::string>{"branch", "timestamp", "message"}));
  EXPECT_TRUE(host.data_of<VeskRevisionInfoNodeEventData>(VESK_EVENT_REVISION_INFO_CHANGE).empty());

  QueryHost first_host;
  ASSERT_EQ(info(first_host, hex(first), 0, 0), 0) << first_host.result_text();
  auto root = first_host.data_of<VeskRevisionInfoEventData>(VESK_EVENT_REVISION_INFO).at(0);
  EXPECT_EQ(address_of(root.parent), base::Address{}) << "a first revision has no parent";
}

// The 64 digits have the form of a full address, so the call gets as far as loading the state and
// fails there, unlike a specifier that names no revision, which gives code 33 in the diff test.
TEST_F(RevisionQuery, InfoOfARevisionWhoseStateIsNotStoredIsAnInternalError) {
  QueryHost host;
  EXPECT_EQ(info(host, std::string(64, 'e'), 1, 1), -1);
  EXPECT_NE(host.result_text().find("deserializing state"), std::string::npos) << host.result_text();
  EXPECT_TRUE(host.data_of<VeskRevisionInfoEventData>(VESK_EVENT_REVISION_INFO).empty());
}

TEST_F(RevisionQuery, InfoWithTheDeltaReportsTheChangedPaths) {
  // A delta of 2 must act like 1. The last case leaves delta at 0 and sets metadata, and the
  // changed paths are expected there as well. Paths come in the order of the delta block, hence
  // "d/x" before "b".
  struct Case {
    std::string revision;
    uint8_t delta;
    uint8_t metadata;
    std::vector<std::string> paths;
    std::vector<uint32_t> actions;
  } cases[] = {
      {hex(second), 1, 0, {"a", "b"}, {0, 1}},
      {hex(second), 2, 0, {"a", "b"}, {0, 1}},
      {"", 0, 1, {"d/x", "b"}, {2, 0}},  // a delete is read from the parent; an action of 9 reads 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    QueryHost host;
    ASSERT_EQ(info(host, c.revision, c.delta, c.metadata), 0) << host.result_text();
    EXPECT_EQ(host.texts_of(VESK_EVENT_REVISION_INFO_CHANGE), c.paths);
    auto nodes = host.data_of<VeskRevisionInfoNodeEventData>(VESK_EVENT_REVISION_INFO_CHANGE);
    ASSERT_EQ(nodes.size(), c.actions.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(nodes[i].action, c.actions[i]);
      EXPECT_EQ(nodes[i].is_file, 1);
    }
  }
  QueryHost host;
  ASSERT_EQ(info(host, hex(second), 1, 0), 0);
  auto nodes = host.data_of<VeskRevisionInfoNodeEventData>(VESK_EVENT_REVISION_INFO_CHANGE);
  ASSERT_EQ(nodes.size(), 2u);
  // The second revision's size of "a"; in the first it is 1. Bit 1 of its record makes it
  // modified, while "b", with no bits, is not, although it was added.
  EXPECT_EQ(nodes[0].size, 2u);
  EXPECT_EQ(nodes[0].modified, 1);
  EXPECT_EQ(nodes[1].modified, 0);
  QueryHost third_host;
  ASSERT_EQ(info(third_host, "", 1, 0), 0);
  auto third_nodes = third_host.data_of<VeskRevisionInfoNodeEventData>(VESK_EVENT_REVISION_INFO_CHANGE);
  ASSERT_EQ(third_nodes.size(), 2u);
  EXPECT_EQ(third_nodes[0].size, 3u) << "the deleted file's size comes from the parent";
  // From the bits 3 in the record of "b"; the invalid action does not keep the bits from being
  // read.
  EXPECT_EQ(third_nodes[1].merged, 1);
}

TEST_F(RevisionQuery, DiffReportsTheChangesInPathOrder) {
  QueryHost host;
  ASSERT_EQ(diff(host, hex(first), ""), 0) << host.result_text();
  const auto paths = host.texts_of(VESK_EVENT_REVISION_DIFF);
  // In contrast to info, which keeps the order of the delta block.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  auto changes = host.data_of<VeskRevisionDiffChangeEventData>(VESK_EVENT_REVISION_DIFF);
  // Texts and data are two lists of the same events, joined by index below, so they must have the
  // same length.
  ASSERT_EQ(changes.size(), paths.size());
  std::map<std::string, VeskRevisionDiffChangeEventData> by_path;
  for (size_t i = 0; i < paths.size(); ++i) by_path[paths[i]] = changes[i];
  // Checked before the lookup, since operator[] would add an empty change for a missing path.
  ASSERT_TRUE(by_path.count("b")) << ::testing::PrintToString(paths);
  EXPECT_EQ(by_path["b"].action, 1u);
  // An added file exists on the target side alone; for the deleted "d/x" below it is the other way
  // round.
  EXPECT_EQ(by_path["b"].source_is_file, 0);
  EXPECT_EQ(by_path["b"].target_is_file, 1);
  ASSERT_TRUE(by_path.count("d/x")) << ::testing::PrintToString(paths);
  EXPECT_EQ(by_path["d/x"].action, 2u);
  EXPECT_EQ(by_path["d/x"].source_is_file, 1);
  EXPECT_EQ(by_path["d/x"].target_is_file, 0);
  ASSERT_TRUE(by_path.count("a"));
  // The first byte of the address follows the size given to the file, 1 in the first revision and
  // 2 in the third, so swapped sides would show.
  EXPECT_EQ(by_path["a"].source_address.bytes[0], 1);
  EXPECT_EQ(by_path["a"].target_address.bytes[0], 2);

  QueryHost same;
  ASSERT_EQ(diff(same, hex(second), hex(second)), 0) << same.result_text();
  EXPECT_TRUE(same.data_of<VeskRevisionDiffChangeEventData>(VESK_EVENT_REVISION_DIFF).empty());

  QueryHost below;
  // "a" and "b" differ between these revisions too, but lie outside the directory "d" and must be
  // left out.
  ASSERT_EQ(diff(below, hex(first), hex(third), {(root() / "d").string()}), 0) << below.result_text();
  EXPECT_EQ(below.texts_of(VESK_EVENT_REVISION_DIFF), std::vector<std::string>{"d/x"});
}

TEST_F(RevisionQuery, DiffFailuresSendNoChange) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> paths;
    int32_t code;
    std::string text;
  } cases[] = {
      {"a path outside the working tree", hex(first), {"/somewhere/else"}, 31, "invalid path: "},
      {"an unknown revision", "@42", {}, 33, "revision not found: @42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueryHost host;
    EXPECT_EQ(diff(host, c.source, "", c.paths), c.code) << host.result_text();
    // A search backwards from position 0 can match just at the start, so the expected text is a
    // prefix and the rest of the message is free.
    EXPECT_EQ(host.result_text().rfind(c.text, 0), 0u) << host.result_text();
    EXPECT_TRUE(host.data_of<VeskRevisionDiffChangeEventData>(VESK_EVENT_REVISION_DIFF).empty());
  }
}

// With the base SetUp alone, the working tree has its id files but no commit, so no anchor names a
// branch. A test can also point the call at a path that does not exist.
class NoRepository : public RevisionQueryTest {};

TEST_F(NoRepository, AWorkingCopyWithoutAnAnchorFailsEveryQueryBeforeItsEvents) {
  auto record = common();
  const std::string key = "ci";
  VeskRevisionHistoryArgs history{};
  VeskRevisionFindArgs find{view(key), {}, 0};
  VeskRevisionInfoArgs info{};
  // Each call has its own host, so that the result text and events checked belong to that call.
  QueryHost host;
  EXPECT_EQ(vesk_revision_history(&record, &history, &host, &QueryHost::callback), -1);
  EXPECT_EQ(host.result_text(), "deserializing current anchor: anchor branch is missing");
  QueryHost finding;
  EXPECT_EQ(vesk_revision_find(&record, &find, &finding, &QueryHost::callback), -1);
  EXPECT_EQ(finding.result_text(), "deserializing current anchor: anchor branch is missing");
  EXPECT_TRUE(finding.data_of<VeskRevisionFindEventData>(VESK_EVENT_REVISION_FIND).empty());
  QueryHost describing;
  EXPECT_EQ(vesk_revision_info(&record, &info, &describing, &QueryHost::callback), -1);
  EXPECT_TRUE(describing.data_of<VeskRevisionInfoEventData>(VESK_EVENT_REVISION_INFO).empty());
  for (uint32_t type : host.types()) EXPECT_TRUE(type == VESK_EVENT_RESULT || type == VESK_EVENT_END) << type;
}

TEST_F(NoRepository, EveryQueryReportsTheMissingRepository) {
  const std::string missing = (root() / "nowhere").string();
  auto record = common(&missing);
  const std::string key = "ci";
  VeskRevisionHistoryArgs history{};
  VeskRevisionFindArgs find{view(key), {}, 0};
  VeskRevisionInfoArgs info{};
  VeskRevisionDiffArgs diff{};
  // One host gathers the events of all four calls, so the loop at the end covers every one of
  // them.
  QueryHost host;
  EXPECT_EQ(vesk_revision_history(&record, &history, &host, &QueryHost::callback), 45);
  EXPECT_EQ(vesk_revision_find(&record, &find, &host, &QueryHost::callback), 45);
  EXPECT_EQ(vesk_revision_info(&record, &info, &host, &QueryHost::callback), 45);
  EXPECT_EQ(vesk_revision_diff(&record, &diff, &host, &QueryHost::callback), 45);
  for (uint32_t type : host.types()) EXPECT_TRUE(type == VESK_EVENT_RESULT || type == VESK_EVENT_END) << type;
}

TEST_F(NoRepository, InServiceModeNoQueryTouchesTheRepository) {
  vesk_test::ScopedEnv service("VESK_USE_SERVICE", "1");
  // The same missing path gives 45 in the test above. Getting 1 here shows that the calls end
  // before they try to open it.
  const std::string missing = (root() / "nowhere").string();
  auto record = common(&missing);
  VeskRevisionHistoryArgs history{};
  VeskRevisionFindArgs find{};
  VeskRevisionInfoArgs info{};
  VeskRevisionDiffArgs diff{};
  QueryHost host;
  EXPECT_EQ(vesk_revision_history(&record, &history, &host, &QueryHost::callback), 1);
  EXPECT_EQ(vesk_revision_find(&record, &find, &host, &QueryHost::callback), 1);
  EXPECT_EQ(vesk_revision_info(&record, &info, &host, &QueryHost::callback), 1);
  EXPECT_EQ(vesk_revision_diff(&record, &diff, &host, &QueryHost::callback), 1);
}

TEST_F(RevisionQuery, TheAsynchronousFormReportsThroughTheCallback) {
  QueryHost host;
  auto record = common();
  // The text, the record and the arguments stay alive until the wait below is over, since the call
  // returns before its work is known to be done.
  const std::string revision = hex(second);
  VeskRevisionInfoArgs args{view(revision), 0, 0, {}};
  vesk_revision_info_async(&record, &args, &host, &QueryHost::callback);
  // END is the last event of a call, so seeing it at the back means the events are complete. If it
  // does not come within 20 seconds, the loop just ends and the checks below decide.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto types = host.types();
    if (!types.empty() && types.back() == VESK_EVENT_END) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto described = host.data_of<VeskRevisionInfoEventData>(VESK_EVENT_REVISION_INFO);
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(address_of(described[0].revision), second);
  EXPECT_EQ(host.result_text(), "<null>") << "success carries no message";
}

}  // namespace
}  // namespace vesk::api::testing
