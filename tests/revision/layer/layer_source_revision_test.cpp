// Choosing the revision a layer shows: the newest head of a branch of the layer repository (local
// against the server's), and the search of the layer history for the revision whose value under the
// metadata link matches the main revision's (or, searching nearest, one of its ancestors'), within
// the call's search limit.
#include "revision/layer/layer_source_revision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "revision/branch/branch_heads.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "../link/link_fixture.h"

namespace vesk::revision::testing {
namespace {

// The settings have static storage because the installed reader captures nothing and fetches them
// here on each call. Only one set exists at a time, shared by all scopes.
CallSettings& search_settings() {
  static CallSettings settings;
  return settings;
}

// The call's search settings for the life of the object.
class SearchSettingsScope {
 public:
  // Starts from default settings, so nothing an earlier scope set carries over, and then installs
  // a reader that returns a copy of the current values.
  SearchSettingsScope(uint32_t limit, bool nearest) {
    search_settings() = CallSettings{};
    search_settings().search_limit = limit;
    search_settings().search_nearest = nearest;
    set_call_settings_reader([]() -> std::optional<CallSettings> { return search_settings(); });
  }
  // Removes the reader rather than restoring an earlier one. Scopes therefore must not overlap:
  // the end of an inner one would leave the outer without its settings.
  ~SearchSettingsScope() { set_call_settings_reader(nullptr); }
  // A copy would run the destructor a second time and take the reader away while the original is
  // still in use.
  SearchSettingsScope(const SearchSettingsScope&) = delete;
  SearchSettingsScope& operator=(const SearchSettingsScope&) = delete;
};

constexpr std::string_view kChangelistKey = "changelist";

// Looks in the described result first and, for a failure, also in the error's trace, because a
// message added on the way up need not be part of the description.
template <class T>
bool mentions(const LayerResult<T>& result, std::string_view text) {
  return describe(result).find(text) != std::string::npos || (!result && trace_has(result.error(), text));
}

class LayerSourceRevision : public LinkWorkingCopy {
 protected:
  // The layer repository over the test's stores, connected to the test's server or offline.
  RepositoryRef layer(bool connected = false) {
    ConnectionState state = connection_state::Offline{};
    if (connected) state = connection_state::Connected{connection};
    RepositoryContext context = new_repository_context(std::nullopt, content, mutable_store, linked_id, id_of(0x12),
                                                       std::move(state), nullptr, true);
    // The token is acquired on the first call and kept in the fixture, so the contexts made by
    // later calls write under the same one.
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  // A revision of `repository` on top of `parent` with number `number` and, when given, `value`
  // under the link key.
  base::Address revision(const RepositoryRef& repository, const base::Address& parent, uint64_t number,
                         std::optional<std::string> value) {
    // Builds from the inside out: the metadata blob is stored first because the state carries its
    // address, and the state is stored last, once parent and number are set, because the returned
    // address stands for the finished state.
    auto states = repository_states(repository);
    StateRef state = new_empty_state();
    MetadataBlob blob = new_metadata_buffer();
    metadata_blob_set_string(blob, "message", "revision " + std::to_string(number));
    // Without a value the key is missing altogether, not present with an empty string. The refusal
    // tests depend on that difference.
    if (value) metadata_blob_set_string(blob, kChangelistKey, *value);
    auto metadata = run(store_metadata_blob(states->objects(), blob));
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one. A failure is recorded and the helper goes on with an empty
    // address.
    EXPECT_TRUE(metadata.has_value());
    set_state_metadata_address(*state, metadata.value_or(base::Address{}));
    set_state_parent(*state, parent);
    set_state_revision_number(*state, number);
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value()) << describe(stored);
    return stored.value_or(base::Address{});
  }

  // A line of revisions with these values, oldest first; their addresses, oldest first.
  std::vector<base::Address> line(const RepositoryRef& repository, const std::vector<std::optional<std::string>>& values) {
    std::vector<base::Address> addresses;
    // The oldest revision gets an empty address as its parent, which is where the history ends.
    base::Address parent;
    for (size_t i = 0; i < values.size(); ++i) {
      // Each stored address becomes the parent of the next revision, and numbers start at 1: {"7",
      // "7", "9"} gives revisions 1, 2 and 3 at indexes 0, 1 and 2.
      parent = revision(repository, parent, i + 1, values[i]);
      addresses.push_back(parent);
    }
    return addresses;
  }

  // A failed load is recorded as a test failure and yields an empty state, so callers always get a
  // state they can pass on.
  StateRef state_of(const RepositoryRef& repository, const base::Address& address) {
    auto loaded = run(deserialize_state(address, *repository_states(repository)));
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(new_empty_state());
  }

  // In the result `first` is the layer revision and `second` the main revision it was matched
  // with. The layer is opened offline here, so the search has only the test's stores to read from.
  LayerResult<std::pair<base::Address, base::Address>> resolve(const base::Address& newest, const base::Address& main,
                                                               std::optional<std::string> link = std::string(kChangelistKey)) {
    return run(resolve_layer_source_revision(newest, std::move(link), host(), layer(), state_of(host(), main)));
  }
};

TEST_F(LayerSourceRevision, WithoutLinkTheNewestLayerRevisionIsTakenAndNothingIsRead) {
  const base::Address main = revision(host(), {}, 1, std::nullopt);
  // Loaded before the counter is noted, so that this read is not charged to the call under test.
  StateRef main_state = state_of(host(), main);
  const int gets_before = mutable_store->gets;
  // No state is stored under this address, so an attempt to load it would fail. Getting it back
  // unchanged shows that it was not looked up.
  const base::Address unknown = address_of(0x99);
  auto resolved = run(resolve_layer_source_revision(unknown, std::nullopt, host(), layer(true), main_state));
  ASSERT_TRUE(resolved.has_value()) << describe(resolved);
  EXPECT_EQ(resolved->first, unknown);
  EXPECT_EQ(resolved->second, main);
  EXPECT_EQ(mutable_store->gets, gets_before);
  EXPECT_TRUE(server->listings.empty());
}

TEST_F(LayerSourceRevision, MatchesTheNewestLayerRevisionWithTheMainValue) {
  const std::vector<base::Address> main = line(host(), {"5", "7"});
  // The search starts at layers[2] ("9", no match) and stops at layers[1] ("7"). layers[0] also
  // holds "7" but is older, so returning it would be wrong.
  const std::vector<base::Address> layers = line(layer(), {"7", "7", "9"});
  SearchSettingsScope settings(0, false);
  auto resolved = resolve(layers[2], main[1]);
  ASSERT_TRUE(resolved.has_value()) << describe(resolved);
  EXPECT_EQ(resolved->first, layers[1]);
  EXPECT_EQ(resolved->second, main[1]);
}

TEST_F(LayerSourceRevision, NearestSearchSettlesOnAnOlderMainRevision) {
  // No layer revision has the newest main value "8". One step back, "5" is found at layers[1]. The
  // pair with "3" matches as well but lies further back, so main[1] is expected.
  const std::vector<base::Address> main = line(host(), {"3", "5", "8"});
  const std::vector<base::Address> layers = line(layer(), {"3", "5", "9"});
  {
    // The inner block ends this scope before the next one is made; otherwise its destructor would
    // remove the second scope's reader.
    SearchSettingsScope settings(0, true);
    auto resolved = resolve(layers[2], main[2]);
    ASSERT_TRUE(resolved.has_value()) << describe(resolved);
    EXPECT_EQ(resolved->first, layers[1]);
    EXPECT_EQ(resolved->second, main[1]);
  }
  // Without it only the main revision itself is matched, and the exhausted layer history ends the
  // search instead of loading its last revision again and again.
  SearchSettingsScope settings(0, false);
  auto refused = resolve(layers[2], main[2]);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(mentions(refused, "Failed to find matching revision for link metadata"))
      << describe(refused);
}

TEST_F(LayerSourceRevision, RefusalsOfTheSearch) {
  const std::vector<base::Address> main = line(host(), {"1"});
  // From the newest, "01" does not match "1", and the revision below it has no key. That ends the
  // search with an error, although layers[0] behind it would match: a missing key is not skipped
  // over.
  const std::vector<base::Address> layers = line(layer(), {"1", std::nullopt, "01"});
  // The parent main[0] does have the value "1", but the refusal shows that it is not inherited by
  // a revision without the key.
  const base::Address main_without_key = revision(host(), main[0], 2, std::nullopt);
  SearchSettingsScope settings(0, false);
  const struct {
    const char* name;
    base::Address newest;
    base::Address main;
    error_set::ErrorKind kind;
    std::string mention;
  } cases[] = {
      // Values compare byte for byte ("01" is not "1"); the next revision lacks the key.
      {"layer revision without the key", layers[2], main[0], error_set::ErrorKind::FileNotFound,
       "Failed to get the metadata value for revision link"},
      {"main revision without the key", layers[2], main_without_key, error_set::ErrorKind::FileNotFound,
       "Failed to get the metadata value for revision link"},
      {"no layer history at all", base::Address{}, main[0], error_set::ErrorKind::Internal,
       "Failed to find matching revision for link metadata"},
  };
  for (const auto& c : cases) {
    auto refused = resolve(c.newest, c.main);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().inner.kind(), c.kind) << c.name << ": " << describe(refused);
    EXPECT_TRUE(mentions(refused, c.mention)) << c.name << ": " << describe(refused);
  }
}

// 150 layer revisions, the match 120 revisions back: beyond the first batch of 100.
TEST_F(LayerSourceRevision, SearchLimitEndsTheSearchAfterWholeBatches) {
  const std::vector<base::Address> main = line(host(), {"wanted"});
  std::vector<std::optional<std::string>> values(150, std::string("other"));
  // The newest revision is at index 149, so index 29 lies 149 - 29 = 120 steps back. The first
  // batch of 100 covers indexes 149 down to 50 and misses it.
  values[29] = "wanted";
  const std::vector<base::Address> layers = line(layer(), values);
  {
    SearchSettingsScope settings(50, false);
    auto refused = resolve(layers.back(), main[0]);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::Internal);
    EXPECT_TRUE(mentions(refused, "Failed to find matching revision for link metadata"));
  }
  // Same history and same main revision with limit 0. Since the match is now found, it was the
  // limit of 50 that ended the search above, not a fault in the stored line.
  SearchSettingsScope settings(0, false);
  auto resolved = resolve(layers.back(), main[0]);
  ASSERT_TRUE(resolved.has_value()) << describe(resolved);
  EXPECT_EQ(resolved->first, layers[29]);
}

class LayerBranchLatest : public LayerSourceRevision {
 protected:
  // Writes the local head through an offline context of the layer repository. An empty address
  // serves as "no local head", which lets a case without one overwrite the head left by the case
  // before.
  void head(const base::Address& local) {
    ASSERT_TRUE(run(store_branch_head(layer(), branch, local, true)).has_value());
  }
  // Changes only what the fake server answers for the branch; the local head stays as it is, so
  // the two sides can be set apart.
  void remote_head(const base::Address& latest) { server->by_id[branch] = RemoteBranchInfo{branch, latest}; }

  base::Id16 branch = id_of(0x42);
};

TEST_F(LayerBranchLatest, LocalAgainstServerHead) {
  const base::Address seven = revision(layer(), {}, 7, std::nullopt);
  // The different parent gives this revision another address than `seven` under the same number.
  // If the two were equal, the first case could not tell which side was chosen.
  const base::Address other_seven = revision(layer(), address_of(1), 7, std::nullopt);
  const base::Address eight = revision(layer(), {}, 8, std::nullopt);
  // Never stored, so the state behind this head cannot be loaded. In the last two cases such a
  // head drops out of the comparison and the readable one is taken, whichever side it is on.
  const base::Address missing = address_of(0x77);
  const struct {
    const char* name;
    std::optional<base::Address> local, remote;
    bool connected;
    base::Address expected;
  } cases[] = {
      {"equal numbers: the server's", seven, other_seven, true, other_seven},
      {"higher local number", eight, seven, true, eight},
      {"higher server number", seven, eight, true, eight},
      {"local only", seven, std::nullopt, true, seven},
      {"server only", std::nullopt, eight, true, eight},
      {"offline: the local head", seven, eight, false, seven},
      {"local state unreadable", missing, seven, true, seven},
      {"server state unreadable", seven, missing, true, seven},
  };
  for (const auto& c : cases) {
    // The server's answers last across rounds. Without clearing them, the "local only" case would
    // still see the head set by the case before it.
    server->by_id.clear();
    head(c.local.value_or(base::Address{}));
    if (c.remote) remote_head(*c.remote);
    auto found = run(find_layer_branch_latest_revision(layer(c.connected), branch));
    ASSERT_TRUE(found.has_value()) << c.name << ": " << describe(found);
    EXPECT_EQ(*found, c.expected) << c.name;
  }
}

TEST_F(LayerBranchLatest, NoHeadAnywhereIsRefused) {
  // No head was stored and the server has no entry for the branch, so both modes end in the same
  // error and not in an empty address.
  for (bool connected : {true, false}) {
    auto refused = run(find_layer_branch_latest_revision(layer(connected), branch));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::Internal);
    EXPECT_TRUE(mentions(refused, "Failed to find latest revision for layer branch"));
  }
}

}  // namespace
}  // namespace vesk::revision::testing
