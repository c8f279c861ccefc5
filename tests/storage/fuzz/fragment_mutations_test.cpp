// Damaged fragments as a store or a peer may hand them over: mutated headers, payloads and fragment
// lists go through the header decoder, the payload checks, the codecs, the list window checks and
// every reassembly path. Each must give a value or an error, never read past the bytes it was given.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "error_set/debug_text.h"
#include "storage/compress/codec.h"
#include "storage/defragment/list_window.h"
#include "storage/defragment/tree_builder.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_address.h"
#include "storage/local/payload_check.h"
#include "support/mutation_corpus.h"

namespace vesk::storage {
namespace {

using mutation::MutationCorpus;
using mutation::MutationPlan;

// g++ 12 reports the move of the vector's first bytes into its grown storage, when the insert below
// reallocates, as a copy past their end (a false -Warray-bounds report of its inliner, on code that is right,
// which comes back as -Wstringop-overread once the first is off).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::vector<uint8_t> framed(const Fragment& header, std::span<const uint8_t> payload) {
  auto head = encode_fragment_header(header);
  std::vector<uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}
#pragma GCC diagnostic pop

std::vector<uint8_t> compressed_leaf(std::span<const uint8_t> content, CompressionMode mode) {
  const Fragment raw{0, uint32_t(content.size()), content.size()};
  auto coded = compress(raw, content, mode, ByteBuffer(compress_bound(raw.size_payload, mode)));
  EXPECT_TRUE(coded.has_value());
  EXPECT_TRUE(coded->header.is_compressed());
  return framed(coded->header, coded->payload.span());
}

std::vector<uint8_t> list_payload(const std::vector<FragmentReference>& entries) {
  std::vector<uint8_t> payload(entries.size() * kFragmentReferenceBytes);
  for (size_t i = 0; i < entries.size(); ++i) write_fragment_list_entry(payload, i, entries[i]);
  return payload;
}

// A view of `bytes` that keeps them in their own exact-size heap block.
SharedBytes exact_bytes(std::span<const uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  return SharedBytes::with_owner(owner, *owner);
}

struct LeafSeed {
  std::vector<uint8_t> content;
  std::vector<uint8_t> stored;  // header and payload
};

std::vector<LeafSeed> leaf_seeds() {
  const auto random = testing::random_content(300, 7);
  const auto text = testing::text_content(6000, 3);
  return {
      {random, framed(Fragment{0, uint32_t(random.size()), random.size()}, random)},
      {text, compressed_leaf(text, CompressionMode::Lz4)},
      {text, compressed_leaf(text, CompressionMode::Zstd)},
  };
}

TEST(StoredFormatMutations, FragmentHeadersAndPayloadsDecodeWithinTheirBytes) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const LeafSeed& seed : leaf_seeds()) {
    const Fragment header = decode_fragment_header(std::span<const uint8_t>(seed.stored).first<16>());
    const std::span<const uint8_t> payload = std::span<const uint8_t>(seed.stored).subspan(16);
    ASSERT_TRUE(check_fragment_payload(header, payload.size()).has_value());
    auto address = fragment_content_address(header, payload);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(*address, content_address(seed.content));
    EXPECT_EQ(*payload_address(header, payload), content_address(seed.content));
    seeds.push_back(seed.stored);
  }
  MutationPlan plan{.boundaries = {kFragmentHeaderBytes, 4, 8}, .random_count = 3000};
  const size_t count = MutationCorpus(seeds, plan).for_each([](std::span<const uint8_t> bytes, const std::string& what) {
    if (bytes.size() < kFragmentHeaderBytes) return;
    const auto head = bytes.first<kFragmentHeaderBytes>();
    const Fragment header = decode_fragment_header(head);
    EXPECT_TRUE(std::ranges::equal(encode_fragment_header(header), head)) << what;
    const std::span<const uint8_t> payload = bytes.subspan(kFragmentHeaderBytes);
    (void)check_fragment_payload(header, payload.size());
    if (auto address = fragment_content_address(header, payload); address && !header.is_compressed()) {
      EXPECT_EQ(*address, content_address(payload)) << what;
    }
    (void)payload_address(header, payload);
    if (header.is_compressed() && header.size_content <= FRAGMENT_SIZE_THRESHOLD) {
      auto plain = decompress_fragment(header, payload, ByteBuffer(header.size_content));
      if (plain) {
        EXPECT_LE(plain->payload.size(), header.size_content) << what;
      }
      if (auto decoded = decode_payload(header, payload)) {
        EXPECT_LE(decoded->size(), header.size_content) << what;
      }
    }
  });
  EXPECT_GT(count, 3000u);
}

// The list's entries as every reader walks them: each entry and the end of its chunk.
uint64_t walk_entries(const ListEntries& entries, uint64_t window_end) {
  uint64_t sum = 0;
  for (size_t i = 0; i < entries.size(); ++i) sum += entries.at(i).offset_content ^ entries.chunk_end(i, window_end);
  return sum;
}

TEST(StoredFormatMutations, FragmentListNeverReadsPastItsPayload) {
  Address a;
  a.bytes.fill(0x11);
  Address b;
  b.bytes.fill(0x22);
  const std::vector<std::pair<std::vector<FragmentReference>, uint64_t>> lists = {
      {{{a, 0}}, 100},
      {{{a, 0}, {b, 100}, {a, 250}}, 400},
      {{{b, 1000}, {a, 5000}}, 4500},
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& [entries, total] : lists) {
    const auto payload = list_payload(entries);
    const Fragment header{FRAGMENT_FLAG_FRAGMENTED, uint32_t(payload.size()), total};
    auto parsed = list_entries(header, exact_bytes(payload));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), entries.size());
    EXPECT_EQ(parsed->at(entries.size() - 1), entries.back());
    EXPECT_TRUE(check_list_window(*parsed, entries.front().offset_content, total).has_value());
    seeds.push_back(framed(header, payload));
  }
  MutationPlan plan{.boundaries = {kFragmentHeaderBytes, kFragmentHeaderBytes + kFragmentReferenceBytes,
                                   kFragmentHeaderBytes + 32},
                    .random_count = 3000,
                    .field_width = 8};
  MutationCorpus(seeds, plan).for_each([](std::span<const uint8_t> bytes, const std::string& what) {
    if (bytes.size() < kFragmentHeaderBytes) return;
    const Fragment header = decode_fragment_header(bytes.first<kFragmentHeaderBytes>());
    auto entries = list_entries(header, exact_bytes(bytes.subspan(kFragmentHeaderBytes)));
    if (!entries) return;
    EXPECT_EQ(entries->size(), (bytes.size() - kFragmentHeaderBytes) / kFragmentReferenceBytes) << what;
    const uint64_t origin = entries->empty() ? 0 : entries->at(0).offset_content;
    auto end = window_end(origin, header.size_content);
    if (!end) return;
    (void)walk_entries(*entries, *end);
    if (!check_list_window(*entries, origin, header.size_content)) return;
    // An accepted list cuts its window into chunks that add up to it.
    uint64_t covered = 0;
    for (size_t i = 0; i < entries->size(); ++i) covered += entries->chunk_end(i, *end) - entries->at(i).offset_content;
    EXPECT_EQ(covered, header.size_content) << what;
  });
}

// The content the entries of a list name, in entry order, ignoring their offsets; none when a child
// is missing. A sound reader that accepts a list gives exactly this.
std::optional<std::vector<uint8_t>> named_content(const testing::MemoryStore& store, std::span<const uint8_t> list,
                                                  int depth = 0) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < fragment_list_length(list); ++i) {
    auto child = store.entry(testing::kTreePartition, AddressWithId{fragment_list_entry(list, i).address, testing::kTreeId});
    if (!child || !child->payload || depth > 10) return std::nullopt;
    if (!child->header.is_list()) {
      out.insert(out.end(), child->payload->begin(), child->payload->end());
      continue;
    }
    auto below = named_content(store, *child->payload, depth + 1);
    if (!below) return std::nullopt;
    out.insert(out.end(), below->begin(), below->end());
  }
  return out;
}

class DefragmentMutations : public ::testing::Test {
 protected:
  std::filesystem::path scratch_ = std::filesystem::temp_directory_path() /
                                   ("vesk-fuzz-defragment-" + std::to_string(::getpid()));
  void TearDown() override { std::filesystem::remove(scratch_); }
};

// Two roots over the same four leaves: a list of the leaves, and a list of two lists of two leaves.
// The mutations hit a root's header and payload, which a reader gets from a peer or the store.
TEST_F(DefragmentMutations, MutatedRootListsReassembleExactlyOrFail) {
  testing::TreeBuilder tree;
  std::vector<uint8_t> content;
  std::vector<testing::Node> leaves;
  for (uint32_t k = 0; k < 4; ++k) {
    auto bytes = testing::random_content(k == 3 ? 500 : 700 + 50 * k, k);
    leaves.push_back(tree.leaf(bytes));
    content.insert(content.end(), bytes.begin(), bytes.end());
  }
  const testing::Node first_half = tree.list_of({leaves[0], leaves[1]});
  const testing::Node second_half = tree.list_of({leaves[2], leaves[3]}, first_half.header.size_content);
  std::vector<std::vector<uint8_t>> seeds;
  for (const testing::Node& root : {tree.list_of(leaves), tree.list_of({first_half, second_half})}) {
    const auto stored = tree.store->entry(testing::kTreePartition, AddressWithId{root.address, testing::kTreeId});
    seeds.push_back(framed(root.header, *stored->payload));
  }

  auto read_root = [&](const Fragment& header, std::span<const uint8_t> bytes,
                       testing::Path path) -> StorageResult<std::vector<uint8_t>> {
    const DefragmentRoot root{AddressWithId{Address{}, testing::kTreeId}, header, exact_bytes(bytes)};
    switch (path) {
      case testing::Path::Stream: return testing::run_task(testing::stream_tree(tree.source(), root));
      case testing::Path::File: {
        int fd = ::open(scratch_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(std::min<uint64_t>(header.size_content, 1 << 20))), 0);
        auto done = testing::run_task(
            defragment_into_sink(tree.source(), root, DefragmentSink(std::make_shared<SharedOutputFile>(fd))));
        if (!done) return std::unexpected(std::move(done.error()));
        return testing::read_whole_file(scratch_);
      }
      default: {
        auto out = std::make_shared<std::vector<uint8_t>>(std::min<uint64_t>(header.size_content, 1 << 20));
        auto done = testing::run_task(defragment_list_range(tree.source(), header, exact_bytes(bytes),
                                                            OutputSpan(out, *out), 0, out->size(), std::nullopt, 1));
        if (!done) return std::unexpected(std::move(done.error()));
        return *out;
      }
    }
  };
  for (const auto& seed : seeds) {
    const Fragment header = decode_fragment_header(std::span<const uint8_t>(seed).first<kFragmentHeaderBytes>());
    for (testing::Path path : {testing::Path::Stream, testing::Path::File, testing::Path::Buffer}) {
      auto whole = read_root(header, std::span<const uint8_t>(seed).subspan(kFragmentHeaderBytes), path);
      ASSERT_TRUE(whole) << testing::path_name(path) << ": " << error_set::traced_to_string(whole.error());
      EXPECT_EQ(*whole, content) << testing::path_name(path);
    }
  }

  MutationPlan plan{.boundaries = {kFragmentReferenceBytes, 32}, .random_count = 150, .field_width = 8,
                    .max_field_positions = 24};
  const size_t count = MutationCorpus(seeds, plan)
                           .for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    if (bytes.size() < kFragmentHeaderBytes) return;
    Fragment header = decode_fragment_header(bytes.first<kFragmentHeaderBytes>());
    // A root is a list; its size is what the caller sized its output by.
    header.flags |= FRAGMENT_FLAG_FRAGMENTED;
    if (header.size_content > (1 << 20)) return;
    for (testing::Path path : {testing::Path::Stream, testing::Path::File, testing::Path::Buffer}) {
      auto read = read_root(header, bytes.subspan(kFragmentHeaderBytes), path);
      // Whatever a damaged list claims, what comes out is the content its entries name or nothing.
      if (read) {
        const auto list = bytes.subspan(kFragmentHeaderBytes);
        EXPECT_EQ(read->size(), header.size_content) << what << " via " << testing::path_name(path);
        EXPECT_EQ(std::optional(*read), named_content(*tree.store, list.first(list.size() - list.size() % 40)))
            << what << " via " << testing::path_name(path);
      }
    }
  });
  EXPECT_GT(count, 300u);
}

}  // namespace
}  // namespace vesk::storage
