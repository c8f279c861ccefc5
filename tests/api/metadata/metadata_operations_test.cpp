// The repository and branch metadata operations through the exports, as a host calls them: on a
// repository on disk whose server (the connection every open reaches) keeps the current metadata
// addresses, with the entries read back as metadata entry events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/types/typed_bytes.h"
#include "revision/metadata/metadata_fixture.h"
#include "revision/util/temp_dir.h"
#include "vesk/vesk.h"
#include "api/support/frame_hooks.h"

namespace vesk::api {
namespace {

using revision::testing::id_of;

// An owned copy of one metadata entry, comparable as a whole. Only the field that matches `kind`
// is filled; the other keeps its default, so equal entries compare equal in every member.
struct SeenEntry {
  std::string key;
  uint32_t kind = 0;
  uint64_t number = 0;
  std::string text;
  // Compares all four members, which lets the tests compare whole vectors of entries, order
  // included.
  friend bool operator==(const SeenEntry&, const SeenEntry&) = default;
};

// These two builders leave the field that does not apply at 0 or empty, just as the callback does;
// otherwise the comparison would fail.
SeenEntry text_entry(std::string key, std::string text) { return {std::move(key), VESK_METADATA_VALUE_TEXT, 0, std::move(text)}; }
SeenEntry number_entry(std::string key, uint64_t number) { return {std::move(key), VESK_METADATA_VALUE_NUMBER, number, ""}; }

// Lets the test framework print an entry when a comparison fails. `number_entry("size", 42)`
// appears as `size=`, the kind, then `:42:` with no text after it.
std::ostream& operator<<(std::ostream& out, const SeenEntry& entry) {
  return out << entry.key << "=" << entry.kind << ":" << entry.number << ":" << entry.text;
}

// Copies by length, so no terminating zero is needed. A null pointer becomes an empty string
// instead of being passed to the string constructor.
std::string copy_of(const VeskCString& text) { return text.ptr == nullptr ? std::string() : std::string(text.ptr, text.len); }

// Keeps the metadata entries and the result of one call, copied while the callback runs.
class Host {
 public:
  // Static, so that it fits a plain C function pointer; the host arrives through `context`, where
  // the callers pass its address. The lock covers the whole event, so callbacks from different
  // threads cannot mix their entries.
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<Host*>(context);
    std::lock_guard guard(host->mutex_);
    if (event->type == VESK_EVENT_METADATA_ENTRY) {
      VeskMetadataEntry entry;
      // The event data is raw bytes. Copying it into a typed object avoids reading it through a
      // cast pointer, with its alignment and aliasing rules. The copy still holds pointers to
      // text, which is copied next, within the callback.
      std::memcpy(&entry, event->data.bytes, sizeof entry);
      SeenEntry seen{copy_of(entry.key), entry.kind, 0, ""};
      // `kind` decides which member of `value` may be read. An entry of a further kind would be
      // kept with its key and kind only.
      if (entry.kind == VESK_METADATA_VALUE_NUMBER) seen.number = entry.value.number;
      if (entry.kind == VESK_METADATA_VALUE_TEXT) seen.text = copy_of(entry.value.text);
      host->entries_.push_back(seen);
    } else if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData result;
      std::memcpy(&result, event->data.bytes, sizeof result);
      // A later result replaces the message, while trace messages are appended, so each call whose
      // outcome is checked gets a host of its own.
      host->result_ = copy_of(result.result.message);
      for (size_t i = 0; i < result.result.trace.len; ++i) {
        host->trace_.push_back(copy_of(result.result.trace.data[i].message));
      }
    }
  }

  // Returns a copy made under the lock, so the caller can examine it without holding the mutex.
  std::vector<SeenEntry> entries() {
    std::lock_guard guard(mutex_);
    return entries_;
  }
  std::string result() {
    std::lock_guard guard(mutex_);
    return result_;
  }
  // True only if a whole trace message equals `message`; a part of one does not count.
  bool traced(const std::string& message) {
    std::lock_guard guard(mutex_);
    return std::find(trace_.begin(), trace_.end(), message) != trace_.end();
  }

 private:
  // Guards the three members below, which the callback writes and the test reads.
  std::mutex mutex_;
  std::vector<SeenEntry> entries_;
  std::string result_;
  std::vector<std::string> trace_;
};

// Borrows the string's characters. A view of a temporary would dangle after the statement, so the
// tests name their strings first.
VeskStringView metadata_view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

// String views of `texts`, valid while `texts` lives.
std::vector<VeskStringView> views(const std::vector<std::string>& texts) {
  std::vector<VeskStringView> out;
  for (const auto& text : texts) out.push_back(metadata_view(text));
  return out;
}

// The server is taken by value, which gives the coroutine its own share in it. A reference could
// dangle if the task ran after the caller had returned.
storage::Task<revision::ConnectOutcome> serve(std::shared_ptr<revision::testing::MetadataServer> server) {
  co_return revision::RemoteConnectionRef(server);
}

// The fixture redirects connections to a server held in memory, so the tests can count its calls
// and change its record behind the repository's back.
class MetadataOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write(".vesk/id", std::string(16, '\x5A'));
    tree.write(".vesk/instance", std::string(16, '\x17'));
    tree.write(".vesk/config.toml", "remote_url = \"vesk://metadata-server\"\n");
    // The target and the id are ignored, so every connection reaches the same server. The lambda
    // holds its own share of it and must be installed before the first operation.
    revision::set_connection_opener(
        [server = server](revision::ConnectionTarget, base::Id16) { return serve(server); });
  }
  // The opener is set outside the fixture object, so it would stay in place for later tests if it
  // were not put back here.
  void TearDown() override { testing::restore_frame_connection_opener(); }

  // The record borrows `root`. Flags such as `offline` and `local` start at zero, and only get()
  // changes them.
  VeskCommonArgs common() const {
    VeskCommonArgs args{};
    args.repository_path = metadata_view(root);
    return args;
  }

  // The three lists are passed with their own lengths, so a test can send lists that do not match.
  // In these tests format 1 yields a number and format 2 a text.
  int32_t set(const std::vector<std::string>& keys, const std::vector<std::string>& values,
              const std::vector<uint32_t>& formats, Host& host) {
    const auto key_views = views(keys), value_views = views(values);
    VeskRepositoryMetadataSetArgs args{{key_views.data(), key_views.size()},
                                       {value_views.data(), value_views.size()},
                                       {formats.data(), formats.size()}};
    const VeskCommonArgs c = common();
    return vesk_repository_metadata_set(&c, &args, &host, &Host::callback);
  }
  std::vector<SeenEntry> get(const std::string& key, bool offline = false, bool local = false) {
    Host host;
    VeskRepositoryMetadataGetArgs args{metadata_view(key)};
    VeskCommonArgs c = common();
    c.offline = offline ? 1 : 0;
    c.local = local ? 1 : 0;
    // Every read through this helper is expected to succeed, including one that finds nothing; a
    // test that needs a failing read calls the export itself.
    EXPECT_EQ(vesk_repository_metadata_get(&c, &args, &host, &Host::callback), 0) << host.result();
    return host.entries();
  }
  // The host comes from the caller because some clears are meant to fail and their message is
  // checked.
  int32_t clear(const std::vector<std::string>& keys, Host& host) {
    const auto key_views = views(keys);
    VeskRepositoryMetadataClearArgs args{{key_views.data(), key_views.size()}};
    const VeskCommonArgs c = common();
    return vesk_repository_metadata_clear(&c, &args, &host, &Host::callback);
  }

  revision::testing::TempDir tree;
  // Initialised from `tree`, so it has to be declared after it: members are initialised in the
  // order of declaration.
  const std::string root = tree.path().string();
  // Shared with the opener's lambda, so what a test changes here is what the next connection sees.
  std::shared_ptr<revision::testing::MetadataServer> server = std::make_shared<revision::testing::MetadataServer>();
};

TEST_F(MetadataOperationsTest, ARepositoryWithoutMetadataReportsNothing) {
  EXPECT_TRUE(get("").empty());
  // A key that is not there is no error: the call returns 0 and sends no entry.
  EXPECT_TRUE(get("description").empty());
}

TEST_F(MetadataOperationsTest, SetReportsTheNewEntriesAndGetReadsThemBack) {
  Host host;
  // `description` occurs twice. The second value replaces the first and the key moves behind the
  // others, which leaves `size`, `owner`, `description`: three entries from four.
  ASSERT_EQ(set({"description", "size", "owner", "description"}, {"first", "+42", "ann", "second"}, {2, 1, 2, 2}, host), 0)
      << host.result();
  const std::vector<SeenEntry> expected{number_entry("size", 42), text_entry("owner", "ann"),
                                        text_entry("description", "second")};
  EXPECT_EQ(host.entries(), expected);
  EXPECT_EQ(get(""), expected);
  EXPECT_EQ(get("owner"), std::vector<SeenEntry>{text_entry("owner", "ann")});
  EXPECT_TRUE(get("absent").empty());
}

TEST_F(MetadataOperationsTest, AnOfflineGetReadsTheLocalRecordWithoutAskingTheServer) {
  Host host;
  ASSERT_EQ(set({"owner"}, {"ann"}, {2}, host), 0) << host.result();
  // Another writer changes the server's record; a local-only read still sees the last one recorded.
  server->repository_hash = base::Address{};
  // The count before the offline read. An unchanged count shows that the answer came from the
  // local record, which the emptied address on the server could not have provided.
  const int gets = server->gets;
  EXPECT_EQ(get("", true), std::vector<SeenEntry>{text_entry("owner", "ann")});
  EXPECT_EQ(server->gets, gets);
  // The `local` switch alone still asks the server.
  EXPECT_TRUE(get("", false, true).empty());
  // The server was asked this time and its emptied record wins, so `ann` is no longer found
  // although the local copy had it.
  EXPECT_GT(server->gets, gets);
  EXPECT_TRUE(get("").empty());
}

TEST_F(MetadataOperationsTest, SettingNothingStillSwapsAndReportsEveryEntry) {
  Host first;
  ASSERT_EQ(set({"owner"}, {"ann"}, {2}, first), 0) << first.result();
  // The first set has already swapped, so the check below compares with this count instead of a
  // fixed number.
  const int swaps = server->swaps;
  Host nothing;
  ASSERT_EQ(set({}, {}, {}, nothing), 0) << nothing.result();
  // An empty set goes through the same exchange with the server, exactly one swap, and reports the
  // entries already there.
  EXPECT_EQ(server->swaps, swaps + 1);
  EXPECT_EQ(nothing.entries(), std::vector<SeenEntry>{text_entry("owner", "ann")});
}

TEST_F(MetadataOperationsTest, RefusedArgumentsEndTheCallWithTheirMessageAndChangeNothing) {
  struct Case {
    std::vector<std::string> keys, values;
    std::vector<uint32_t> formats;
    std::string message;
  };
  // The table holds a read-only key, two sets of lists whose lengths differ, and a value that is
  // no valid number. The messages are compared in full, with the counts they contain.
  const Case cases[] = {
      {{"name"}, {"x"}, {2}, "invalid arguments: cannot set read-only key 'name'"},
      {{"k"}, {}, {}, "invalid arguments: metadata requires matching keys, values, and formats (got 1 keys, 0 values, 0 formats)"},
      {{"k"}, {"a", "b"}, {2}, "invalid arguments: metadata requires matching keys, values, and formats (got 1 keys, 2 values, 1 formats)"},
      {{"k"}, {"-1"}, {1}, "invalid arguments: invalid metadata value '-1': invalid numeric value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Host host;
    EXPECT_EQ(set(c.keys, c.values, c.formats, host), 1);
    EXPECT_EQ(host.result(), c.message);
    EXPECT_TRUE(host.entries().empty());
  }
  // No set succeeds in this test, so the count stays at 0: each refusal came before the server's
  // record was touched.
  EXPECT_EQ(server->swaps, 0);
}

TEST_F(MetadataOperationsTest, ClearRefusesBuiltInKeysAndWithoutKeysKeepsOnlyThem) {
  Host setting;
  ASSERT_EQ(set({"description", "owner", "team"}, {"d", "ann", "red"}, {2, 2, 2}, setting), 0) << setting.result();
  Host refused;
  // One built-in key refuses the whole call. `owner` is listed first and could be cleared, yet it
  // is still there in the read further down.
  EXPECT_EQ(clear({"owner", "description"}, refused), 1);
  EXPECT_EQ(refused.result(), "invalid arguments: cannot clear built-in key 'description'");
  Host one;
  ASSERT_EQ(clear({"team"}, one), 0) << one.result();
  // Unlike a set, a successful clear sends no entries, so what remains has to be read back.
  EXPECT_TRUE(one.entries().empty());
  EXPECT_EQ(get(""), (std::vector<SeenEntry>{text_entry("description", "d"), text_entry("owner", "ann")}));
  Host all;
  // Without keys the clear removes `owner` and keeps the built-in `description`, where naming that
  // key would have been refused.
  ASSERT_EQ(clear({}, all), 0) << all.result();
  EXPECT_EQ(get(""), std::vector<SeenEntry>{text_entry("description", "d")});
}

TEST_F(MetadataOperationsTest, WithoutARemoteASetFails) {
  // The opener from SetUp is still installed, but without a remote URL in the configuration the
  // set has to fail.
  tree.write(".vesk/config.toml", "");
  Host host;
  EXPECT_NE(set({"owner"}, {"ann"}, {2}, host), 0);
  // The reason is looked up in the trace, not in the result message.
  EXPECT_TRUE(host.traced("remote connection required")) << host.result();
  EXPECT_TRUE(host.entries().empty());
}

TEST_F(MetadataOperationsTest, BranchMetadataIsSetReadAndClearedOnTheNamedBranch) {
  const base::Id16 branch = id_of(0xB3);
  const std::string branch_text = base::id16_to_hex_string(branch);
  auto revisions = std::make_shared<revision::testing::FakeRevisionClient>();
  // The branch must be known to the revision client before any call, because the operations below
  // name it by the hex text of its id.
  revisions->by_id[branch] = revision::RemoteBranchInfo{branch, revision::testing::address_of(0x77), {}, false};
  server->revisions = revisions;
  const VeskCommonArgs c = common();

  const std::vector<std::string> keys{"protect", "owner"}, values{"1", "ann"};
  const auto key_views = views(keys), value_views = views(values);
  const std::vector<uint32_t> formats{1, 2};
  // The arguments hold views into the strings and vectors declared above, which live until the end
  // of the test and so outlast each call.
  VeskBranchMetadataSetArgs set_args{metadata_view(branch_text), {key_views.data(), key_views.size()},
                                     {value_views.data(), value_views.size()}, {formats.data(), formats.size()}};
  Host setting;
  ASSERT_EQ(vesk_branch_metadata_set(&c, &set_args, &setting, &Host::callback), 0) << setting.result();
  const std::vector<SeenEntry> expected{number_entry("protect", 1), text_entry("owner", "ann")};
  EXPECT_EQ(setting.entries(), expected);
  // Looking up a missing key in a map would give a default address, so this fails both when no
  // address was stored and when an empty one was.
  EXPECT_NE(server->branch_hashes[branch], base::Address{});

  Host getting;
  // The key view is left empty, and every entry of the branch comes back.
  VeskBranchMetadataGetArgs get_args{metadata_view(branch_text), VeskStringView{}};
  ASSERT_EQ(vesk_branch_metadata_get(&c, &get_args, &getting, &Host::callback), 0) << getting.result();
  EXPECT_EQ(getting.entries(), expected);

  const std::vector<std::string> protect{"protect"};
  const auto protect_views = views(protect);
  VeskBranchMetadataClearArgs refused_args{metadata_view(branch_text), {protect_views.data(), protect_views.size()}};
  Host refused;
  // `protect` is built in for a branch, as `description` is for the repository, and may be set but
  // not cleared by name.
  EXPECT_EQ(vesk_branch_metadata_clear(&c, &refused_args, &refused, &Host::callback), 1);
  EXPECT_EQ(refused.result(), "invalid arguments: cannot clear built-in key 'protect'");

  VeskBranchMetadataClearArgs clear_args{metadata_view(branch_text), {}};
  Host clearing;
  ASSERT_EQ(vesk_branch_metadata_clear(&c, &clear_args, &clearing, &Host::callback), 0) << clearing.result();
  Host again;
  ASSERT_EQ(vesk_branch_metadata_get(&c, &get_args, &again, &Host::callback), 0) << again.result();
  // The clear without keys took `owner` away and left `protect` with its value of 1.
  EXPECT_EQ(again.entries(), std::vector<SeenEntry>{number_entry("protect", 1)});
}

TEST_F(MetadataOperationsTest, AnUnknownBranchIsAnArgumentError) {
  // A client with no branches registered, so the name cannot be resolved. The call ends as an
  // argument error that quotes the name.
  server->revisions = std::make_shared<revision::testing::FakeRevisionClient>();
  const std::string unknown = "no-such-branch";
  VeskBranchMetadataGetArgs args{metadata_view(unknown), VeskStringView{}};
  const VeskCommonArgs c = common();
  Host host;
  EXPECT_EQ(vesk_branch_metadata_get(&c, &args, &host, &Host::callback), 1);
  EXPECT_EQ(host.result(), "invalid arguments: branch 'no-such-branch' not found");
}

}  // namespace
}  // namespace vesk::api
