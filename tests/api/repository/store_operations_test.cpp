// The store operations through their exports: the content-address query of one address text, the
// dump of the staged, current or a named revision state (whole, limited in depth, or from a path),
// and the maintenance pass bounded by the repository's configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/repository/store_bodies.h"
#include "api/repository/store_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/content/state_content_access.h"
#include "revision/node/node_flags.h"
#include "revision/repository/address_query.h"
#include "revision/state/create_node.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/hashing.h"
#include "vesk/events.h"

namespace vesk::api::store_testing {
namespace {

// Drives the exported address query, dump and gc calls against a temporary repository and judges
// each one by its return code and the events and logs it sent to the host. The call helpers empty
// the host first, so every check reads the latest call alone, and a test that needs an earlier
// call's events must copy them out before the next one. Tests that expect nodes in a dump run
// prepare_states first; without it the repository holds only its id and instance files. Event
// payloads are read as raw bytes, so the offsets used here must match the records' layout.
class StoreOperations : public RepositoryTest {
 protected:
  // The record comes by value so that a test can vary its offline and local fields between calls.
  // The address is passed as a view into the caller's string, which outlives the call.
  int32_t query(const std::string& address, VeskCommonArgs record) {
    host.clear();
    VeskRepositoryStoreImmutableQueryArgs args{};
    args.address = view(address);
    return vesk_repository_store_immutable_query(&record, &args, &host, &StoreHost::callback);
  }

  // Empty texts and a zero depth stand for the defaults: no named revision, the whole tree and no
  // depth limit.
  int32_t dump(const std::string& revision, const std::string& path, uint64_t max_depth) {
    host.clear();
    VeskCommonArgs record = common();
    VeskRepositoryDumpArgs args{};
    args.revision = view(revision);
    args.path = view(path);
    args.max_depth = max_depth;
    return vesk_repository_dump(&record, &args, &host, &StoreHost::callback);
  }

  int32_t gc() {
    host.clear();
    VeskCommonArgs record = common();
    return vesk_repository_gc(&record, nullptr, &host, &StoreHost::callback);
  }

  // Sorted so that the checks do not depend on the order of the walk. In these texts a directory
  // ends with a slash, as in "src/".
  std::vector<std::string> dumped_paths() {
    std::vector<std::string> out;
    for (const auto& seen : host.of_type(VESK_EVENT_STATE_DUMP_NODE)) out.push_back(seen.texts.at(0));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Reads the 32-byte state address that starts at byte 16 of the dump's begin event. The count is
  // checked with EXPECT because an ASSERT cannot be used in a function that returns a value.
  base::Address dumped_state() {
    auto begins = host.of_type(VESK_EVENT_REPOSITORY_DUMP_BEGIN);
    EXPECT_EQ(begins.size(), 1u);
    base::Address address;
    if (!begins.empty()) std::memcpy(address.bytes.data(), begins[0].event.data.bytes + 16, 32);
    return address;
  }

  // Stores a current state (src/main.c, revision 4) and a staged one on top of it that adds
  // "notes.txt".
  void prepare_states() {
    // The handle is local, so this reference is dropped on return, before the test makes its
    // exported call.
    auto repository = open_for_writing();
    ASSERT_NE(repository, nullptr);
    auto states = revision::repository_states(repository);
    auto current_state = revision::new_empty_state();
    revision::set_state_revision_number(*current_state, 4);
    // The directory goes in first because its node id is the parent that main.c is created under.
    const revision::NodeId src = add(current_state, *states, directory("src"), "src", revision::kRootNode);
    add(current_state, *states, file("main.c", 10), "main.c", src);
    current = *base::block_on(revision::store_revision_state(current_state, states));

    // Loading the stored current state gives the staged one the same nodes and the revision number
    // 4, which is not set again; the dump of the staged state relies on both.
    auto staged_state = *base::block_on(revision::deserialize_state(current, *states));
    add(staged_state, *states, file("notes.txt", 3), "notes.txt", revision::kRootNode);
    // This link is what lets a revision text of the staged address followed by "~" lead back to
    // the current state.
    revision::set_state_parent(*staged_state, current);
    staged = *base::block_on(revision::store_revision_state(staged_state, states));

    // Current anchor, branch and branch head must agree: the "@" texts are looked up on this
    // branch and are expected to give this state. The staged anchor is what a dump without a
    // revision picks.
    ASSERT_TRUE(base::block_on(revision::store_current_anchor(repository, current)).has_value());
    ASSERT_TRUE(base::block_on(revision::store_current_anchor_branch(repository, branch)).has_value());
    ASSERT_TRUE(base::block_on(revision::store_branch_head(repository, branch, current, true)).has_value());
    ASSERT_TRUE(base::block_on(revision::store_staged_anchor(repository, staged)).has_value());
    // Comes last so that it covers the states and all four anchor and head writes.
    flush(repository);
  }

  // Sets the name hash alone; a node without the File flag is dumped as a directory.
  static revision::Node directory(std::string_view name) {
    revision::Node node;
    node.name_hash = revision::hash_name_casefolded(name);
    return node;
  }
  // The size also serves as the first address byte, so main.c (10) and notes.txt (3) get different
  // addresses. Only the low eight bits are kept: a size of 256 would give 0.
  static revision::Node file(std::string_view name, uint64_t size) {
    revision::Node node = directory(name);
    node.flags = revision::node_flags::File;
    node.size = size;
    node.address.address.bytes[0] = uint8_t(size);
    return node;
  }
  // A failed creation is recorded as a test failure and gives kNoNode, so preparation goes on and
  // the message names the node.
  static revision::NodeId add(const revision::StateRef& state, revision::StateRepository& states,
                              const revision::Node& node, std::string_view name, revision::NodeId parent) {
    auto made = base::block_on(revision::create_node(state, states, node, name, parent));
    EXPECT_TRUE(made.has_value()) << name;
    return made.value_or(revision::kNoNode);
  }

  // Both addresses are set by prepare_states and mean nothing before it has run.
  base::Address current;
  base::Address staged;
  base::Id16 branch{{0xB0, 0x0B}};
};

TEST_F(StoreOperations, AQueryReportsTheLocalFindingOfTheAddressItWasGiven) {
  // 64 hex digits make the 32 address bytes, two digits each, so every byte is 0xAA.
  const std::string digits(64, 'a');
  VeskCommonArgs record = common();
  ASSERT_EQ(query(digits, record), 0) << host.result_text();
  const auto findings = host.of_type(VESK_EVENT_STORE_IMMUTABLE_QUERY);
  ASSERT_EQ(findings.size(), 1u) << "offline: the server is not asked";
  auto data = StoreHost::data_of<VeskRepositoryStoreImmutableQueryEventData>(findings[0]);
  EXPECT_EQ(data.remote, 0);
  EXPECT_EQ(data.status, 3u) << "not held";
  EXPECT_EQ(data.address.address.bytes[0], 0xAA);
  EXPECT_TRUE(std::all_of(std::begin(data.address.id.bytes), std::end(data.address.id.bytes),
                          [](uint8_t b) { return b == 0; }))
      << "no id part gives the all-zero id";

  // Now the local flag alone has to keep the query from the server, with offline switched off.
  record.offline = 0;
  record.local = 1;
  // The part after the dash is the id: 32 digits for 16 bytes, upper case accepted, so the last
  // byte, at index 15, is 0xBB.
  ASSERT_EQ(query(digits + "-" + std::string(32, 'B'), record), 0) << host.result_text();
  ASSERT_EQ(host.of_type(VESK_EVENT_STORE_IMMUTABLE_QUERY).size(), 1u) << "local only: the server is not asked";
  data = StoreHost::data_of<VeskRepositoryStoreImmutableQueryEventData>(
      host.of_type(VESK_EVENT_STORE_IMMUTABLE_QUERY)[0]);
  EXPECT_EQ(data.address.id.bytes[15], 0xBB);
}

TEST_F(StoreOperations, AnAddressTextThatDoesNotParseFailsAsInternal) {
  // In order: an address one digit short, one digit too long, an id part one digit short, a
  // non-hex last character at the right length, and no text at all.
  const std::vector<std::string> texts = {std::string(63, 'a'), std::string(65, 'a'),
                                          std::string(64, 'a') + "-" + std::string(31, 'b'),
                                          std::string(63, 'a') + "g", ""};
  for (const auto& text : texts) {
    EXPECT_EQ(query(text, common()), -1) << text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(host.result_text().rfind("Invalid address", 0), 0u) << host.result_text();
    EXPECT_TRUE(host.of_type(VESK_EVENT_STORE_IMMUTABLE_QUERY).empty());
  }
}

TEST_F(StoreOperations, ADumpWithoutRevisionShowsTheStagedState) {
  prepare_states();
  ASSERT_EQ(dump("", "", 0), 0) << host.result_text();
  const auto types = host.types();
  // Must stop the test here when events are lacking, since the lines below index the list and step
  // back three from its end.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types[0], VESK_EVENT_REPOSITORY_DUMP_BEGIN);
  EXPECT_EQ(types[1], VESK_EVENT_REPOSITORY_DUMP_START_NODE);
  EXPECT_EQ(std::vector<uint32_t>(types.end() - 3, types.end()),
            (std::vector<uint32_t>{VESK_EVENT_REPOSITORY_DUMP_END, VESK_EVENT_RESULT, VESK_EVENT_END}));
  EXPECT_EQ(dumped_state(), staged);
  EXPECT_EQ(dumped_paths(), (std::vector<std::string>{"notes.txt", "src/", "src/main.c"}));

  auto start = host.of_type(VESK_EVENT_REPOSITORY_DUMP_START_NODE).at(0);
  // The start record holds the revision number in its first 8 bytes and the state's address in the
  // 32 bytes after them.
  uint64_t number = 0;
  std::memcpy(&number, start.event.data.bytes, sizeof number);
  EXPECT_EQ(number, 4u);
  base::Address in_state;
  std::memcpy(in_state.bytes.data(), start.event.data.bytes + 8, 32);
  EXPECT_EQ(in_state, staged);
}

TEST_F(StoreOperations, ANamedRevisionIsDumpedEvenWithAStagedState) {
  prepare_states();
  ASSERT_EQ(dump(base::address32_to_hex_string(current), "", 0), 0) << host.result_text();
  EXPECT_EQ(dumped_state(), current);
  EXPECT_EQ(dumped_paths(), (std::vector<std::string>{"src/", "src/main.c"}));

  ASSERT_EQ(dump(base::address32_to_hex_string(staged) + "~", "", 0), 0) << host.result_text();
  EXPECT_EQ(dumped_state(), current) << "one first-parent step back";
}

TEST_F(StoreOperations, RevisionTextsNameRevisionsOnTheWorkingCopysBranch) {
  prepare_states();
  const std::string hex = base::address32_to_hex_string(current);
  // The staged state carries number 4 as well, yet "@4" has to give the current state, which is
  // the branch head.
  for (const std::string& text : {hex.substr(0, 12), std::string("@HEAD"), std::string("@latest"), std::string("@4"),
                                 std::string("@+4"), base::id16_to_hex_string(branch) + "@HEAD"}) {
    ASSERT_EQ(dump(text, "", 0), 0) << text << ": " << host.result_text();
    EXPECT_EQ(dumped_state(), current) << text;
  }
  // "@5" lies past the head's number 4, and the last text has letters that are not hex digits. The
  // failure message must repeat the text exactly as given.
  for (const std::string& text : {std::string("@5"), std::string("@first"), std::string("0123456789abcdefxyz")}) {
    EXPECT_EQ(dump(text, "", 0), 33) << text << ": " << host.result_text();
    EXPECT_EQ(host.result_text(), "revision not found: " + text);
  }
}

TEST_F(StoreOperations, TheDepthLimitAndThePathChooseWhatIsWritten) {
  prepare_states();
  // Depth 1 keeps the root's direct children; src/main.c sits on the second level and drops out.
  ASSERT_EQ(dump("", "", 1), 0) << host.result_text();
  EXPECT_EQ(dumped_paths(), (std::vector<std::string>{"notes.txt", "src/"}));

  ASSERT_EQ(dump("", root + "/src", 0), 0) << host.result_text();
  EXPECT_EQ(dumped_paths(), (std::vector<std::string>{"src/", "src/main.c"}));
  // With a path the depth counts from the named node, so src/ itself uses up the single level and
  // main.c is left out.
  ASSERT_EQ(dump("", root + "/src", 1), 0);
  EXPECT_EQ(dumped_paths(), (std::vector<std::string>{"src/"}));
}

TEST_F(StoreOperations, ADumpThatCannotStartSendsNoFrameEvents) {
  prepare_states();
  struct Case {
    std::string revision;
    std::string path;
    int32_t code;
  };
  // A path outside the working copy gives 31, while a revision text that names nothing gives 33,
  // even when it begins with a full-length address.
  const std::vector<Case> cases = {
      {"", "/somewhere/else", 31},
      {"not-a-revision", "", 33},
      {std::string(64, 'c') + "~x", "", 33},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(c.revision, c.path, 0), c.code) << c.revision << " " << c.path << ": " << host.result_text();
    EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END})) << host.result_text();
  }
}

TEST_F(StoreOperations, AWalkThatFailsStillEndsTheDump) {
  prepare_states();
  // The path lies inside the working copy, so the dump gets as far as its begin event and fails
  // only afterwards, unlike a path outside it.
  const std::string missing_path = root + "/no-such-thing";
  EXPECT_NE(dump("", missing_path, 0), 0);
  const auto types = host.types();
  // With the dump's end at index 2, five events leave one inside the frame and two after it. Log
  // records are not counted.
  ASSERT_EQ(types.size(), 5u) << host.result_text();
  EXPECT_EQ(types[0], VESK_EVENT_REPOSITORY_DUMP_BEGIN);
  EXPECT_EQ(types[2], VESK_EVENT_REPOSITORY_DUMP_END);
}

TEST_F(StoreOperations, AnEmptyRepositoryDumpsTheEmptyState) {
  // No anchor has been stored, and that is no error: the dump succeeds with the default address
  // and no nodes.
  ASSERT_EQ(dump("", "", 0), 0) << host.result_text();
  EXPECT_EQ(dumped_state(), base::Address{});
  EXPECT_TRUE(dumped_paths().empty());
}

TEST_F(StoreOperations, GcRunsTheStepsItsConfigurationBounds) {
  struct Case {
    std::string config;
    bool compacts;
    bool evicts;
  };
  // max_size governs compaction and max_capacity eviction, independently of each other; a max_size
  // of 0 acts like a missing one.
  const std::vector<Case> cases = {
      {"", false, false},
      {"[store]\nmax_size = 0\n", false, false},
      {"[store]\nmax_size = 1000000\n", true, false},
      {"[store]\nmax_capacity = 1000\n", false, true},
      {"[store]\nmax_size = 1000000\nmax_capacity = 1000\n", true, true},
  };
  for (const auto& c : cases) {
    tree.write(".vesk/config.toml", c.config);
    ASSERT_EQ(gc(), 0) << c.config << host.result_text();
    EXPECT_EQ(host.logged("Store compactor done"), c.compacts) << c.config;
    EXPECT_EQ(host.logged("Store compactor finished"), c.compacts) << c.config;
    EXPECT_EQ(host.logged("Store evictor done"), c.evicts) << c.config;
  }
}

// The host sees a gc's maintenance progress as events carrying the reported numbers.
TEST_F(StoreOperations, GcReportsItsMaintenanceProgressToTheHost) {
  const auto value_of = [](const auto& seen) {
    VeskCountEventData data{};
    std::memcpy(&data, seen.event.data.bytes, sizeof data);
    return data.value;
  };
  tree.write(".vesk/config.toml", "");
  ASSERT_EQ(gc(), 0) << host.result_text();
  // The loop counts through the numeric values, so it depends on the eviction and compaction event
  // types lying together in this range.
  for (uint32_t type = VESK_EVENT_EVICTION_STARTED; type <= VESK_EVENT_COMPACTION_FINISHED; ++type) {
    EXPECT_TRUE(host.of_type(type).empty()) << type;
  }

  // A bound below what the pack files hold makes the pass compact (the store's own maintenance,
  // started by the same bound, may report a run of its own during the call).
  prepare_states();
  // Written after the preparation, so the states are stored without a bound and the small limit
  // first applies to the gc call.
  tree.write(".vesk/config.toml", "[store]\nmax_size = 1\n");
  ASSERT_EQ(gc(), 0) << host.result_text();
  const auto started = host.of_type(VESK_EVENT_COMPACTION_STARTED);
  // Needed before the loop, which would pass without checking anything if no event had come. The
  // number of runs is left open.
  ASSERT_FALSE(started.empty());
  for (const auto& seen : started) EXPECT_EQ(value_of(seen), 1u);
  EXPECT_FALSE(host.of_type(VESK_EVENT_COMPACTION_FINISHED).empty());
}

TEST_F(StoreOperations, GcFailsOnAConfigurationThatDoesNotParse) {
  // The value is quoted text where a number is expected. The fragment checked below is the common
  // start of both compactor messages, so neither may appear.
  tree.write(".vesk/config.toml", "[store]\nmax_size = \"big\"\n");
  EXPECT_NE(gc(), 0);
  EXPECT_FALSE(host.logged("Store compactor"));
}

}  // namespace
}  // namespace vesk::api::store_testing
