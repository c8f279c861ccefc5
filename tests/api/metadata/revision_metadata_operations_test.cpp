// The revision metadata operations through the exports: set and clear change the staged revision's
// metadata (starting from none when nothing is staged), get and list read a named revision or the
// working state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/revision/revision_fixture.h"
#include "revision/anchor/anchors.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {
namespace {

// Calls the set, get, list and clear exports with C argument structs, gathers their events in a
// QueryHost, and checks the outcome by listing again or by reading the staged anchor straight from
// the repository. The fixture commits one revision before each test, so a test starts with
// committed metadata and nothing staged. The argument structs hold only pointers and lengths, so
// the strings and view vectors behind them must live until the export returns.
std::vector<VeskStringView> c_views_of(const std::vector<std::string>& texts) {
  std::vector<VeskStringView> out;
  for (const auto& text : texts) out.push_back(view(text));
  return out;
}

class RevisionMetadataTest : public RevisionQueryTest {
 protected:
  void SetUp() override {
    RevisionQueryTest::SetUp();
    // Only `message` is given here, but the revision later lists `branch` before it: the commit
    // adds that entry itself.
    committed = commit({{{"a.txt", 3}}, {{"message", "first"}}});
  }

  int32_t set(QueryHost& host, const std::vector<std::string>& keys, const std::vector<std::string>& values,
              const std::vector<uint32_t>& formats) {
    // Named locals keep the view arrays alive through the call. Each length is passed on its own,
    // so a test can send counts that disagree.
    const auto key_views = c_views_of(keys), value_views = c_views_of(values);
    VeskRevisionMetadataSetArgs args{{key_views.data(), key_views.size()},
                                     {value_views.data(), value_views.size()},
                                     {formats.data(), formats.size()}};
    const VeskCommonArgs c = common();
    return vesk_revision_metadata_set(&c, &args, &host, &QueryHost::callback);
  }
  // An empty revision lists the working state, a hex address the revision it names. EXPECT is used
  // because ASSERT cannot return from a function with a result.
  std::vector<std::string> listed(const std::string& revision = "") {
    QueryHost host;
    VeskRevisionMetadataListArgs args{view(revision)};
    const VeskCommonArgs c = common();
    EXPECT_EQ(vesk_revision_metadata_list(&c, &args, &host, &QueryHost::callback), 0) << host.result_text();
    return host.texts_of(VESK_EVENT_METADATA_ENTRY);
  }
  // The value leaves through a captured variable because ASSERT_TRUE needs a lambda returning
  // void. A repository with nothing staged loads successfully and gives an empty optional.
  std::optional<base::Address> staged_anchor() {
    std::optional<base::Address> staged;
    with_repository([&](revision::RepositoryRef repository) {
      auto loaded = revision::testing::run(revision::load_staged_anchor(repository));
      ASSERT_TRUE(loaded.has_value());
      staged = *loaded;
    });
    return staged;
  }

  base::Address committed;
};

TEST_F(RevisionMetadataTest, SetStartsTheStagedMetadataFromNoneAndLaterSetsKeepIt) {
  QueryHost host;
  ASSERT_EQ(set(host, {"count", "tag"}, {"1", "x"}, {VESK_METADATA_FORMAT_NUMERIC, VESK_METADATA_FORMAT_STRING}), 0)
      << host.result_text();
  EXPECT_EQ(host.texts_of(VESK_EVENT_METADATA_ENTRY), (std::vector<std::string>{"count", "tag"}));
  const auto entries = host.data_of<VeskMetadataEntry>(VESK_EVENT_METADATA_ENTRY);
  ASSERT_EQ(entries.size(), 2u);
  // The numeric format turned the text "1" into the number 1; the string format keeps "x" as text.
  EXPECT_EQ(entries[0].kind, VESK_METADATA_VALUE_NUMBER);
  EXPECT_EQ(entries[0].value.number, 1u);
  EXPECT_EQ(entries[1].kind, VESK_METADATA_VALUE_TEXT);

  QueryHost again;
  ASSERT_EQ(set(again, {"more"}, {"y"}, {VESK_METADATA_FORMAT_STRING}), 0) << again.result_text();
  // The second set adds to the staged entries, and the list keeps the order in which they were
  // set.
  EXPECT_EQ(listed(), (std::vector<std::string>{"count", "tag", "more"}));
  // The committed revision keeps its own metadata.
  EXPECT_EQ(listed(base::address32_to_hex_string(committed)), (std::vector<std::string>{"branch", "message"}));

  QueryHost get;
  // `revision` stays empty to select the working state. `tag` was never committed, so finding it
  // shows that get read the staged metadata.
  const std::string key = "tag", revision;
  VeskRevisionMetadataGetArgs args{view(key), view(revision)};
  const VeskCommonArgs c = common();
  ASSERT_EQ(vesk_revision_metadata_get(&c, &args, &get, &QueryHost::callback), 0) << get.result_text();
  EXPECT_EQ(get.texts_of(VESK_EVENT_METADATA_ENTRY), (std::vector<std::string>{"tag"}));
}

TEST_F(RevisionMetadataTest, RefusedSetsWriteNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> keys, values;
    std::vector<uint32_t> formats;
    std::string message;
  };
  const uint32_t numeric = VESK_METADATA_FORMAT_NUMERIC;
  const std::vector<Case> cases = {
      {"minus one", {"n"}, {"-1"}, {numeric}, "invalid metadata value '-1': invalid numeric value"},
      {"empty number", {"n"}, {""}, {numeric}, "invalid metadata value '': invalid numeric value"},
      {"counts differ", {"a", "b"}, {"1", "2", "3"}, {numeric, numeric},
       "metadata requires matching keys, values, and formats (got 2 keys, 3 values, 2 formats)"},
  };
  for (const auto& c : cases) {
    QueryHost host;
    EXPECT_EQ(set(host, c.keys, c.values, c.formats), 1) << c.name;
    EXPECT_NE(host.result_text().find(c.message), std::string::npos) << c.name << ": " << host.result_text();
  }
  // One check after the loop covers all the cases: nothing was staged at the start, so a write by
  // any of them would show here.
  EXPECT_FALSE(staged_anchor().has_value());
}

TEST_F(RevisionMetadataTest, ClearStagesAStateWithoutMetadataAndReportsItsAddress) {
  QueryHost host;
  const VeskCommonArgs c = common();
  ASSERT_EQ(vesk_revision_metadata_clear(&c, nullptr, &host, &QueryHost::callback), 0) << host.result_text();
  const auto cleared = host.data_of<VeskRevisionMetadataClearEventData>(VESK_EVENT_REVISION_METADATA_CLEAR);
  ASSERT_EQ(cleared.size(), 1u);
  const auto staged = staged_anchor();
  ASSERT_TRUE(staged.has_value());
  // The event carries the address as 32 raw bytes, which must equal the anchor now staged.
  EXPECT_EQ(std::memcmp(cleared[0].revision, staged->bytes.data(), 32), 0);
  EXPECT_TRUE(listed().empty());
}

TEST_F(RevisionMetadataTest, AnUnknownRevisionIsAnInvalidArgument) {
  QueryHost host;
  // `message` exists in the committed revision, so the refusal comes from the revision name and
  // not from the key.
  const std::string key = "message", revision = "no-such-revision";
  VeskRevisionMetadataGetArgs args{view(key), view(revision)};
  const VeskCommonArgs c = common();
  EXPECT_EQ(vesk_revision_metadata_get(&c, &args, &host, &QueryHost::callback), 1);
  EXPECT_NE(host.result_text().find("invalid revision"), std::string::npos) << host.result_text();
  EXPECT_TRUE(host.texts_of(VESK_EVENT_METADATA_ENTRY).empty());
}

}  // namespace
}  // namespace vesk::api::testing
