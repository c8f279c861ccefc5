/*
 * Builds fragment trees, well formed and broken, in a test store and reads them back along the
 * ways the store offers: through a stream, a mapped file, a plain file or one buffer. The expected
 * content is gathered while the leaves are created, so a tree and its bytes come from the same
 * loop. Most tests run every path over one tree and demand the same outcome. Where the buffer
 * paths and the pipeline paths differ in limits or messages, the expectation is picked per group.
 * Later tests cover what a single path adds, such as ranges, size limits and a reader that leaves
 * early.
 */
#include <gtest/gtest.h>

#include <functional>

#include "storage/defragment/list_window.h"
#include "storage/defragment/read_range_to_buffer.h"
#include "storage/defragment/tree_builder.h"

namespace vesk::storage {
namespace {

using testing::Node;
using testing::Path;
using testing::TreeBuilder;

// Callers vary the seed from leaf to leaf, so that a leaf put in another's place shows up as a
// difference in the content.
std::vector<uint8_t> bytes_of(size_t n, uint32_t seed) { return testing::random_content(n, seed); }

class Reassembly : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run at the same time from sharing a scratch
  // file.
  std::filesystem::path scratch_ = std::filesystem::temp_directory_path() /
                                   ("vesk-reassembly-" + std::to_string(::getpid()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Removing a file that does not exist is not an error, so tests that write no file can use the
  // fixture too.
  void TearDown() override { std::filesystem::remove(scratch_); }
};

// A tree and the content it must give.
struct Built {
  Node root;
  // The leaves' bytes in offset order, uncompressed.
  std::vector<uint8_t> content;
};

// Makes a root over `lists` child lists whose leaves grow by one byte each. With 3 lists of 3
// leaves from 1000 bytes, the leaves take 1000, 1001 and 1002 bytes, a list covers 3003, the
// root's entries stand at 0, 3003 and 6006, and the content is 9009 bytes long.
Built leaves_under_lists(TreeBuilder& tree, size_t lists, size_t leaves_per_list, size_t leaf_size) {
  Built built;
  std::vector<Node> children;
  // Runs on across the lists, because the entries of a child list hold offsets in the whole
  // content and not in their own list.
  uint64_t offset = 0;
  for (size_t l = 0; l < lists; ++l) {
    std::vector<std::pair<Node, uint64_t>> placed;
    for (size_t k = 0; k < leaves_per_list; ++k) {
      // The seeds stay distinct as long as a list has no more than 100 leaves.
      auto bytes = bytes_of(leaf_size + k, static_cast<uint32_t>(l * 100 + k));
      placed.emplace_back(tree.leaf(bytes), offset);
      offset += bytes.size();
      built.content.insert(built.content.end(), bytes.begin(), bytes.end());
    }
    // Needs at least one leaf per list, since the list's start is taken from its first entry.
    uint64_t start = placed.front().second;
    children.push_back(tree.list(placed, offset - start));
  }
  std::vector<std::pair<Node, uint64_t>> top;
  // Adding up the child sizes gives each child the offset at which its own first leaf stands. The
  // readers compare the two, so they have to agree.
  uint64_t at = 0;
  for (const Node& child : children) {
    top.emplace_back(child, at);
    at += child.header.size_content;
  }
  built.root = tree.list(top, at);
  return built;
}

// A tree of `levels` list levels, `fanout` children per list, leaves of about `leaf_size` bytes.
Node nested_at(TreeBuilder& tree, int levels, size_t fanout, size_t leaf_size, uint64_t& offset,
               std::vector<uint8_t>& content) {
  // The offset and the content are shared by the whole recursion and move only when a leaf is
  // added, so leaves are numbered from left to right at any depth. `levels` must start at 1 or
  // more, because the recursion ends only at 1.
  std::vector<std::pair<Node, uint64_t>> placed;
  const uint64_t start = offset;
  for (size_t k = 0; k < fanout; ++k) {
    if (levels == 1) {
      // The running offset serves as the seed, which differs from leaf to leaf because it grows
      // with each one.
      auto bytes = bytes_of(leaf_size + k, static_cast<uint32_t>(offset));
      placed.emplace_back(tree.leaf(bytes), offset);
      offset += bytes.size();
      content.insert(content.end(), bytes.begin(), bytes.end());
    } else {
      // Saved before the call, which moves `offset` past the child's content; read afterwards, it
      // would give the child's end instead of its start.
      uint64_t at = offset;
      Node child = nested_at(tree, levels - 1, fanout, leaf_size, offset, content);
      placed.emplace_back(child, at);
    }
  }
  return tree.list(placed, offset - start);
}

// Three levels with a fanout of 3 make 27 leaves under 13 lists; a fanout of 11 makes 1331 leaves
// under 133 lists.
Built nested(TreeBuilder& tree, int levels, size_t fanout, size_t leaf_size) {
  Built built;
  uint64_t offset = 0;
  built.root = nested_at(tree, levels, fanout, leaf_size, offset, built.content);
  return built;
}

TEST_F(Reassembly, WellFormedTreesGiveTheirContentOnEveryPath) {
  struct Case {
    const char* name;
    std::function<Built(TreeBuilder&)> build;
  };
  // The shapes differ in what the readers must keep in order: leaves directly under the root,
  // lists side by side, lists below lists, and leaves whose stored size is not their content size.
  const Case cases[] = {
      {"one list of leaves",
       [](TreeBuilder& tree) {
         Built built;
         std::vector<Node> leaves;
         for (uint32_t k = 0; k < 3; ++k) {
           auto bytes = bytes_of(1000 + k * 7, k);
           leaves.push_back(tree.leaf(bytes));
           built.content.insert(built.content.end(), bytes.begin(), bytes.end());
         }
         built.root = tree.list_of(leaves);
         return built;
       }},
      {"more child lists than are read ahead", [](TreeBuilder& tree) { return leaves_under_lists(tree, 13, 3, 5000); }},
      {"one child list", [](TreeBuilder& tree) { return leaves_under_lists(tree, 1, 4, 4096); }},
      {"three list levels", [](TreeBuilder& tree) { return nested(tree, 3, 3, 1500); }},
      {"three list levels, more lists than are read ahead", [](TreeBuilder& tree) { return nested(tree, 3, 11, 300); }},
      {"compressed leaves among plain ones",
       [](TreeBuilder& tree) {
         Built built;
         std::vector<Node> leaves;
         for (uint32_t k = 0; k < 6; ++k) {
           // A leaf of one repeated letter compresses well. For k of 2 and 5 it is replaced by
           // random bytes of the same length and stored plain; 0 and 3 use Zstd, 1 and 4 use Lz4.
           std::vector<uint8_t> bytes(3000 + k * 11, static_cast<uint8_t>('a' + k));
           if (k % 3 == 2) bytes = bytes_of(bytes.size(), k);
           const auto mode = k % 3 == 0 ? CompressionMode::Zstd : CompressionMode::Lz4;
           leaves.push_back(k % 3 == 2 ? tree.leaf(bytes) : tree.compressed_leaf(bytes, mode));
           built.content.insert(built.content.end(), bytes.begin(), bytes.end());
         }
         built.root = tree.list_of(leaves);
         return built;
       }},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so fragments stored for one shape cannot help another to be
    // read.
    TreeBuilder tree;
    Built built = c.build(tree);
    for (Path path : testing::kAllPaths) {
      auto read = testing::read_tree(tree, built.root, path, scratch_);
      ASSERT_TRUE(read) << c.name << " via " << testing::path_name(path) << ": "
                        << error_set::traced_to_string(read.error());
      // Finds the first differing byte for the message. If one side is a prefix of the other, it
      // stops at the shorter length, and the two sizes printed beside it tell the rest.
      size_t diff = 0;
      while (diff < read->size() && diff < built.content.size() && (*read)[diff] == built.content[diff]) ++diff;
      // Compared inside EXPECT_TRUE so that a failure prints a position rather than two buffers of
      // many thousand bytes.
      EXPECT_TRUE(*read == built.content) << c.name << " via " << testing::path_name(path) << " first difference at " << diff << " of " << read->size() << "/" << built.content.size();
    }
  }
}

// The leaves the local store holds whole and sound reach the file paths in runs, each leaf in one
// batch of gets rather than a get of its own.
TEST_F(Reassembly, TheFilePathsTakeTheLocalLeavesInRuns) {
  TreeBuilder tree;
  Built built = leaves_under_lists(tree, 3, 40, 2000);
  for (Path path : {Path::Mapped, Path::File}) {
    // Both paths read the same store, so the count has to start again for each.
    tree.store->batched_gets = 0;
    auto read = testing::read_tree(tree, built.root, path, scratch_);
    ASSERT_TRUE(read) << testing::path_name(path) << ": " << error_set::traced_to_string(read.error());
    EXPECT_TRUE(*read == built.content) << testing::path_name(path);
    // 3 lists of 40 leaves make 120. The count is exact: the four lists must not be part of it,
    // and a leaf fetched singly would lower it.
    EXPECT_EQ(tree.store->batched_gets, 120) << testing::path_name(path) << ": leaves read one by one";
  }
}

// Leaves of the given sizes at the given offsets under one list claiming `size_content`.
Node flat_list(TreeBuilder& tree, const std::vector<std::pair<size_t, uint64_t>>& leaves, uint64_t size_content) {
  // Sizes and offsets are stored as given without being compared, which is what lets the cases
  // describe gaps, overlaps and false totals.
  std::vector<std::pair<Node, uint64_t>> placed;
  uint32_t seed = 1;
  for (auto [size, offset] : leaves) placed.emplace_back(tree.leaf(bytes_of(size, seed++)), offset);
  return tree.list(placed, size_content);
}

TEST_F(Reassembly, MalformedListsFailOnEveryPathInsteadOfLeavingHoles) {
  struct Case {
    const char* name;
    std::function<Node(TreeBuilder&)> build;
    // Expected from the paths that walk the tree as a pipeline; the field after it is for those
    // that reassemble into one buffer. Both are searched for as part of the error text.
    const char* pipeline_error;
    const char* buffer_error;
  };
  // A leaf is measured against the space its list leaves for it, up to the next offset or the
  // list's claimed end. A 50-byte leaf before an entry at 100 is short of its 100. With the last
  // leaf at 100, a claim of 300 leaves it 200 bytes and a claim of 150 leaves it 50, so a false
  // total shows up as a wrong leaf size.
  const Case cases[] = {
      {"a gap after a short leaf", [](TreeBuilder& t) { return flat_list(t, {{50, 0}, {100, 100}}, 200); },
       "content size 50 does not match", "content size 50 does not match"},
      {"an overlap of a long leaf", [](TreeBuilder& t) { return flat_list(t, {{150, 0}, {100, 100}}, 200); },
       "content size 150 does not match", "content size 150 does not match"},
      {"a root claiming more than its leaves", [](TreeBuilder& t) { return flat_list(t, {{100, 0}, {100, 100}}, 300); },
       "content size 100 does not match expected 200", "content size 100 does not match its list chunk of 200"},
      {"a root claiming less than its leaves", [](TreeBuilder& t) { return flat_list(t, {{100, 0}, {100, 100}}, 150); },
       "content size 100 does not match expected 50", "content size 100 does not match its list chunk of 50"},
      {"offsets going backwards",
       [](TreeBuilder& t) { return flat_list(t, {{100, 0}, {100, 200}, {100, 100}}, 300); },
       "not strictly increasing", "not strictly increasing"},
      {"two entries at one offset", [](TreeBuilder& t) { return flat_list(t, {{100, 0}, {100, 100}, {100, 100}}, 300); },
       "chunk has zero size", "chunk has zero size"},
      {"a child list starting off its chunk",
       [](TreeBuilder& t) {
         // The second child is sound by itself; only its place is wrong, as its first entry says
         // 150 where the root puts it at 100.
         Node first = flat_list(t, {{100, 0}}, 100);
         Node second = flat_list(t, {{100, 150}}, 100);
         return t.list({{first, 0}, {second, 100}}, 200);
       },
       "starts at offset 150 inside a content window starting at 100",
       "starts at offset 150 inside a content window starting at 100"},
      {"a child list larger than its chunk",
       [](TreeBuilder& t) {
         // The second child's 100 + 50 bytes agree with its own header. Only the root shows the
         // conflict, because it leaves 200 - 100 = 100 bytes for it.
         Node first = flat_list(t, {{100, 0}}, 100);
         Node second = flat_list(t, {{100, 100}, {50, 200}}, 150);
         return t.list({{first, 0}, {second, 100}}, 200);
       },
       "content size 150 does not match its list chunk of 100 bytes",
       "content size 150 does not match its list chunk of 100 bytes"},
      {"a child list without entries",
       [](TreeBuilder& t) {
         // The empty child still claims 100 bytes. A reader that just looped over its entries
         // would leave bytes 100..200 unfilled and report success. The buffer paths refuse it
         // earlier, by its payload of 0 bytes.
         Node first = flat_list(t, {{100, 0}}, 100);
         Node empty = t.list({}, 100);
         return t.list({{first, 0}, {empty, 100}}, 200);
       },
       "holds no entry for 100 bytes", "size 0 is too small"},
      {"a root without entries", [](TreeBuilder& t) { return t.list({}, 100); }, "holds no entry for 100 bytes",
       "size 0 is too small"},
      {"a list shorter than its header says",
       [](TreeBuilder& t) {
         // The header announces two references while the payload holds one, so the payload has to
         // be measured before the entries are read.
         Node leaf = t.leaf(bytes_of(100, 3));
         std::vector<uint8_t> payload(kFragmentReferenceBytes);
         write_fragment_list_entry(payload, 0, FragmentReference{leaf.address, 0});
         return t.put(Fragment{FRAGMENT_FLAG_FRAGMENTED, 2 * kFragmentReferenceBytes, 100}, payload);
       },
       "insufficient buffer", "insufficient buffer"},
  };
  for (const Case& c : cases) {
    TreeBuilder tree;
    Node root = c.build(tree);
    for (Path path : testing::kAllPaths) {
      auto read = testing::read_tree(tree, root, path, scratch_);
      const char* expected = testing::reads_into_buffer(path) ? c.buffer_error : c.pipeline_error;
      // Has to stop the test on an unexpected success, since the lines below read the error.
      ASSERT_FALSE(read) << c.name << " via " << testing::path_name(path) << " gave " << read->size() << " bytes";
      EXPECT_NE(error_set::traced_to_string(read.error()).find(expected), std::string::npos)
          << c.name << " via " << testing::path_name(path) << ": " << error_set::traced_to_string(read.error());
    }
  }
}

// The tree walk behind the streaming and file paths follows ten list levels, the root included; the
// paths that reassemble into one buffer take lists down to depth 16 below the root list.
TEST_F(Reassembly, EachPathRefusesTreesDeeperThanItsOwnLimit) {
  struct Limit {
    bool into_buffer;
    uint64_t deepest_levels;  // list levels, the root included, that the path still reads
    const char* refusal;
  };
  // The two limits count differently. The buffer paths count levels below the root, so the root
  // itself adds one: 16 + 1 = 17 list levels still pass. The pipeline's limit of 10 already
  // includes the root.
  const Limit limits[] = {
      {false, kMaxFragmentListLevels, "fragment tree recursion depth exceeded 10"},
      {true, kMaxBufferListDepth + 1, "defragment recursion depth exceeded"},
  };
  for (const Limit& limit : limits) {
    // Tries the deepest tree that is still read and the first that is refused, so a limit moved by
    // one in either direction fails.
    for (uint64_t levels : {limit.deepest_levels, limit.deepest_levels + 1}) {
      TreeBuilder tree;
      auto content = bytes_of(777, 9);
      Node node = tree.list_of({tree.leaf(content)});
      // Starts at 1 because the node already is one list over the leaf. The lists added have a
      // single child each, so depth grows while the content stays at 777 bytes.
      for (uint64_t level = 1; level < levels; ++level) node = tree.list_of({node});
      for (Path path : testing::kAllPaths) {
        if (testing::reads_into_buffer(path) != limit.into_buffer) continue;
        auto read = testing::read_tree(tree, node, path, scratch_);
        if (levels <= limit.deepest_levels) {
          ASSERT_TRUE(read) << levels << " via " << testing::path_name(path) << ": "
                            << error_set::traced_to_string(read.error());
          EXPECT_EQ(*read, content);
        } else {
          ASSERT_FALSE(read) << levels << " via " << testing::path_name(path);
          EXPECT_EQ(error_set::traced_to_string(read.error()), limit.refusal);
        }
      }
    }
  }
}

// The address of entry `index` of the list stored under `list`.
Address entry_of(const TreeBuilder& tree, const Address& list, size_t index) {
  // The list must be in the store and hold more than `index` entries, as the result is used
  // without a check. Calls can be nested to go down one level at a time.
  auto stored = tree.store->entry(testing::kTreePartition, AddressWithId{list, testing::kTreeId});
  return fragment_list_entry(*stored->payload, index).address;
}

TEST_F(Reassembly, AFragmentThatCannotBeReadFailsTheReadNamingIt) {
  struct Case {
    const char* name;
    // Damages the tree and returns the address that can no longer be read.
    std::function<Address(TreeBuilder&, const Node&)> damage;
  };
  // Flips the first payload byte and stores the fragment again under its old address, so the bytes
  // no longer match the address they are found by. The payload must not be empty, or at(0) throws.
  auto corrupt = [](TreeBuilder& tree, const Address& address) {
    auto stored = tree.store->entry(testing::kTreePartition, AddressWithId{address, testing::kTreeId});
    stored->payload->at(0) ^= 0xff;
    tree.store->insert(testing::kTreePartition, AddressWithId{address, testing::kTreeId}, *stored);
    return address;
  };
  // Indexes count from 0: list 3 is the fourth, and leaf 1 of list 11 is the last of the 12 lists
  // with 2 leaves each. The damage sits at the start, in the middle and at the very end, so the
  // failure is met both before and after good content was delivered.
  const Case cases[] = {
      {"a damaged leaf under the fourth child list",
       [&](TreeBuilder& tree, const Node& root) { return corrupt(tree, entry_of(tree, entry_of(tree, root.address, 3), 1)); }},
      {"a damaged fourth child list",
       [&](TreeBuilder& tree, const Node& root) { return corrupt(tree, entry_of(tree, root.address, 3)); }},
      {"a damaged first child list",
       [&](TreeBuilder& tree, const Node& root) { return corrupt(tree, entry_of(tree, root.address, 0)); }},
      {"a damaged last leaf",
       [&](TreeBuilder& tree, const Node& root) { return corrupt(tree, entry_of(tree, entry_of(tree, root.address, 11), 1)); }},
  };
  for (const Case& c : cases) {
    TreeBuilder tree;
    Built built = leaves_under_lists(tree, 12, 2, 2000);
    const Address broken = c.damage(tree, built.root);
    for (Path path : testing::kAllPaths) {
      auto read = testing::read_tree(tree, built.root, path, scratch_);
      ASSERT_FALSE(read) << c.name << " via " << testing::path_name(path);
      // Without a server a damaged local copy cannot be replaced: the read reports it missing.
      EXPECT_EQ(read.error().inner.kind(), error_set::ErrorKind::AddressNotFound)
          << c.name << " via " << testing::path_name(path);
      // The error has to name the damaged fragment itself, not the root that was asked for or the
      // list above it.
      EXPECT_EQ(read.error().inner.value().address_with_id(), (AddressWithId{broken, testing::kTreeId}))
          << c.name << " via " << testing::path_name(path);
    }
  }
}

// Takes one piece and then lets the reader go while the pipeline still has leaves to send. The
// inner scope matters: the receiver has to be destroyed before the join, otherwise the pipeline
// would wait for room in the one-item channel and the join would not return.
Task<StorageResult<void>> stream_and_hang_up(DefragmentSource source, DefragmentRoot root) {
  auto [sender, receiver] = base::bounded_channel<SharedBytes>(1);
  auto pipeline = base::spawn(defragment_into_sink(source, std::move(root), DefragmentSink(std::move(sender))));
  {
    base::Receiver<SharedBytes> reader = std::move(receiver);
    auto first = co_await reader.receive();
    EXPECT_TRUE(first.has_value());
  }
  auto result = co_await pipeline.join();
  // Unwraps the task's own result, which requires that the task ran to its end and was not
  // aborted.
  co_return std::move(*result);
}

TEST(StreamRead, ACallerThatStopsReadingEndsTheStreamWithASendFailure) {
  TreeBuilder tree;
  Built built = leaves_under_lists(tree, 4, 3, 3000);
  auto streamed = testing::run_task(stream_and_hang_up(tree.source(), tree.root(built.root)));
  ASSERT_FALSE(streamed);
  EXPECT_EQ(error_set::traced_to_string(streamed.error()), "stream send failed");
}

TEST(MappedRead, AMapOfAnotherLengthThanTheContentIsRefused) {
  TreeBuilder tree;
  Built built = leaves_under_lists(tree, 1, 2, 100);
  // The content is 100 + 101 = 201 bytes and the map 202. Room enough is not sufficient: the
  // lengths must be equal, or the file would end in bytes no leaf supplied.
  std::vector<uint8_t> map(built.content.size() + 1);
  auto written = testing::run_task(
      defragment_into_sink(tree.source(), tree.root(built.root), DefragmentSink(MappedTarget{map.data(), map.size()})));
  ASSERT_FALSE(written);
  EXPECT_NE(error_set::traced_to_string(written.error()).find("defragment target holds"), std::string::npos);
}

TEST(BufferRead, RangesAreCutToTheContentAndServedFromTheChunksThatHoldThem) {
  TreeBuilder tree;
  Built built = leaves_under_lists(tree, 3, 3, 1000);
  const uint64_t size = built.content.size();
  struct Case {
    std::optional<std::pair<uint64_t, uint64_t>> range;
    uint64_t start, end;
  };
  // The content is 9009 bytes, with leaves ending at 1000, 2001 and 3003 in the first list.
  // 999..1003 therefore crosses from the first leaf into the second. An end past the content is
  // cut to its size, an end before the start gives an empty range at the start, and a range wholly
  // past the content gives an empty one at its end.
  const Case cases[] = {
      {std::nullopt, 0, size},      {{{0, size}}, 0, size},          {{{10, 20}}, 10, 20},
      {{{999, 1003}}, 999, 1003},   {{{2500, size + 50}}, 2500, size}, {{{30, 30}}, 30, 30},
      {{{40, 10}}, 40, 40},         {{{size + 5, size + 9}}, size, size},
  };
  for (const Case& c : cases) {
    auto read = testing::run_task(read_range_to_buffer(StoreOptions{}, tree.store, testing::kTreePartition,
                                                       AddressWithId{built.root.address, testing::kTreeId}, c.range,
                                                       nullptr));
    ASSERT_TRUE(read) << c.start << ".." << c.end << ": " << error_set::traced_to_string(read.error());
    std::vector<uint8_t> expected(built.content.begin() + c.start, built.content.begin() + c.end);
    EXPECT_EQ(std::vector<uint8_t>(read->content.data(), read->content.data() + read->content.size()), expected)
        << c.start << ".." << c.end;
    // Even for a partial read, the header reports the size of the whole object.
    EXPECT_EQ(read->header.size_content, size);
  }
}

TEST(BufferRead, AnObjectLargerThanTheCallersMaximumIsRefused) {
  TreeBuilder tree;
  Built built = leaves_under_lists(tree, 1, 2, 100);
  const uint64_t size = built.content.size();
  // The maximum is inclusive: 201 bytes pass with a limit of 201 and are refused with 200.
  for (uint64_t max : {size, size - 1}) {
    StoreOptions options;
    options.max_size = max;
    auto read = testing::run_task(read_range_to_buffer(options, tree.store, testing::kTreePartition,
                                                       AddressWithId{built.root.address, testing::kTreeId},
                                                       std::nullopt, nullptr));
    EXPECT_EQ(read.has_value(), max == size) << max;
    if (!read) {
      EXPECT_EQ(read.error().inner.kind(), error_set::ErrorKind::Oversized);
    }
  }
}

TEST(BufferRead, AClaimedSizeIsCheckedBeforeItsBufferIsAllocated) {
  TreeBuilder tree;
  const Node a = tree.leaf(std::vector<uint8_t>(100, 1));
  const Node b = tree.leaf(std::vector<uint8_t>(50, 2));
  struct Case {
    const char* name;
    std::vector<std::pair<Node, uint64_t>> entries;
    uint64_t claimed;
    error_set::ErrorKind kind;
    const char* message;
  };
  // The claimed size comes from the stored list and would set the size of the buffer. The first
  // two claims are too large for a buffer at all and count as Oversized. The others are moderate
  // but disagree with the list: a claim of 100 leaves the entry at 100 with no bytes, and a list
  // without entries cannot account for 1 MiB. Those are Internal.
  const Case cases[] = {
      {"2^60 bytes", {{a, 0}, {b, 100}}, uint64_t{1} << 60, error_set::ErrorKind::Oversized,
       "content of 1152921504606846976 bytes is too large for a buffer read"},
      {"2^40 bytes", {{a, 0}}, uint64_t{1} << 40, error_set::ErrorKind::Oversized,
       "content of 1099511627776 bytes is too large for a buffer read"},
      {"fewer bytes than the entries cut", {{a, 0}, {b, 100}}, 100, error_set::ErrorKind::Internal,
       "fragment list chunk has zero size"},
      {"no entry", {}, 1u << 20, error_set::ErrorKind::Internal, "is too small"},
  };
  for (const Case& c : cases) {
    // The claim is written into the header as it stands, whatever the entries add up to.
    const Node list = tree.list(c.entries, c.claimed);
    auto read = testing::run_task(read_range_to_buffer(StoreOptions{}, tree.store, testing::kTreePartition,
                                                       AddressWithId{list.address, testing::kTreeId}, std::nullopt,
                                                       nullptr));
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().inner.kind(), c.kind) << c.name;
    EXPECT_NE(error_set::traced_to_string(read.error()).find(c.message), std::string::npos)
        << c.name << ": " << error_set::traced_to_string(read.error());
  }
}

// A reassembled buffer is read only once it is back whole: a piece held elsewhere could still be
// written into.
TEST(BufferRead, AReassembledBufferIsTakenBackOnlyWhenNoPieceIsHeldElsewhere) {
  auto held = std::make_shared<ByteBuffer>(ByteBuffer::zeroed(16));
  // The piece shares ownership of the buffer, so moving `held` into the call still leaves a second
  // owner, as a copy task that has not finished would.
  const OutputSpan piece(held, held->span().subspan(4, 4));
  auto refused = reclaim_reassembled(std::move(held));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_NE(error_set::traced_to_string(refused.error()).find("failed to reclaim buffer after defragmenting"),
            std::string::npos)
      << error_set::traced_to_string(refused.error());

  // Here the pointer passed in is the only owner, so the buffer comes back, with its full size and
  // with the byte written before.
  auto released = std::make_shared<ByteBuffer>(ByteBuffer::zeroed(16));
  released->span()[0] = 7;
  auto taken = reclaim_reassembled(std::move(released));
  ASSERT_TRUE(taken) << error_set::traced_to_string(taken.error());
  ASSERT_EQ(taken->size(), 16u);
  EXPECT_EQ(taken->span()[0], 7);
}

}  // namespace
}  // namespace vesk::storage
