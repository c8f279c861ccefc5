// The metadata record of a new revision: the keys a commit writes and their order, when a commit
// without an identity may go on (no remote, or a remote without authentication), and how caller
// values become typed values.
#include "revision/commit/revision_metadata.h"

#include "revision/commit/revision_metadata_value.h"
#include "revision/content/call_settings.h"
#include "revision/metadata/metadata_blob.h"
#include "support/scoped_env.h"
#include "../util/oversized_bytes.h"
#include "../branch/branch_fixture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// The function-local static outlives each fixture object, so the capture-free accessor lambdas can
// read and write it at any time. It also carries a value from one test to the next unless it is
// cleared.
std::string& held_identity() {
  static std::string identity;
  return identity;
}

// A server that authenticates its callers.
class AuthenticatingConnection : public FakeRevisionConnection {
 public:
  using FakeRevisionConnection::FakeRevisionConnection;
  // This override is all that sets the class apart from its base, so the table below can blame a
  // refused anonymous commit on the reported authentication address alone.
  std::string auth_url() const override { return "https://auth.example.test"; }
};

class RevisionMetadata : public BranchTest {
 protected:
  // The identity is cleared before the accessors go in, so each test starts anonymous and has to
  // set held_identity() itself to commit as someone.
  RevisionMetadata() {
    held_identity().clear();
    set_call_identity_access({[] { return held_identity(); }, [](std::string id) { held_identity() = std::move(id); }});
    set_call_settings_reader([] { return std::optional<CallSettings>(CallSettings{}); });
  }
  // The hooks are set through free functions and not kept in the fixture, so they are taken out
  // again here; otherwise later tests in the same process would run with this identity and these
  // settings.
  ~RevisionMetadata() override {
    set_call_settings_reader(nullptr);
    set_call_identity_access({});
  }

  // The branch id and the message are fixed because the tests compare against them. The default
  // start blob is made anew at each call, so no entries leak from one write to the next.
  CommitResult<MetadataRef> write(RepositoryRef on, MetadataArrays arrays = {}, MetadataBlob start = new_metadata_buffer()) {
    return run(write_revision_metadata(std::move(start), std::move(on), id_of(0xB1), "the message", std::move(arrays)));
  }
  // Keys are copied into strings of their own in listing order, and a key stored twice would show
  // up twice, so comparing the whole list checks order and uniqueness together.
  static std::vector<std::string> keys_of(const MetadataBlob& blob) {
    std::vector<std::string> keys;
    for (const ListedMetadataEntry& entry : listed_metadata_entries(blob)) keys.emplace_back(entry.key);
    return keys;
  }

  // As a member this is built before any test body runs, so a changelist number in the environment
  // of the test run can't add a p4-changelist key.
  vesk_test::ScopedEnv no_changelist{"VESK_P4_CHANGELIST", std::nullopt};
};

TEST_F(RevisionMetadata, KeysComeInTheirOrderAndCallerKeysOverrideThem) {
  held_identity() = "ada";
  // Nested inside the fixture's guard and destroyed before it, so the two restore the variable in
  // reverse order.
  vesk_test::ScopedEnv changelist{"VESK_P4_CHANGELIST", "4711"};
  MetadataBlob start = new_metadata_buffer();
  metadata_blob_set_string(start, "origin", "picked");
  // Three parallel arrays: index i gives a key, its text and its format. Format 1 turns "+42" into
  // the number 42, format 2 keeps "x" as a string; these are the C formats, not the stored type
  // codes.
  MetadataArrays arrays{{"count", "label"}, {"+42", "x"}, {1, 2}};
  auto written = write(repository(), std::move(arrays), std::move(start));
  ASSERT_TRUE(written.has_value()) << error_set::traced_to_string(written.error());
  const MetadataBlob& blob = **written;
  // The list shows three groups: what the start blob already held, then the commit's own keys,
  // then the caller's in array order.
  EXPECT_EQ(keys_of(blob), (std::vector<std::string>{"origin", "branch", "timestamp", "message", "created-by",
                                                     "committed-by", "p4-changelist", "count", "label"}));
  EXPECT_EQ(metadata_blob_get_branch(blob).value_or(base::Id16{}), id_of(0xB1));
  EXPECT_EQ(metadata_blob_get_str(blob, "message").value_or(""), "the message");
  EXPECT_EQ(metadata_blob_get_str(blob, "created-by").value_or(""), "ada");
  EXPECT_EQ(metadata_blob_get_str(blob, "committed-by").value_or(""), "ada");
  EXPECT_EQ(metadata_blob_get_str(blob, "p4-changelist").value_or(""), "4711");
  EXPECT_EQ(metadata_blob_get_u64(blob, "count").value_or(0), 42u);
  // The clock can't be predicted, so only a lower bound is checked; a missing timestamp reads as 0
  // and fails it.
  EXPECT_GT(metadata_blob_get_timestamp(blob).value_or(0), 1'600'000'000'000u);

  // A caller key overrides a key the commit writes, and the commit's keys override the record's.
  MetadataBlob carried = new_metadata_buffer();
  metadata_blob_set_string(carried, "committed-by", "someone else");
  // The identity is still "ada" from the top of the test. That is why the carried "someone else"
  // has to give way, while "message" ends up with the caller's text instead of the fixed one.
  auto overridden = write(repository(), MetadataArrays{{"message"}, {"from the caller"}, {2}}, std::move(carried));
  ASSERT_TRUE(overridden.has_value());
  EXPECT_EQ(metadata_blob_get_str(**overridden, "message").value_or(""), "from the caller");
  EXPECT_EQ(metadata_blob_get_str(**overridden, "committed-by").value_or(""), "ada");
}

// Without an identity only a repository without a remote, or with a remote that does not
// authenticate, commits (without author keys); with one, the remote is never asked.
TEST_F(RevisionMetadata, AnonymousCommitsGoOnOnlyWhereNoIdentityIsDemanded) {
  auto authenticating = std::make_shared<AuthenticatingConnection>(server);
  // Every case gets a new context over the fixture's stores, so the connection state and the
  // identity are the only things that vary.
  auto on = [&](ConnectionState state) {
    RepositoryContext context = new_repository_context(std::nullopt, content, mutable_store, repository_id,
                                                       id_of(0x11), std::move(state), nullptr, true);
    return std::make_shared<RepositoryContext>(std::move(context));
  };
  // A remote that failed to connect can't tell whether it authenticates, and the table expects an
  // anonymous commit to be refused then, just as with a remote that does.
  const auto failed = [] {
    return connection_state::Failed{error_set::new_traced<error_set::TransportError>(error_set::Disconnected{})};
  };
  struct Case {
    const char* name;
    ConnectionState state;
    std::string identity;
    bool allowed;
  };
  const Case cases[] = {
      {"no remote", connection_state::Offline{}, "", true},
      {"remote without authentication", connection_state::Connected{connection}, "", true},
      {"remote with authentication", connection_state::Connected{authenticating}, "", false},
      {"unreachable remote", failed(), "", false},
      {"unreachable remote, identity given", failed(), "ada", true},
  };
  for (const Case& c : cases) {
    // The identity has to be in place before the write, which reads it through the accessor
    // installed by the fixture.
    held_identity() = c.identity;
    auto written = write(on(c.state));
    // Being fatal, this check lets the code below take a missing result for an expected refusal.
    ASSERT_EQ(written.has_value(), c.allowed) << c.name;
    if (!written) {
      // The unreachable remote must report the missing identity too, not the transport error held
      // in its state.
      EXPECT_EQ(written.error().inner.kind(), ErrorKind::MissingIdentity) << c.name;
      continue;
    }
    const std::vector<std::string> keys = keys_of(**written);
    const bool authored = std::find(keys.begin(), keys.end(), "created-by") != keys.end();
    EXPECT_EQ(authored, !c.identity.empty()) << c.name;
  }
}

TEST(RevisionMetadataValue, CallerTextsBecomeTypedValues) {
  // Sixty-four digits 'a' make 32 bytes of 0xAA, and thirty-two digits 'B' make 16 bytes of 0xBB,
  // which also shows that upper-case digits are read.
  const std::string address(64, 'a');
  const std::string id(32, 'B');
  struct Case {
    uint8_t type;
    std::string text;
    std::optional<std::vector<uint8_t>> stored;  // none: refused
  };
  // Expands runs of count and value: {{32, 0xAA}, {16, 0}} gives 48 bytes, the first 32 of them
  // 0xAA.
  auto bytes = [](std::initializer_list<std::pair<size_t, uint8_t>> runs) {
    std::vector<uint8_t> out;
    for (const auto& [count, value] : runs) out.insert(out.end(), count, value);
    return out;
  };
  // An address without an id (type 1) is padded with 16 zero bytes, but a trailing "-" with
  // nothing after it is refused. Type 2 refuses no text: "yes" is stored as 0. Type 5 takes 8
  // bytes, lowest first, so "+7" is a 7 and seven zeros; 18446744073709551616 is 2^64, one more
  // than fits.
  const Case cases[] = {
      {1, address, bytes({{32, 0xAA}, {16, 0}})},
      {1, address + "-" + id, bytes({{32, 0xAA}, {16, 0xBB}})},
      {1, address + "-", std::nullopt},
      {2, "1", bytes({{1, 1}})},
      {2, "TRUE", bytes({{1, 1}})},
      {2, "yes", bytes({{1, 0}})},
      {3, id, bytes({{16, 0xBB}})},
      {3, id + "b", std::nullopt},
      {4, address, bytes({{32, 0xAA}})},
      {4, address.substr(1), std::nullopt},
      {5, "+7", bytes({{1, 7}, {7, 0}})},
      {5, "-7", std::nullopt},
      {5, "18446744073709551616", std::nullopt},
      {6, "text", bytes({{1, 't'}, {1, 'e'}, {1, 'x'}, {1, 't'}})},
      {0, "x", std::nullopt},
      {7, "x", std::nullopt},
      {255, "x", std::nullopt},
  };
  // A new blob for each case is what makes the check for exactly one entry meaningful.
  for (const Case& c : cases) {
    MetadataBlob blob = new_metadata_buffer();
    auto set = set_revision_metadata_value(blob, "key", c.text, c.type);
    const std::string label = std::to_string(c.type) + " " + c.text;
    ASSERT_EQ(set.has_value(), c.stored.has_value()) << label;
    if (!set) {
      EXPECT_TRUE(trace_has(set.error(), "Failed setting revision metadata")) << label;
      // Codes 0, 7 and 255 lie outside 1 to 6 and must be named as unsupported; for the other
      // refusals only the shared frame is checked.
      if (c.type == 0 || c.type > 6) {
        EXPECT_NE(error_set::traced_to_string(set.error()).find("Unsupported metadata type"), std::string::npos) << label;
      }
      continue;
    }
    const auto entries = listed_metadata_entries(blob);
    ASSERT_EQ(entries.size(), 1u) << label;
    EXPECT_EQ(entries[0].type, c.type) << label;
    EXPECT_EQ(std::vector<uint8_t>(entries[0].value.begin(), entries[0].value.end()), *c.stored) << label;
  }
  // A text or key too long for its entry: Internal with the same frame, the refusal as its source.
  const UntouchedOversizedBytes huge;
  ASSERT_TRUE(huge.mapped());
  MetadataBlob blob = new_metadata_buffer();
  // Each call has one oversized part and is otherwise valid: first the text, then the key, with
  // "1" as a good boolean. Both use the same blob, so the emptiness check below covers both.
  const CommitResult<void> refused[] = {set_revision_metadata_value(blob, "key", huge.text(), 6),
                                        set_revision_metadata_value(blob, huge.text(), "1", 2)};
  for (const CommitResult<void>& set : refused) {
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().inner.kind(), ErrorKind::Internal);
    EXPECT_TRUE(trace_has(set.error(), "Failed setting revision metadata"));
    // The limit is 2^32 - 1, the largest length that 32 bits can hold.
    EXPECT_NE(error_set::traced_to_string(set.error()).find("exceeds 4294967295 byte limit"), std::string::npos);
  }
  EXPECT_TRUE(blob.empty());
  // The C formats: numeric and string only.
  EXPECT_EQ(revision_metadata_value_type(1), std::optional<uint8_t>(5));
  // Formats and stored types are numbered apart: 2 means a string here, while stored type 2 is a
  // boolean.
  EXPECT_EQ(revision_metadata_value_type(2), std::optional<uint8_t>(6));
  EXPECT_EQ(revision_metadata_value_type(0), std::nullopt);
  EXPECT_EQ(revision_metadata_value_type(3), std::nullopt);
}

}  // namespace
}  // namespace vesk::revision::testing
