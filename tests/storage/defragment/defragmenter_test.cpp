/*
 * Checks single reassembly jobs: small trees go into a test store, a job copies a byte range of
 * one node into a target buffer, and the outcome is compared as text. TreeBuilder hands out nodes
 * that lists then refer to, so children are built before their parents. Success is judged by the
 * bytes and by the number of fragments fetched, failure by the error text.
 */
#include "storage/defragment/defragmenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tree_builder.h"

namespace vesk::storage {
namespace {

using ::testing::HasSubstr;
using testing::Node;
using testing::TreeBuilder;
using testing::kTreeId;

std::vector<uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

// Runs a job on `node` for [start, end) into a target of `target_size` bytes; the target, or the
// failure's text.
struct JobOutcome {
  // Holds the target's bytes on failure too, so it may be partly written.
  std::string content;
  // Empty when the job succeeded.
  std::string error;
};

// The target starts out full of dots, so bytes the job did not write stay visible in the result.
// The buffer is shared with the job through its OutputSpan, and the local pointer keeps it
// readable after the job has been moved away and finished.
JobOutcome run_job(const TreeBuilder& tree, const Node& node, uint64_t start, uint64_t end, size_t target_size) {
  auto target = std::make_shared<std::vector<uint8_t>>(target_size, '.');
  DefragmentJob job{tree.source(), AddressWithId{node.address, kTreeId}, start, end, OutputSpan(target, *target), 0};
  auto done = testing::run_task(defragment_job(std::move(job)));
  if (!done) return {std::string(target->begin(), target->end()), error_set::traced_to_string(done.error())};
  return {std::string(target->begin(), target->end()), ""};
}

// A chain of `levels` lists, each holding the next, over one leaf.
Node list_chain(TreeBuilder& tree, int levels) {
  // The last list built is the root, so a chain of 17 levels has its deepest list 16 steps below
  // the root.
  Node node = tree.leaf(text("deep"));
  for (int i = 0; i < levels; ++i) node = tree.list_of({node});
  return node;
}

TEST(Defragmenter, ReassemblesRangesOfFlatAndNestedTrees) {
  TreeBuilder tree;
  Node a = tree.leaf(text("aaaa"));
  Node b = tree.leaf(text("bbbb"));
  Node c = tree.leaf(text("cccc"));
  // The entries sit at 100, 104 and 108, yet the ranges in the cases still count from the start of
  // the content.
  Node flat = tree.list_of({a, b, c}, 100);  // offsets need not start at 0
  // The content is aaaabbbb, cccc, bbbb: 16 bytes at three different depths.
  Node nested = tree.list_of({tree.list_of({a, b}), c, tree.list_of({tree.list_of({b})})});
  struct Case {
    const Node* root;
    uint64_t start, end;
    size_t target;
    std::string want;
    int reads;  // fragments read, the root included
  };
  // The read counts prove that subtrees outside the range are not fetched. For 6..14 of the nested
  // tree the job reads the root, the first child list, its second leaf, c, the two lists on the
  // right and their leaf: 7, without the leaf at 0..4. An empty range costs only the root, and the
  // 6-byte target for a 4-byte range keeps its last two dots.
  const Case cases[] = {
      {&flat, 0, 12, 12, "aaaabbbbcccc", 4},
      {&flat, 2, 6, 4, "aabb", 3},  // ends inside the second of three children
      {&flat, 4, 8, 6, "bbbb..", 2},
      {&flat, 5, 5, 0, "", 1},
      {&nested, 0, 16, 16, "aaaabbbbccccbbbb", 8},
      {&nested, 6, 14, 8, "bbccccbb", 7},  // not the first child list's first leaf
  };
  for (const Case& k : cases) {
    // The store is shared by the cases, so its counter is compared with its value before the job.
    int before = tree.store->gets.load();
    JobOutcome got = run_job(tree, *k.root, k.start, k.end, k.target);
    EXPECT_EQ(got.error, "") << k.start << ".." << k.end;
    EXPECT_EQ(got.content, k.want) << k.start << ".." << k.end;
    EXPECT_EQ(tree.store->gets.load() - before, k.reads) << k.start << ".." << k.end;
  }
}

TEST(Defragmenter, TrailingBytesOfAListThatMakeNoWholeReferenceAreIgnored) {
  TreeBuilder tree;
  Node leaf = tree.leaf(text("only"));
  // One reference takes 40 bytes, a 32-byte address and an 8-byte offset, which leaves 30 bytes of
  // filler.
  std::vector<uint8_t> payload(70, 0xee);
  write_fragment_list_entry(payload, 0, FragmentReference{leaf.address, 0});
  Node list = tree.put(Fragment{FRAGMENT_FLAG_FRAGMENTED, 70, 4}, payload);
  EXPECT_EQ(run_job(tree, list, 0, 4, 4).content, "only");
}

TEST(Defragmenter, RefusesWhatItCannotReassembleExactly) {
  TreeBuilder tree;
  Node leaf = tree.leaf(text("four"));
  std::vector<uint8_t> short_list(39, 0);
  Node malformed = tree.put(Fragment{FRAGMENT_FLAG_FRAGMENTED, 39, 4}, short_list);
  // The header promises 80 bytes of payload but 40 are stored.
  Node truncated = tree.put(Fragment{FRAGMENT_FLAG_FRAGMENTED, 80, 4}, std::vector<uint8_t>(40, 0));
  // This child exists only as an address; no leaf with that content is put into the store.
  Node missing_child = tree.list({{Node{content_address(text("gone")), {}}, 0}}, 4);
  Node fits = list_chain(tree, 17);      // the deepest list lies 16 levels below the root
  Node too_deep = list_chain(tree, 18);  // one level more
  struct Case {
    const char* name;
    Node node;
    uint64_t start, end;
    size_t target;
    std::string error;  // empty: succeeds; "?": fails, whatever the message
  };
  // The target must match the range length, and the range must also lie inside the content: 2..6
  // fits a 4-byte target but ends past the 4-byte leaf, so only the second check can refuse it.
  const Case cases[] = {
      {"39-byte list", malformed, 0, 4, 4, "Defragmenting malformed fragment list, size 39 is too small"},
      {"payload shorter than its header", truncated, 0, 4, 4, "insufficient buffer"},
      {"target one byte short of a leaf", leaf, 0, 4, 3, "unexpected size: target 3 vs range 4"},
      {"target one byte short of a list", tree.list_of({leaf}), 0, 4, 3, "unexpected size: target 3 vs range 4"},
      {"range past the leaf", leaf, 2, 6, 4, "unexpected size: buffer 4 vs range end 6"},
      {"child not stored", missing_child, 0, 4, 4, "?"},
      {"16 levels below the root", fits, 0, 4, 4, ""},
      {"17 levels below the root", too_deep, 0, 4, 4, "defragment recursion depth exceeded"},
  };
  for (const Case& c : cases) {
    JobOutcome got = run_job(tree, c.node, c.start, c.end, c.target);
    if (c.error.empty()) {
      EXPECT_EQ(got.error, "") << c.name;
      // The only case with an empty error is the 17-list chain, whose leaf holds "deep"; another
      // success case would need its own expected content.
      EXPECT_EQ(got.content, "deep") << c.name;
    } else if (c.error == "?") {
      EXPECT_NE(got.error, "") << c.name;
    } else {
      EXPECT_THAT(got.error, HasSubstr(c.error)) << c.name;
    }
  }
}

}  // namespace
}  // namespace vesk::storage
