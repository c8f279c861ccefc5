// Seeds of the storage targets, written by the stores' own writers.
#include <fstream>
#include <iterator>

#include "fuzz_input.h"
#include "seed_corpus.h"
#include "storage/compress/codec.h"
#include "storage/fragment/fragment_list.h"
#include "storage/local/fan_out.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/mutable_bucket.h"

namespace vesk::fuzz {
namespace {

using namespace storage;

// Reads the whole file into memory in binary mode, so no byte is translated on the way. A file
// that cannot be opened gives an empty vector rather than an error, because the stream iterator
// then starts at its end.
std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// g++ 12 reports the move of the vector's first bytes into its grown storage, when the insert below
// reallocates, as a copy past their end (a false -Warray-bounds report of its inliner, on code that is right,
// which comes back as -Wstringop-overread once the first is off).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::vector<uint8_t> framed(const Fragment& header, std::span<const uint8_t> payload) {
  // The payload follows the header with nothing between them, since the fragment targets split
  // their input again at kFragmentHeaderBytes.
  auto head = encode_fragment_header(header);
  std::vector<uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}
#pragma GCC diagnostic pop

// Compresses the content and frames it with the header that compress returns. The raw header would
// not do there, as it describes the bytes before compression.
std::vector<uint8_t> compressed_leaf(std::span<const uint8_t> content, CompressionMode mode) {
  // Nothing is compressed yet, so both sizes are the content's: 6000 bytes of text give {0, 6000,
  // 6000}.
  const Fragment raw{0, uint32_t(content.size()), content.size()};
  auto coded = compress(raw, content, mode, ByteBuffer(compress_bound(raw.size_payload, mode)));
  return framed(coded->header, coded->payload.span());
}

TargetSeeds fragment_header_seeds() {
  // The random bytes are framed as they are, while the text, built from a few repeating words,
  // goes through both compressors. The fixed seeds 7 and 3 give the same content on every run.
  const auto random = patterned_bytes(300, 7);
  const auto text = text_bytes(6000, 3);
  return {"fragment_header",
          {framed(Fragment{0, uint32_t(random.size()), random.size()}, random),
           compressed_leaf(text, CompressionMode::Lz4), compressed_leaf(text, CompressionMode::Zstd)},
          {.boundaries = {kFragmentHeaderBytes, 4, 8}, .random_count = 3000}};
}

TargetSeeds fragment_list_seeds() {
  Address a;
  a.bytes.fill(0x11);
  Address b;
  b.bytes.fill(0x22);
  // Each number beside an address is the content offset where its chunk starts, and the last
  // number is the content size counted from the first offset. In the third list the window runs
  // from 1000 to 1000 + 4500 = 5500, so its chunks are 4000 and 500 bytes. The second list names
  // the same address twice.
  const std::vector<std::pair<std::vector<FragmentReference>, uint64_t>> lists = {
      {{{a, 0}}, 100}, {{{a, 0}, {b, 100}, {a, 250}}, 400}, {{{b, 1000}, {a, 5000}}, 4500}};
  // With a 16-byte header and 40-byte references, the boundaries are 16, 56 and 48: the header's
  // end, the first reference's end and a point 32 bytes into it.
  TargetSeeds target{"fragment_list", {},
                     {.boundaries = {kFragmentHeaderBytes, kFragmentHeaderBytes + kFragmentReferenceBytes,
                                     kFragmentHeaderBytes + 32},
                      .random_count = 3000,
                      .field_width = 8}};
  for (const auto& [entries, total] : lists) {
    // The payload gets its full size first because the entries are written in place by index;
    // three references need 120 bytes.
    std::vector<uint8_t> payload(entries.size() * kFragmentReferenceBytes);
    for (size_t i = 0; i < entries.size(); ++i) write_fragment_list_entry(payload, i, entries[i]);
    // The two sizes differ for a list: the payload size counts the bytes of the references, the
    // content size what they stand for together, such as 120 and 400 for the second list.
    target.seeds.push_back(framed(Fragment{FRAGMENT_FLAG_FRAGMENTED, uint32_t(payload.size()), total}, payload));
  }
  return target;
}

// Gives each small n its own address by storing 7 * n + 3 in bytes 2 to 5, lowest byte first; n =
// 2 stores 17 in byte 2. The id keeps just the low 8 bits of n, so it would repeat from n = 256.
AddressWithId address_at(uint32_t n) {
  AddressWithId address;
  for (int i = 0; i < 4; ++i) address.address.bytes[2 + i] = uint8_t((7 * n + 3) >> (8 * i));
  address.id.bytes[0] = uint8_t(n);
  return address;
}

TargetSeeds index_bucket_seeds(const std::filesystem::path& scratch) {
  TargetSeeds target{"index_bucket", {},
                     {.boundaries = {kBucketHeaderSize, kBucketHeaderSize + 4 * 3, kImmutableRecordBytes, 96},
                      .random_count = 1000}};
  // Every turn of the loop writes to this one path, so the file has to be read into a seed before
  // the next turn replaces it.
  const auto path = scratch / "index_00";
  for (auto [count, version] : {std::pair{3u, 5u}, std::pair{1u, 4u}, std::pair{0u, 5u}}) {
    ImmutableBucket bucket;
    for (uint32_t n = 0; n < count; ++n) {
      // Three records get the partitions 0, 1 and 0, so two share a partition and one stands
      // apart.
      PartitionId partition{};
      partition[0] = uint8_t(n % 2);
      const ImmutableStoreEntry record{address_at(n), partition,
                                       ImmutableData{.flags = 0x100000, .size_payload = 10 + n, .size_content = 10 + n,
                                                     .pack_offset = 100 * n, .pack_file = 1, .last_access = n}};
      // The insert position holds only for the bucket as it is before this record, so it is looked
      // up anew for each one.
      insert_record(bucket, bucket_lookup(bucket, record.partition, record.address, 3).insert_at, record);
    }
    // A bucket that cannot be written adds no seed. Reading the path regardless could pick up the
    // file of the previous turn.
    if (write_bucket_file(bucket, version, path, false)) target.seeds.push_back(file_bytes(path));
  }
  return target;
}

TargetSeeds kv_bucket_seeds(const std::filesystem::path& scratch) {
  TargetSeeds target{"kv_bucket", {}, {.boundaries = {16, 16 + 4 * 3, kMutableRecordBytes, 80}, .random_count = 1000}};
  const auto path = scratch / "index_00";
  for (uint32_t count : {3u, 1u}) {
    MutableBucket bucket;
    for (uint32_t n = 0; n < count; ++n) {
      MutableEntry entry;
      entry.partition[0] = uint8_t(n);
      entry.key[0] = uint8_t(0x40 + 3 * n);
      entry.key[2] = 1;
      entry.value.fill(uint8_t(n + 1));
      // The lookup comes before the entry is added, while entries and index still agree.
      const MutableLookup found = lookup_mutable_entry(bucket, entry.key, entry.partition);
      bucket.entries.push_back(entry);
      // Entries stay in the order they were added and the index alone carries the lookup order.
      // The value stored is n because the entry just added sits at position n.
      bucket.index.insert(bucket.index.begin() + ptrdiff_t(found.insert_at), n);
    }
    if (write_mutable_bucket_file(bucket, kMutableFormatVersion, path, false)) target.seeds.push_back(file_bytes(path));
  }
  return target;
}

TargetSeeds level_file_seeds(const std::filesystem::path& scratch) {
  TargetSeeds target{"level_file", {}, {.boundaries = {kLevelHeaderSize, 4, 8, 12}, .random_count = 300}};
  const auto path = scratch / "level";
  for (uint32_t level : {1u, 32u, 256u}) {
    if (write_level_header(path, level, false)) target.seeds.push_back(file_bytes(path));
  }
  return target;
}

TargetSeeds pack_record_seeds() {
  TargetSeeds target{"pack_record", {}, {.boundaries = {450, 100, 150}, .random_count = 1000}};
  // The records lie end to end: 0 + 100 = 100, 100 + 150 = 250 and 250 + 200 = 450, which is also
  // the first boundary above. Each becomes a seed of its own, made of three 32-bit numbers.
  const uint32_t records[][3] = {{1, 0, 100}, {1, 100, 150}, {1, 250, 200}};
  for (const auto& [file, offset, size] : records) {
    target.seeds.push_back(FuzzInputWriter().u32(file).u32(offset).u32(size).done());
  }
  return target;
}

}  // namespace

// The scratch directory must exist before the call. Two of the builders use the same file name in
// it, which works because a braced list is evaluated from left to right, one builder after the
// other.
std::vector<TargetSeeds> storage_seeds(const std::filesystem::path& scratch) {
  return {fragment_header_seeds(),         fragment_list_seeds(),     index_bucket_seeds(scratch),
          kv_bucket_seeds(scratch), level_file_seeds(scratch), pack_record_seeds()};
}

}  // namespace vesk::fuzz
