// A branch's standing: protecting and unprotecting it (through the server's metadata when
// connected, in the local record otherwise) and the local and server parts of archiving it, with
// every refusal of the archive in its order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "branch_fixture.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_archive.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/branch/branch_protection.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/content_object_store.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

struct SeenName {
  uint32_t type;
  std::string name;
};
// The event sender is a plain function without a context argument, so what it sees has to be
// gathered in a global; SetUp empties it for each test.
std::vector<SeenName> g_seen;

// Reads the event's bytes as a string view made of pointer and length, then copies the text, so
// the recorded name does not depend on memory owned by the event.
void record(const VeskEvent& event, std::shared_ptr<const void>) {
  VeskCString name;
  std::memcpy(&name, event.data.bytes, sizeof name);
  // The length does not count the terminator, so this looks one character past the name.
  EXPECT_EQ(name.ptr[name.len], '\0');
  g_seen.push_back({event.type, std::string(name.ptr, name.len)});
}

// The revision service, which also deletes branches (or refuses to).
class DeletingRevisionClient : public FakeRevisionClient {
 public:
  // The id is recorded before the refusal is decided, so refused deletions appear in the list as
  // well.
  storage::Task<storage::TransportResult<void>> branch_delete(base::Id16 branch) override {
    deleted.push_back(branch);
    if (refuse_delete) co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotFound{}));
    co_return storage::TransportResult<void>{};
  }
  std::vector<base::Id16> deleted;
  bool refuse_delete = false;
};

// One call to the metadata setter. Keys, values and types are parallel lists: entry i of each
// describes the same metadata field.
struct SetterCall {
  base::Id16 branch;
  std::vector<std::string> keys;
  std::vector<std::vector<uint8_t>> values;
  std::vector<uint8_t> types;
};

class BranchStanding : public BranchTest {
 protected:
  // The base fixture's connection was made before this body runs, so it has to be rebuilt around
  // the deleting client; replacing the server alone would leave the connection with the earlier
  // one.
  BranchStanding() {
    server = deleting;
    connection = std::make_shared<FakeRevisionConnection>(server);
  }
  void SetUp() override {
    g_seen.clear();
    base::set_call_event_sender(&record);
  }
  // Both hooks outlive the fixture. The recording setter captures `this`, so leaving it installed
  // would let a later call reach a destroyed object.
  void TearDown() override {
    base::set_call_event_sender(nullptr);
    install_branch_metadata_setter(nullptr);
  }

  // A branch "<name>" (mapped to `id`) whose metadata names `parent` as its parent, unless none.
  void add_branch(std::string_view name, const base::Id16& id, std::optional<base::Id16> parent = id_of(0x70)) {
    std::vector<BranchStackEntry> stack;
    // Without a parent the stack stays empty, which is how the archive test builds a root branch.
    if (parent) stack.push_back({address_of(0x71), *parent});
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, id, name, "release", "ci", 5, std::move(stack));
    ASSERT_TRUE(run(store_branch_metadata(repository(true, Remote::Offline), id, std::move(blob))).has_value());
    put_mapping(name, id);
  }
  // Gives nullopt both when the metadata cannot be loaded and when the flag was never written, so
  // a plain false means that false was stored.
  std::optional<bool> protect_flag(const base::Id16& id) {
    auto blob = run(load_branch_metadata(repository(true, Remote::Offline), id));
    if (!blob) return std::nullopt;
    auto flag = metadata_blob_get_flag(*blob, "protect");
    return flag ? std::optional<bool>(*flag) : std::nullopt;
  }
  // Writes a raw byte where a flag is expected, so values other than 0 and 1 can be tried. The
  // branch must already have metadata, since the blob is loaded, changed and stored again.
  void set_protect_byte(const base::Id16& id, uint8_t value) {
    auto blob = run(load_branch_metadata(repository(true, Remote::Offline), id));
    ASSERT_TRUE(blob.has_value());
    const uint8_t byte[] = {value};
    metadata_blob_set(*blob, "protect", byte, 2);
    ASSERT_TRUE(run(store_branch_metadata(repository(true, Remote::Offline), id, std::move(*blob))).has_value());
  }
  // Takes two steps: the blob goes into the content store, then its address is put under the
  // repository's metadata key. Without the second step the default branch could not be found.
  void record_default_branch(const base::Id16& id) {
    MetadataBlob blob = new_metadata_buffer();
    set_metadata_id(blob, "default-branch", id);
    auto repo = repository(true, Remote::Offline);
    ContentObjectStore objects(state_content_access(repo));
    auto stored = run(store_metadata_blob(objects, blob));
    ASSERT_TRUE(stored.has_value());
    mutable_store->put(repository_id, repository_value_store_key(kStoreKeyNamespace, "repository-metadata", repository_id),
                       stored->bytes);
  }
  void install_recording_setter(std::optional<ErrorKind> failure = std::nullopt) {
    install_branch_metadata_setter([this, failure](RepositoryRef, base::Id16 branch, std::vector<std::string> keys,
                                                   std::vector<std::vector<uint8_t>> values,
                                                   std::vector<uint8_t> types) -> asio::awaitable<BranchResult<void>> {
      // The call is recorded before the chosen failure is returned. The captures live in the
      // installed closure and not in the coroutine frame, so the setter must stay installed until
      // the call has finished.
      setter_calls.push_back({branch, keys, values, types});
      if (failure) co_return std::unexpected(error_set::new_traced<error_set::BranchError>(error_set::Disconnected{}));
      co_return BranchResult<void>{};
    });
  }

  // The same object as `server`, kept under its own type so that tests can reach `deleted` and
  // `refuse_delete`. It is initialised before the constructor body that uses it.
  std::shared_ptr<DeletingRevisionClient> deleting = std::make_shared<DeletingRevisionClient>();
  std::vector<SetterCall> setter_calls;
};

TEST_F(BranchStanding, OfflineTheLocalFlagChangesAndTheEventCarriesTheStoredName) {
  add_branch("Main", id_of(1));
  // Installed although the repository is offline, so that the empty call list at the end proves
  // something.
  install_recording_setter();
  // "MAIN" finds the branch stored as "Main", and the event below repeats the stored spelling, not
  // the typed one.
  auto protecting = run(protect_branch_by_text(repository(true, Remote::Offline), "MAIN", true));
  ASSERT_TRUE(protecting.has_value()) << describe(protecting);
  EXPECT_EQ(protect_flag(id_of(1)), true);
  // Protecting again writes the flag again and tells again.
  ASSERT_TRUE(run(protect_branch_by_text(repository(true, Remote::Offline), "main", true)).has_value());
  ASSERT_TRUE(run(protect_branch_by_text(repository(true, Remote::Offline), "main", false)).has_value());
  EXPECT_EQ(protect_flag(id_of(1)), false);
  // Two protections and one unprotection make three events: the repeated protection is not
  // swallowed as a change without effect.
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].type, kBranchProtectedEvent);
  EXPECT_EQ(g_seen[0].name, "Main");
  EXPECT_EQ(g_seen[1].type, kBranchProtectedEvent);
  EXPECT_EQ(g_seen[2].type, kBranchUnprotectedEvent);
  EXPECT_TRUE(setter_calls.empty()) << "the server is not asked while offline";
}

TEST_F(BranchStanding, ConnectedTheServersMetadataIsChangedThroughTheSetter) {
  add_branch("main", id_of(1));
  install_recording_setter();
  ASSERT_TRUE(run(protect_branch_by_text(repository(), "main", true)).has_value());
  ASSERT_TRUE(run(protect_branch_by_text(repository(), "main", false)).has_value());
  ASSERT_EQ(setter_calls.size(), 2u);
  EXPECT_EQ(setter_calls[0].branch, id_of(1));
  EXPECT_EQ(setter_calls[0].keys, std::vector<std::string>{"protect"});
  // Protecting sends the single byte 1 and unprotecting the single byte 0, both under the key
  // "protect" with type 2.
  EXPECT_EQ(setter_calls[0].values, (std::vector<std::vector<uint8_t>>{{1}}));
  EXPECT_EQ(setter_calls[0].types, std::vector<uint8_t>{2});
  EXPECT_EQ(setter_calls[1].values, (std::vector<std::vector<uint8_t>>{{0}}));
  // The recording setter writes nothing, so a true flag here would mean that the protecting code
  // had changed the local record by itself.
  EXPECT_FALSE(protect_flag(id_of(1)).value_or(false)) << "the local record is left to the setter";
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].type, kBranchUnprotectedEvent);
}

TEST_F(BranchStanding, AFailedChangeSendsNoEvent) {
  add_branch("main", id_of(1));
  struct Case {
    bool protect;
    ErrorKind kind;
    const char* context;
  } cases[] = {
      {true, ErrorKind::Disconnected, "Failed to protect branch on remote"},
      {false, ErrorKind::Disconnected, "Failed to unprotect branch on remote"},
  };
  // The setter fails alike for both cases; they differ in the context added to the trace, which
  // must name the direction that was attempted.
  install_recording_setter(ErrorKind::Disconnected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    auto changed = run(protect_branch_by_text(repository(), "main", c.protect));
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().inner.kind(), c.kind);
    EXPECT_TRUE(trace_has(changed.error(), c.context));
  }
  auto unknown = run(protect_branch_by_text(repository(true, Remote::Offline), "nowhere", true));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(failure_of(unknown), std::make_pair(ErrorKind::BranchNotFound, std::string("nowhere")));
  // Covers the two failed setter calls and the unknown name together, as nothing clears the list
  // in between.
  EXPECT_TRUE(g_seen.empty());
}

// Cases where several refusals apply pin down which check comes first. The text in the error
// differs too: the first two refusals give the id in hex, the later ones the branch's name.
TEST_F(BranchStanding, ArchiveRefusesInTheOrderOfItsChecks) {
  const base::Id16 id = id_of(1);
  const std::string hex = base::id16_to_hex_string(id);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    ErrorKind kind;
    std::string text;
  } cases[] = {
      {"current", [&] {
         add_branch("main", id);
         ASSERT_TRUE(run(store_current_anchor_branch(repository(), id)).has_value());
       }, ErrorKind::DeleteCurrent, hex},
      {"no metadata", [&] { put_mapping("main", id); }, ErrorKind::BranchNotFound, hex},
      {"protected and default", [&] {
         add_branch("main", id);
         // 0x03 has bit 0 set and so counts as protected. The branch is also the default one, so
         // getting DeleteProtected shows that protection is checked before the default.
         set_protect_byte(id, 0x03);
         record_default_branch(id);
       }, ErrorKind::DeleteProtected, "main"},
      {"default", [&] {
         add_branch("main", id);
         set_protect_byte(id, 0x02);  // bit 0 clear: not protected
         record_default_branch(id);
       }, ErrorKind::DeleteDefault, "main"},
      {"root branch", [&] { add_branch("main", id, std::nullopt); }, ErrorKind::DeleteDefault, "main"},
      {"name taken by another", [&] {
         add_branch("main", id);
         // The name now belongs to id 2. Archiving id 1 must refuse, since clearing the mapping
         // would take the name away from the other branch.
         put_mapping("main", id_of(2));
       }, ErrorKind::BranchNotFound, "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses id 1 and the name "main", so fresh stores keep one arrangement from
    // leaking into the next.
    mutable_store = std::make_shared<MemoryMutableStore>();
    content = memory_content_store();
    c.arrange();
    // Cleared after arranging, so that only events sent by the removal itself can fail the check
    // below.
    g_seen.clear();
    auto removed = run(remove_branch_records(repository(true, Remote::Offline), id));
    EXPECT_EQ(failure_of(removed), std::make_pair(c.kind, c.text));
    EXPECT_TRUE(g_seen.empty());
  }
}

TEST_F(BranchStanding, ArchiveRemovesOnlyTheNameMapping) {
  const base::Id16 id = id_of(1);
  add_branch("main", id);
  put_value("branch-head", id, address_of(0x33));
  auto removed = run(remove_branch_records(repository(), id));
  ASSERT_TRUE(removed.has_value()) << describe(removed);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].type, kBranchArchivedEvent);
  EXPECT_EQ(g_seen[0].name, "main");
  // The entry is overwritten with an empty value, and the lookup that follows treats that as no
  // mapping.
  EXPECT_EQ(mutable_store->raw(repository_id, branch_name_key(kStoreKeyNamespace, "id", "main")),
            storage::MutableValue{});
  EXPECT_FALSE(run(lookup_branch_id(repository(true, Remote::Offline), "main")).has_value());
  // Metadata and head survive, so an archived branch can still be read by its id although its name
  // is free.
  EXPECT_TRUE(run(load_branch_metadata(repository(true, Remote::Offline), id)).has_value());
  EXPECT_EQ(raw_value("branch-head", id), address_of(0x33).bytes);

  // Without the write token the mapping stays.
  add_branch("other", id_of(2));
  auto refused = run(remove_branch_records(repository(false, Remote::Offline), id_of(2)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), ErrorKind::WriteRequired);
  EXPECT_TRUE(run(lookup_branch_id(repository(), "other")).has_value());
}

TEST_F(BranchStanding, TheServerDeletionNamesTheBranchAndKeepsItsFailures) {
  ASSERT_TRUE(run(delete_remote_branch(connection, repository_id, id_of(4))).has_value());
  EXPECT_EQ(deleting->deleted, std::vector<base::Id16>{id_of(4)});
  EXPECT_EQ(connection->requested_for, repository_id);

  // The refusal is left switched on for the rest of the test. Once the service is missing as well,
  // the trace names the connection step, because the deletion is no longer reached.
  deleting->refuse_delete = true;
  auto refused = run(delete_remote_branch(connection, repository_id, id_of(4)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trace_has(refused.error(), "Failed to delete branch on remote"));

  connection->no_service = true;
  auto unreachable = run(delete_remote_branch(connection, repository_id, id_of(4)));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(trace_has(unreachable.error(), "Failed to connect to remote revision service"));
}

}  // namespace
}  // namespace vesk::revision::testing
