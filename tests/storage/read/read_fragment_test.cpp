/*
 * Tests how a single fragment is decoded and how a read recovers when a copy is missing, damaged
 * or temporarily unavailable. stored_leaf builds a fragment with its matching address, and tests
 * damage its payload or flags before placing it in the in-memory store, the in-memory server or
 * both. Reads go through read_fragment_healing, and the outcome is judged by the returned bytes,
 * the request counters and what the local store holds afterwards. Some tests also compare log
 * messages, which a plain function collects in globals while a LogCapture is alive.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "base/log/log.h"
#include "storage/compress/codec.h"
#include "storage/fragment/content_address.h"
#include "storage/read/read_fragment_healing.h"
#include "storage/support/error_values.h"
#include "storage/write/support/content_reader.h"

namespace vesk::storage {
namespace {

using testing::MemoryRemote;
using testing::MemoryStore;
using testing::run_task;

const PartitionId kFragmentPartition = testing::partition_of(0x33);

struct LogRecord {
  uint32_t level;
  std::string message;
};
// Guards g_log, since the sink may append while messages() copies. Both are globals because the
// sink is a plain function with no object to keep its records in.
std::mutex g_log_mutex;
std::vector<LogRecord> g_log;

void capture(uint32_t level, std::string_view target, std::string_view message) {
  // Drops the messages of other modules, so that tests can compare exact counts.
  if (target != "vesk_storage::read") return;
  std::lock_guard lock(g_log_mutex);
  g_log.push_back({level, std::string(message)});
}

// Level numbers as the sink receives them. messages() matches one level exactly and does not treat
// it as a lower bound.
constexpr uint32_t kLogDetail = 2, kLogWarning = 4, kLogError = 5;

// Has to be created before the read whose messages are wanted. Two at once would interfere,
// because they share g_log and the first to be destroyed removes the sink for both.
struct LogCapture {
  LogCapture() {
    // capture takes this same mutex, which is not recursive, so nothing called in this constructor
    // may log to the captured target.
    std::lock_guard lock(g_log_mutex);
    g_log.clear();
    base::set_log_level(base::LogLevel::Debug);
    base::set_log_sink(capture);
  }
  ~LogCapture() {
    base::set_log_sink(nullptr);
    base::set_log_level(base::LogLevel::None);
  }
  std::vector<std::string> messages(uint32_t level) const {
    std::lock_guard lock(g_log_mutex);
    std::vector<std::string> out;
    for (const auto& record : g_log) {
      if (record.level == level) out.push_back(record.message);
    }
    return out;
  }
};

// content is the plain data and payload is what a store keeps; the two are equal for a raw leaf.
// Tests that damage a leaf change payload and leave content and address as they were.
struct Stored {
  std::vector<uint8_t> content;
  AddressWithId address;
  Fragment header;
  std::vector<uint8_t> payload;
};

// A leaf as a writer would store it: zstd when `compressed`, raw otherwise.
Stored stored_leaf(size_t size, bool compressed, uint32_t seed) {
  Stored leaf;
  leaf.content = compressed ? testing::text_content(size, seed) : testing::random_content(size, seed);
  // The hash is taken over the uncompressed content, so compressing the leaf further down does not
  // change its address.
  leaf.address.address = content_address(leaf.content);
  // Leaves built here all get the same id, so only the hash tells them apart.
  leaf.address.id.bytes[0] = 9;
  // Describes a raw leaf: no flags, and both sizes equal. Compression replaces the whole header.
  leaf.header = Fragment{0, static_cast<uint32_t>(size), size};
  leaf.payload = leaf.content;
  if (compressed) {
    auto coded = compress(leaf.header, leaf.content, CompressionMode::Zstd, ByteBuffer(compress_bound(size, CompressionMode::Zstd)));
    EXPECT_TRUE(coded);
    leaf.header = coded->header;
    // Copies only the bytes the codec produced. The buffer handed to it was sized for the worst
    // case and is usually larger.
    leaf.payload.assign(coded->payload.data(), coded->payload.data() + coded->payload.size());
  }
  return leaf;
}

std::vector<uint8_t> bytes_of(const SharedBytes& bytes) { return {bytes.data(), bytes.data() + bytes.size()}; }

StoreOptions options_with(bool decompress, bool verify) {
  StoreOptions options;
  options.decompress = decompress;
  options.verify = verify;
  return options;
}

TEST(DecodeFragment, ReturnsWhatTheSwitchesAskFor) {
  Stored zstd = stored_leaf(40000, true, 1);
  Stored raw = stored_leaf(1000, false, 2);
  struct Case {
    const Stored* leaf;
    bool decompress;
    bool verify;
    bool content_expected;
  };
  // With decompress off, a zstd leaf comes back in its stored form even when verify is on, so
  // checking the hash must not change what is returned. A raw leaf yields its content either way,
  // since payload and content are the same.
  const Case cases[] = {{&zstd, false, false, false}, {&zstd, false, true, false}, {&zstd, true, false, true},
                        {&zstd, true, true, true},    {&raw, true, false, true},   {&raw, false, true, true}};
  for (const Case& c : cases) {
    auto decoded = run_task(decode_fragment(options_with(c.decompress, c.verify), SharedBytes::copy_of(c.leaf->payload),
                                            c.leaf->header, c.leaf->address));
    ASSERT_TRUE(decoded) << c.decompress << c.verify;
    if (c.content_expected) {
      EXPECT_EQ(bytes_of(decoded->payload), c.leaf->content);
      // The header has to match the returned bytes: once decoded, it must no longer say that they
      // are compressed.
      EXPECT_FALSE(decoded->header.is_compressed());
    } else {
      EXPECT_EQ(bytes_of(decoded->payload), c.leaf->payload);
      EXPECT_EQ(decoded->header, c.leaf->header);
    }
  }
}

TEST(DecodeFragment, RefusesWrongContentAndUnknownCodecs) {
  Stored zstd = stored_leaf(5000, true, 3);
  Stored raw = stored_leaf(500, false, 4);
  AddressWithId wrong = raw.address;
  // Flipping a single bit is enough for a mismatch. The error names the hash computed from the
  // payload, which is the leaf's true address and not the one asked for.
  wrong.address.bytes[5] ^= 1;
  struct Case {
    const Stored* leaf;
    uint32_t flags;
    AddressWithId address;
    error_set::ErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {&raw, 0, wrong, error_set::ErrorKind::Internal,
       "fragment hash mismatch, got " + base::address32_to_hex_string(raw.address.address)},
      {&zstd, FRAGMENT_FLAG_GAVREL, zstd.address, error_set::ErrorKind::NotSupported,
       "Operation not supported: encountered an Gavrel compressed fragment but this client was built without Gavrel "
       "support"},
      {&zstd, 0x10, zstd.address, error_set::ErrorKind::NotSupported,
       "Operation not supported: encountered a fragment with an unknown compression algorithm; update the client"},
  };
  for (const Case& c : cases) {
    Fragment header = c.leaf->header;
    // Zero keeps the leaf's own flags. Any other value replaces them all, so the zstd mark
    // disappears and only the codec under test remains.
    if (c.flags) header.flags = c.flags;
    auto decoded = run_task(decode_fragment(StoreOptions{}, SharedBytes::copy_of(c.leaf->payload), header, c.address));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().inner.kind(), c.kind);
    EXPECT_EQ(error_set::traced_to_string(decoded.error()), c.text);
  }
}

// Holds one local store and one server, both empty at first. Passing with_remote as false hands
// the read a null remote, which is a different case from a remote switched off by use_remote.
struct ReadFragmentFixture {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<MemoryRemote> remote = std::make_shared<MemoryRemote>();

  StorageResult<ReadFragment> read(const AddressWithId& address, StoreOptions options = {}, bool with_remote = true) {
    return run_task(read_fragment_healing(options, store, kFragmentPartition, address, with_remote ? remote : nullptr));
  }
  // The partition can differ from the one read() asks for, which lets a test place a copy where
  // only a search across partitions finds it.
  void put_local(const Stored& leaf, PartitionId partition = kFragmentPartition) {
    store->insert(partition, leaf.address, MemoryStore::Entry{leaf.header, leaf.payload});
  }
  void put_remote(const Stored& leaf) { remote->insert(leaf.address, leaf.header, leaf.payload); }
};

TEST(ReadFragmentHealing, TheZeroAddressIsEmptyWithoutLookingAnywhere) {
  ReadFragmentFixture f;
  StoreOptions options;
  // With both sources switched off, any other address could not be found, so success shows that
  // the zero address is answered before a source is chosen.
  options.use_local = false;
  options.use_remote = false;
  auto read = f.read(AddressWithId{}, options);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->header, Fragment{});
  EXPECT_TRUE(read->payload.empty());
  EXPECT_EQ(f.store->gets.load() + f.remote->gets.load(), 0);
}

TEST(ReadFragmentHealing, PrefersTheLocalCopyAndFindsItUnderAnotherPartition) {
  // The local copy lies under partition 0x44 while the read asks for 0x33. Without exact_match
  // that copy is used and the server is not asked. With it, the copy does not count and one fetch
  // follows.
  for (bool exact : {false, true}) {
    ReadFragmentFixture f;
    Stored leaf = stored_leaf(3000, true, 5);
    f.put_local(leaf, testing::partition_of(0x44));
    f.put_remote(leaf);
    StoreOptions options;
    options.exact_match = exact;
    auto read = f.read(leaf.address, options);
    ASSERT_TRUE(read);
    EXPECT_EQ(bytes_of(read->payload), leaf.content);
    EXPECT_EQ(f.remote->gets.load(), exact ? 1 : 0);
  }
}

TEST(ReadFragmentHealing, AnOverloadedLocalStoreIsAskedAgain) {
  ReadFragmentFixture f;
  Stored leaf = stored_leaf(3000, true, 9);
  f.put_local(leaf);
  // The first two lookups report overload and the third succeeds, which gives the count of 3
  // below. No server is passed, so the content can only come from the repeated local lookup.
  f.store->overloaded_gets = 2;
  auto read = f.read(leaf.address, StoreOptions{}, false);
  ASSERT_TRUE(read) << error_set::traced_to_string(read.error());
  EXPECT_EQ(bytes_of(read->payload), leaf.content);
  EXPECT_EQ(f.store->gets.load(), 3);
}

TEST(ReadFragmentHealing, ReplacesACorruptLocalCopyWithTheServers) {
  LogCapture log;
  ReadFragmentFixture f;
  // The leaf is raw, so no decoder can stumble over the changed byte; only the hash check reveals
  // it.
  Stored leaf = stored_leaf(2000, false, 6);
  Stored damaged = leaf;
  damaged.payload[100] ^= 0xFF;
  f.put_local(damaged);
  f.put_remote(leaf);
  auto read = f.read(leaf.address);
  ASSERT_TRUE(read);
  EXPECT_EQ(bytes_of(read->payload), leaf.content);
  auto entry = f.store->entry(kFragmentPartition, leaf.address);
  // Both the entry and its payload may be absent, and the following lines dereference both.
  ASSERT_TRUE(entry && entry->payload);
  EXPECT_EQ(*entry->payload, leaf.payload);
  // The repaired entry is marked as also held by the server, a flag that the leaf placed here did
  // not have.
  EXPECT_TRUE(entry->header.has(FRAGMENT_FLAG_REMOTE));
  EXPECT_EQ(log.messages(kLogDetail).size(), 1u);
}

// A read that asks for a vector gets the content in one it can take over, decoded on the calling
// task (the smaller two sizes) or on the compute pool; a damaged local copy still fails its decode
// and is replaced.
TEST(ReadFragmentHealing, DecodesIntoAVectorTheReaderTakesOver) {
  struct Case {
    size_t size;
    bool damaged;
  };
  const Case cases[] = {{3000, false}, {40000, false}, {100000, false}, {3000, true}, {40000, true}, {100000, true}};
  for (const Case& c : cases) {
    ReadFragmentFixture f;
    // The bool adds 1 to the seed, so the damaged and the intact case of one size use different
    // content.
    Stored leaf = stored_leaf(c.size, true, static_cast<uint32_t>(c.size) + c.damaged);
    Stored local = leaf;
    // Changes a byte in the middle of the compressed payload and leaves the header intact.
    if (c.damaged) local.payload[local.payload.size() / 2] ^= 0x5A;
    f.put_local(local);
    f.put_remote(leaf);
    StoreOptions options;
    options.decode_to_vector = true;
    auto read = f.read(leaf.address, options);
    ASSERT_TRUE(read) << c.size << " " << c.damaged;
    EXPECT_EQ(f.remote->gets.load(), c.damaged ? 1 : 0);
    // Hands the buffer itself to the caller instead of a copy. The result is empty when the
    // payload is not held in a vector, hence the assertion before it is used.
    auto taken = read->payload.take_vector();
    ASSERT_TRUE(taken) << c.size << " " << c.damaged;
    // The form with four iterators compares the lengths too, so a result that is too short or too
    // long also fails.
    EXPECT_TRUE(std::equal(taken->begin(), taken->end(), leaf.content.begin(), leaf.content.end()));
    EXPECT_FALSE(read->header.is_compressed());
  }
}

TEST(ReadFragmentHealing, WithoutVerificationRawDamageGoesUnnoticed) {
  ReadFragmentFixture f;
  Stored leaf = stored_leaf(2000, false, 7);
  // Only payload changes, while the address still belongs to the original content. The read is
  // therefore compared with the damaged payload further down.
  leaf.payload[0] ^= 1;
  f.put_local(leaf);
  auto read = f.read(leaf.address, options_with(true, false));
  ASSERT_TRUE(read);
  EXPECT_EQ(bytes_of(read->payload), leaf.payload);
}

TEST(ReadFragmentHealing, ReportsMissingFragmentsWithoutAServer) {
  ReadFragmentFixture f;
  Stored leaf = stored_leaf(100, false, 8);
  StoreOptions no_remote;
  no_remote.use_remote = false;
  // Two ways of having no server: one is passed but switched off by the options, or none is passed
  // at all. Both must give the same error, carrying the address that was asked for.
  for (auto [options, with_remote] : {std::pair{no_remote, true}, std::pair{StoreOptions{}, false}}) {
    auto read = f.read(leaf.address, options, with_remote);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().inner.kind(), error_set::ErrorKind::AddressNotFound);
    EXPECT_EQ(read.error().inner.value().address_with_id(), leaf.address);
  }
  EXPECT_EQ(f.remote->gets.load(), 0);
  // The count of fetches in flight must be back at zero after a failed read, or later readers of
  // it would see a fetch that does not exist.
  EXPECT_EQ(remote_fetches_in_flight(), 0u);
}

TEST(ReadFragmentHealing, KeepsAFetchedCopyWhenAskedOrWhenTheFragmentWantsIt) {
  struct Case {
    bool local_cache;
    uint32_t flags;
    bool kept;
  };
  // Either reason is enough to keep the copy: the reader's local_cache option or the flag in the
  // fragment's own header. With neither, the content is returned and the store stays empty.
  for (const Case& c : {Case{false, 0, false}, Case{true, 0, true}, Case{false, FRAGMENT_FLAG_KEEP_LOCAL, true}}) {
    ReadFragmentFixture f;
    Stored leaf = stored_leaf(9000, true, 9);
    leaf.header.flags |= c.flags;
    f.put_remote(leaf);
    StoreOptions options;
    options.local_cache = c.local_cache;
    auto read = f.read(leaf.address, options);
    ASSERT_TRUE(read);
    EXPECT_EQ(bytes_of(read->payload), leaf.content);
    auto entry = f.store->entry(kFragmentPartition, leaf.address);
    ASSERT_EQ(entry.has_value(), c.kept);
    if (c.kept) {
      // The caller receives decoded content while the store keeps the compressed payload, so the
      // cached header must go on describing the compressed form. Only the remote flag is added to
      // it.
      EXPECT_EQ(*entry->payload, leaf.payload) << "kept as the server sent it";
      EXPECT_EQ(entry->header.flags, leaf.header.flags | FRAGMENT_FLAG_REMOTE);
    }
  }
}

TEST(ReadFragmentHealing, MapsServerFailures) {
  struct Case {
    std::vector<error_set::ErrorKind> failures;
    bool ok;
    error_set::ErrorKind kind;
    int resets;
  };
  // SlowDown is retried without resetting the connection, while Maintenance and NotAuthorized cost
  // one reset each. Six Maintenance answers use up the attempts with 5 resets, so a reset happens
  // between attempts but not after the last. In the cases that succeed, Internal is just a filler,
  // as the kind is compared only on failure.
  const std::vector<Case> cases = {
      {{error_set::ErrorKind::NotFound}, false, error_set::ErrorKind::AddressNotFound, 0},
      {{error_set::ErrorKind::NoRemote}, false, error_set::ErrorKind::AddressNotFound, 0},
      {{error_set::ErrorKind::Disconnected}, false, error_set::ErrorKind::Disconnected, 0},
      {{error_set::ErrorKind::SlowDown, error_set::ErrorKind::SlowDown}, true, error_set::ErrorKind::Internal, 0},
      {{error_set::ErrorKind::Maintenance, error_set::ErrorKind::NotAuthorized},
       true,
       error_set::ErrorKind::Internal,
       2},
      {std::vector<error_set::ErrorKind>(6, error_set::ErrorKind::Maintenance), false,
       error_set::ErrorKind::NotConnected, 5},
  };
  for (const Case& c : cases) {
    ReadFragmentFixture f;
    Stored leaf = stored_leaf(500, false, 10);
    f.put_remote(leaf);
    f.remote->get_failures = c.failures;
    auto read = f.read(leaf.address);
    ASSERT_EQ(read.has_value(), c.ok) << c.failures.size();
    EXPECT_EQ(f.remote->resets.load(), c.resets);
    if (!c.ok) { EXPECT_EQ(read.error().inner.kind(), c.kind); }
    if (c.kind == error_set::ErrorKind::NotConnected) {
      EXPECT_EQ(testing::inner_text(read.error()), "Not connected to remote: Server is in maintenance mode");
    }
  }
}

TEST(ReadFragmentHealing, AsksTheServerToHealADamagedCopy) {
  struct Case {
    uint8_t heal_answer;
    bool healed_copy_good;
    bool ok;
    std::vector<std::string> warnings, errors;
  };
  // Only answer 1 leads to another fetch; 0 and 2 both count as not healed. In the second case the
  // server claims success but still sends the damaged payload, which must end in an error and not
  // in another round.
  for (const Case& c : {Case{1, true, true, {}, {}}, Case{1, false, false, {}, {}}, Case{0, true, false, {}, {}},
                        Case{2, true, false, {}, {}}}) {
    LogCapture log;
    ReadFragmentFixture f;
    Stored leaf = stored_leaf(3000, false, 11);
    Stored damaged = leaf;
    damaged.payload[7] ^= 0x40;
    f.put_remote(damaged);
    f.remote->heal_answer = c.heal_answer;
    f.remote->healed_payload = c.healed_copy_good ? leaf.payload : damaged.payload;
    auto read = f.read(leaf.address);
    ASSERT_EQ(read.has_value(), c.ok) << int(c.heal_answer);
    // One request for healing is made whatever the answer, even when the copy fetched afterwards
    // is still damaged.
    EXPECT_EQ(f.remote->verifies.load(), 1);
    EXPECT_EQ(log.messages(kLogWarning).size(), 1u);
    std::string hex = base::address32_to_hex_string(leaf.address.address);
    if (c.ok) {
      EXPECT_EQ(bytes_of(read->payload), leaf.content);
      EXPECT_EQ(log.messages(kLogDetail), std::vector<std::string>{"Server healed fragment " + hex + ", retrying fetch"});
    } else if (c.heal_answer == 1) {
      ASSERT_EQ(log.messages(kLogError).size(), 1u);
      // rfind with position 0 tests for a prefix. The text after the colon gives the cause and is
      // not compared.
      EXPECT_EQ(log.messages(kLogError)[0].rfind("Fragment " + hex + " still corrupt after heal: ", 0), 0u);
    } else {
      EXPECT_EQ(log.messages(kLogError), std::vector<std::string>{"Server did not heal fragment " + hex});
    }
  }
}

TEST(ReadFragmentHealing, NeverCachesADamagedServerCopy) {
  ReadFragmentFixture f;
  Stored leaf = stored_leaf(3000, false, 12);
  Stored damaged = leaf;
  damaged.payload[1] ^= 2;
  f.put_remote(damaged);
  f.remote->heal_answer = 0;
  // Verification is switched off, yet the read has to fail. Raw damage in a local copy passes with
  // these switches, but a server copy about to be cached must still match its address, or the
  // damage would be stored for later reads.
  StoreOptions options = options_with(true, false);
  options.local_cache = true;
  auto read = f.read(leaf.address, options);
  EXPECT_FALSE(read);
  EXPECT_EQ(f.store->entry_count(), 0u);
}

TEST(ReadFragmentHealing, UnsupportedCodecsEndTheReadAtOnce) {
  for (uint32_t flags : {uint32_t{0x10}, FRAGMENT_FLAG_GAVREL}) {
    ReadFragmentFixture f;
    Stored leaf = stored_leaf(3000, true, 13);
    leaf.header.flags = flags;
    f.put_local(leaf);
    // A readable copy waits on the server, but the read must not ask for it: a codec that the
    // client lacks is not treated as damage, so the local copy is neither replaced nor bypassed.
    f.put_remote(stored_leaf(3000, true, 13));
    auto read = f.read(leaf.address);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().inner.kind(), error_set::ErrorKind::NotSupported);
    EXPECT_EQ(f.remote->gets.load(), 0);
  }
}

}  // namespace
}  // namespace vesk::storage
