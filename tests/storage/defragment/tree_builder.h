// Builds fragment trees by hand in a memory store, well formed or deliberately broken, and reads
// them back through every reassembly path: into a mapped file, into a file by positional writes,
// into a stream, into one buffer, and through the readers into a file (mapped or by positional
// writes) and into a caller's slice.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/runtime/spawn.h"
#include "storage/compress/codec.h"
#include "storage/defragment/defragment_pipeline.h"
#include "storage/defragment/mapped_output_file.h"
#include "storage/defragment/read_range_to_buffer.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/read/read_content.h"
#include "storage/write/support/content_reader.h"

namespace vesk::storage::testing {

// Nodes are all stored and read back under this one partition and kTreeId, so the content address
// alone tells entries apart.
inline const PartitionId kTreePartition = partition_of(0x5a);
inline const base::Id16 kTreeId{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}};

// Names a stored entry and keeps a copy of its header but not its payload. `list_of` and
// `read_tree` take sizes from this copy, while `TreeBuilder::root` takes the header from the
// store.
struct Node {
  Address address;
  Fragment header;
};

// Trees are built bottom up: a list entry records its child's address, so children must be put
// before their parent.
struct TreeBuilder {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();

  // The header is stored as given and never compared with the payload, which is how a test can
  // plant a header that lies. The address covers the payload alone, so two lists with the same
  // entries but different `size_content` claims land on the same key.
  Node put(Fragment header, std::vector<uint8_t> payload) {
    Address address = content_address(payload);
    store->insert(kTreePartition, AddressWithId{address, kTreeId}, MemoryStore::Entry{header, std::move(payload)});
    return Node{address, header};
  }
  // Uncompressed, so both sizes equal the byte count: 5 bytes give the header {0, 5, 5}.
  Node leaf(const std::vector<uint8_t>& bytes) {
    return put(Fragment{0, static_cast<uint32_t>(bytes.size()), bytes.size()}, bytes);
  }
  // A leaf stored compressed with `mode`, as the store keeps text; `bytes` must compress.
  Node compressed_leaf(const std::vector<uint8_t>& bytes, CompressionMode mode) {
    const auto size = static_cast<uint32_t>(bytes.size());
    auto coded = compress(Fragment{0, size, size}, bytes, mode, ByteBuffer(compress_bound(size, mode)));
    EXPECT_TRUE(coded) << "the leaf's bytes do not compress";
    // EXPECT_TRUE records the failure without stopping the test, so a plain leaf stands in rather
    // than dereferencing an empty result.
    if (!coded) return leaf(bytes);
    // The address is taken from the uncompressed bytes, which is why this does not go through
    // `put`: that would hash the coded payload. A plain and a compressed leaf of the same bytes
    // therefore share a key.
    const Address address = content_address(bytes);
    std::vector<uint8_t> payload(coded->payload.data(), coded->payload.data() + coded->payload.size());
    store->insert(kTreePartition, AddressWithId{address, kTreeId}, MemoryStore::Entry{coded->header, std::move(payload)});
    return Node{address, coded->header};
  }
  // A list of `children` at the given offsets, claiming `size_content` bytes.
  Node list(const std::vector<std::pair<Node, uint64_t>>& children, uint64_t size_content) {
    std::vector<uint8_t> payload(children.size() * kFragmentReferenceBytes);
    for (size_t i = 0; i < children.size(); ++i) {
      // Offsets go in unchecked, so gaps, overlaps and wrong order can all be built here.
      write_fragment_list_entry(payload, i, FragmentReference{children[i].first.address, children[i].second});
    }
    // The payload size counts the entries themselves, 40 bytes per child, while `size_content` is
    // the claimed length of the content below. Three children give a 120-byte payload whatever
    // they hold.
    return put(Fragment{FRAGMENT_FLAG_FRAGMENTED, static_cast<uint32_t>(payload.size()), size_content},
               std::move(payload));
  }
  // A well formed list over consecutive children starting at `origin`.
  Node list_of(const std::vector<Node>& children, uint64_t origin = 0) {
    std::vector<std::pair<Node, uint64_t>> placed;
    // `origin` shifts the recorded offsets but not the claimed size. Children of 10 and 20 bytes
    // at origin 100 are placed at 100 and 110, and the list claims 130 - 100 = 30 bytes.
    uint64_t offset = origin;
    for (const Node& child : children) {
      placed.emplace_back(child, offset);
      offset += child.header.size_content;
    }
    return list(placed, offset - origin);
  }

  DefragmentSource source() const { return DefragmentSource{StoreOptions{}, store, kTreePartition, kTreeId, nullptr}; }
  // `node` must have been put into this builder's store, since the looked-up entry is used
  // directly.
  DefragmentRoot root(const Node& node) const {
    auto entry = store->entry(kTreePartition, AddressWithId{node.address, kTreeId});
    return DefragmentRoot{AddressWithId{node.address, kTreeId}, entry->header, SharedBytes::copy_of(*entry->payload)};
  }
};

// The ways of reading a tree back.
enum class Path { Mapped, File, Stream, Buffer, FileRead, DirectFileRead, SliceRead };
// The switch has no default, so a compiler with that warning enabled points out an enumerator
// without a name. The final return serves only values outside the enum.
inline const char* path_name(Path path) {
  switch (path) {
    case Path::Mapped: return "mapped";
    case Path::File: return "file";
    case Path::Stream: return "stream";
    case Path::Buffer: return "buffer";
    case Path::FileRead: return "file read";
    case Path::DirectFileRead: return "direct file read";
    case Path::SliceRead: return "slice read";
  }
  return "?";
}
// Kept by hand: a new Path must be added here as well, or loops over this array skip it.
inline constexpr Path kAllPaths[] = {Path::Mapped,   Path::File,           Path::Stream,   Path::Buffer,
                                     Path::FileRead, Path::DirectFileRead, Path::SliceRead};
// The paths that fill one buffer by a task per chunk rather than through the pipeline.
inline bool reads_into_buffer(Path path) { return path == Path::Buffer || path == Path::SliceRead; }

// Collects a stream while the pipeline fills it.
inline Task<StorageResult<std::vector<uint8_t>>> stream_tree(DefragmentSource source, DefragmentRoot root) {
  auto [sender, receiver] = base::bounded_channel<SharedBytes>(4);
  // The pipeline runs as its own task because the channel holds only four pieces; awaiting it
  // before draining would stall on a longer stream. The sender moves into the sink, leaving none
  // here to keep the channel open after the pipeline ends.
  auto pipeline = base::spawn(defragment_into_sink(source, std::move(root), DefragmentSink(std::move(sender))));
  std::vector<uint8_t> out;
  while (auto piece = co_await receiver.receive()) out.insert(out.end(), piece->data(), piece->data() + piece->size());
  // The stream can also end early on a failure, so the collected bytes count only once the
  // pipeline's own result has been checked.
  auto result = co_await pipeline.join();
  if (!*result) co_return std::unexpected(std::move(result->error()));
  co_return out;
}

// The length comes from the file itself, so a file longer or shorter than the tree claims shows up
// as a vector of that size.
inline std::vector<uint8_t> read_whole_file(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!bytes.empty()) {
    EXPECT_EQ(::read(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ::close(fd);
  return bytes;
}

// The content of the tree under `node` through `path`, or the failure.
inline StorageResult<std::vector<uint8_t>> read_tree(const TreeBuilder& tree, const Node& node, Path path,
                                                     const std::filesystem::path& scratch) {
  // This is the node's claim, not a measured length. It sizes the mapped file, the positional file
  // and the slice; the stream and the other readers are not given it.
  const uint64_t size = node.header.size_content;
  switch (path) {
    case Path::Mapped: {
      auto file = MappedOutputFile::create(scratch.string(), size);
      // A mapping failure is rewrapped so that it comes back through the same error type as a
      // failed read.
      if (!file) return std::unexpected(storage_internal_with_context(file.error().message(), "map"));
      auto done = run_task(defragment_into_sink(tree.source(), tree.root(node), DefragmentSink(file->target())));
      if (!done) return std::unexpected(std::move(done.error()));
      // `file` is still in scope during this read, so the result does not depend on anything its
      // destructor does.
      return read_whole_file(scratch);
    }
    case Path::File: {
      int fd = ::open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      // O_TRUNC drops what an earlier path left in the scratch file, and extending it fills it
      // with zeros, so a range that is never written reads back as zeros.
      EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
      auto shared = std::make_shared<SharedOutputFile>(fd);
      auto done = run_task(defragment_into_sink(tree.source(), tree.root(node), DefragmentSink(shared)));
      if (!done) return std::unexpected(std::move(done.error()));
      return read_whole_file(scratch);
    }
    case Path::Stream: return run_task(stream_tree(tree.source(), tree.root(node)));
    case Path::Buffer: {
      // The readers get only the store and an address, not a prepared root as the pipeline paths
      // do. No range is given, so the whole content is asked for.
      auto read = run_task(read_range_to_buffer(StoreOptions{}, tree.store, kTreePartition,
                                                AddressWithId{node.address, kTreeId}, std::nullopt, nullptr));
      if (!read) return std::unexpected(std::move(read.error()));
      return std::vector<uint8_t>(read->content.data(), read->content.data() + read->content.size());
    }
    case Path::FileRead:
    case Path::DirectFileRead: {
      StoreOptions options;
      // Both cases use the same reader and differ only in this option.
      options.direct_io = path == Path::DirectFileRead;
      auto written = run_task(read_content_into_file(options, tree.store, scratch.string(), ".~vesktemp",
                                                     kTreePartition, AddressWithId{node.address, kTreeId}, nullptr));
      if (!written) return std::unexpected(std::move(written.error()));
      return read_whole_file(scratch);
    }
    case Path::SliceRead: {
      std::vector<uint8_t> out(size);
      auto read = run_task(read_range_into_slice(StoreOptions{}, tree.store, kTreePartition,
                                                 AddressWithId{node.address, kTreeId}, std::nullopt, out, nullptr));
      if (!read) return std::unexpected(std::move(read.error()));
      return out;
    }
  }
  // Reached only for a value outside the enum, and yields an empty vector rather than an error.
  return {};
}

}  // namespace vesk::storage::testing
