// The three-way difference of two revisions against their base: its helpers (the target filter,
// move pairing, the split of collected items), the matching of both sides by path, the limits,
// the settling of conflicts through the merge history, and the collected form.
#include "revision/diff/three_way_diff.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "base/runtime/channel.h"
#include "revision/branch/branch_diff.h"
#include "revision/diff/target_filter.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/state_load.h"
#include "revision/state/state_object_store.h"
#include "revision/state/store_state.h"
#include "diff_fixture.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

using Action = NodeChangeAction;
using Lines = std::vector<std::string>;

NodeChange made(Action action, std::string_view path, std::optional<std::string_view> from_path = std::nullopt,
                uint8_t from_content = 0, uint8_t to_content = 0) {
  NodeChange change;
  change.action = action;
  change.path = repo_path_from_str(path);
  if (from_path) change.from_path = repo_path_from_str(*from_path);
  change.from.address.address.bytes[0] = from_content;
  change.to.address.address.bytes[0] = to_content;
  return change;
}

// "<action> <path>[ <- from] flags" of each change.
Lines flagged_lines(const std::vector<NodeChange>& changes) {
  Lines lines = change_lines(changes);
  for (size_t i = 0; i < changes.size(); ++i) lines[i] += " " + std::to_string(changes[i].flags);
  return lines;
}

Lines pair_lines(const std::vector<NodeChangePair>& pairs) {
  Lines lines;
  for (const NodeChangePair& pair : pairs) {
    lines.push_back(change_lines({pair.first})[0] + " | " + change_lines({pair.second})[0] + " " +
                    std::to_string(pair.first.flags) + "/" + std::to_string(pair.second.flags));
  }
  return lines;
}

TEST(TargetFilter, ExcludesEverythingButTheChangedPathsAndTheirMoveSources) {
  const auto filter = build_target_filter(std::vector<NodeChange>{});
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(filter_matches(*filter, repo_path_from_str("a.txt"), false));
  EXPECT_TRUE(filter_matches(*filter, repo_path_from_str("dir"), true));

  const std::vector<NodeChange> changes = {made(Action::Keep, "top.txt"),
                                           made(Action::Move, "dir/new.txt", "old/deep/was.txt"),
                                           made(Action::Add, "logs/*.log")};
  const auto narrowed = build_target_filter(changes);
  ASSERT_TRUE(narrowed.has_value());
  struct Case {
    const char* path;
    bool directory;
    bool excluded;
  } cases[] = {
      {"top.txt", false, false},       {"other.txt", false, true},      {"dir", true, false},
      // A path at the root takes back that entry alone, not an entry of its name in a directory the
      // walk enters for another path.
      {"dir/top.txt", false, true},    {"old/deep/top.txt", false, true},
      {"dir/new.txt", false, false},   {"dir/sibling.txt", false, true}, {"old", true, false},
      {"old/deep", true, false},       {"old/deep/was.txt", false, false}, {"old/else", true, true},
      {"logs/a.log", false, false},    {"logs/a.txt", false, true},
      // A link on the way to a changed path is tested as no directory: it is walked all the same.
      {"dir", false, false},           {"old/deep", false, false},     {"logs", false, false},
      {"old/else", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter_matches(*narrowed, repo_path_from_str(c.path), c.directory), c.excluded) << c.path;
  }
}

TEST(TargetFilter, APatternThatWouldWalkEverythingGivesNoFilter) {
  LogCapture logs(base::LogLevel::Warn);
  EXPECT_FALSE(build_target_filter(std::vector<NodeChange>{made(Action::Add, "**/x")}).has_value());
  EXPECT_TRUE(logs.contains("Failed to add target filter re-inclusion: "));
  EXPECT_FALSE(
      build_target_filter(std::vector<NodeChange>{made(Action::Move, "y", std::string_view("**z"))}).has_value());
  EXPECT_TRUE(logs.contains("Failed to add target filter re-inclusion of from path: "));
}

TEST(MoveConflicts, MovesAgainstChangesAtTheirSource) {
  struct Case {
    const char* what;
    std::vector<NodeChange> changes;
    Lines kept;
    Lines pairs;
  } cases[] = {
      {"a move that kept its content drops a modification at its source",
       {made(Action::Move, "b", "a", 1, 1), made(Action::Keep, "a", std::nullopt, 1, 2)},
       {"Move b <- a 0"},
       {}},
      {"a move that changed its content conflicts with it",
       {made(Action::Move, "b", "a", 1, 3), made(Action::Keep, "a", std::nullopt, 1, 2)},
       {},
       {"Move b <- a | Keep a 6/6"}},
      {"any move conflicts with a deletion at its source",
       {made(Action::Keep, "x"), made(Action::Delete, "a", std::nullopt, 1, 0), made(Action::Move, "b", "a", 1, 1)},
       {"Keep x 0"},
       {"Move b <- a | Delete a 6/6"}},
      {"the first other change forms the pair, the second stays",
       {made(Action::Move, "b", "a", 1, 3), made(Action::Delete, "a", std::nullopt, 1, 0),
        made(Action::Add, "a", std::nullopt, 0, 4)},
       {"Add a 0"},
       {"Move b <- a | Delete a 6/6"}},
      // The first move drops "a"; the second, which changed its content, pairs with the first.
      {"a move is both a mover and the change at another move's source",
       {made(Action::Move, "b", "a", 1, 1), made(Action::Keep, "a", std::nullopt, 1, 2),
        made(Action::Move, "c", "b", 1, 5)},
       {},
       {"Move c <- b | Move b <- a 6/6"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NodeChangePair> pairs;
    pair_move_conflicts(c.changes, pairs);
    EXPECT_EQ(flagged_lines(c.changes), c.kept);
    EXPECT_EQ(pair_lines(pairs), c.pairs);
  }
}

TEST(ThreeWayItems, TheSplitKeepsTheOrderOfEachKind) {
  std::vector<ThreeWayDiffItem> items;
  items.emplace_back(made(Action::Add, "one"));
  items.emplace_back(std::make_unique<NodeChangePair>(made(Action::Keep, "p1"), made(Action::Keep, "p1")));
  items.emplace_back(made(Action::Delete, "two"));
  items.emplace_back(std::make_unique<NodeChangePair>(made(Action::Add, "p2"), made(Action::Add, "p2")));
  const ThreeWayRevisions revisions{address_of(1), address_of(2), address_of(3)};
  const ThreeWayDiff split = split_three_way_diff_items(revisions, std::move(items));
  EXPECT_EQ(split.revisions, revisions);
  EXPECT_EQ(change_lines(split.changes), (Lines{"Add one", "Delete two"}));
  EXPECT_EQ(pair_lines(split.conflicts), (Lines{"Keep p1 | Keep p1 0/0", "Add p2 | Add p2 0/0"}));
}

// One entry of a revision's tree: a file with its content byte, or a directory; nested by "/".
struct Entry {
  std::string path;
  uint8_t content = 1;
  bool directory = false;
  uint8_t file_id = 0;
  uint16_t mode = 0;  // a file's mode bits: 1 for executable
};

class ThreeWay : public DiffFixture {
 protected:
  // A state holding `entries`, in order (parents first); the node of each path in `nodes`.
  StateRef tree(const std::vector<Entry>& entries, std::map<std::string, NodeId>* nodes = nullptr) {
    StateRef state = new_state();
    std::map<std::string, NodeId> ids;
    for (const Entry& entry : entries) {
      const size_t slash = entry.path.rfind('/');
      const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
      const NodeId parent = slash == std::string::npos ? kRootNode : ids.at(entry.path.substr(0, slash));
      Node record = entry.directory ? stored_directory_node(name, entry.content)
                                    : file_node(name, entry.content, entry.file_id);
      if (!entry.directory) record.mode = entry.mode;
      ids[entry.path] = add_node(state, record, name, parent);
    }
    if (nodes) *nodes = ids;
    return state;
  }

  // Stores `state` as a revision of `branch` with `number` after `parent`.
  base::Address commit(const StateRef& state, uint64_t number, base::Address parent, uint8_t branch) {
    set_state_revision_number(*state, number);
    set_state_parent(*state, parent);
    MetadataBlob blob = new_metadata_buffer();
    metadata_blob_set_branch(blob, id_of(branch));
    auto stored_blob = run(store_metadata_blob(reader->objects(), blob));
    EXPECT_TRUE(stored_blob.has_value());
    set_state_metadata_address(*state, stored_blob.value_or(base::Address{}));
    auto stored = run(store_revision_state(state, reader));
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : error_text(stored.error()));
    return stored.value_or(base::Address{});
  }

  // Records in `state` that node `node` last changed in `previous`, merged from `merged` when given.
  void history(const StateRef& state, NodeId node, base::Address previous, base::Address merged = {}) {
    auto block = run(get_file_metadata_block(state, *reader, node / 512));
    ASSERT_TRUE(block.has_value());
    NodeFileMetadata record;
    record.revision[0] = previous;
    record.revision[1] = merged;
    set_file_metadata_record(*state, *block, node / 512, node % 512, record);
  }

  // Lists node `node` as changed by `state` itself in its delta block.
  void delta(const StateRef& state, NodeId node) {
    const uint8_t entry[12] = {uint8_t(node), uint8_t(node >> 8), uint8_t(node >> 16), uint8_t(node >> 24), 0, 0, 0, 0,
                               1, 0, 0, 0};
    auto written = run(reader->objects().write(std::make_shared<const ByteBuffer>(entry, entry + 12), StateWriteMarks{}));
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(set_state_delta_block(*state, *written, 1).has_value());
  }

  struct Outcome {
    StateResult<ThreeWayRevisions> result;
    std::vector<NodeChange> changes;
    std::vector<NodeChangePair> conflicts;
  };

  Outcome diff(base::Address base, base::Address source, base::Address target, bool include_identical = false,
               std::optional<uint64_t> limit = std::nullopt) {
    auto [sender, receiver] = base::bounded_channel<StateResult<ThreeWayDiffItem>>(100000);
    Outcome outcome{run(three_way_diff(repository, base, source, target, std::nullopt, limit, std::nullopt,
                                       include_identical, std::move(sender))),
                    {},
                    {}};
    while (auto item = receiver.try_receive()) {
      EXPECT_TRUE(item->has_value());
      if (!*item) continue;
      if (auto* change = std::get_if<NodeChange>(&**item)) {
        outcome.changes.push_back(std::move(*change));
      } else {
        outcome.conflicts.push_back(std::move(*std::get<std::unique_ptr<NodeChangePair>>(**item)));
      }
    }
    return outcome;
  }
};

TEST_F(ThreeWay, MatchesTheTargetsChangesAgainstTheSourcesByPath) {
  const std::vector<Entry> before = {{"same.txt", 1},  {"both.txt", 1},  {"gone.txt", 1}, {"alike.txt", 1},
                                     {"mine.txt", 1},  {"flags.txt", 1}, {"turn", 1},     {"d", 1, true},
                                     {"d/in.txt", 1}};
  const base::Address base = commit(tree(before), 1, {}, 9);
  const base::Address source = commit(tree({{"same.txt", 1}, {"both.txt", 2}, {"alike.txt", 5}, {"mine.txt", 2},
                                            {"flags.txt", 1}, {"turn", 2}, {"d", 2, true}, {"d/in.txt", 2},
                                            {"new.txt", 1}}),
                                      2, base, 1);
  const base::Address target = commit(tree({{"same.txt", 3}, {"both.txt", 3}, {"alike.txt", 5}, {"mine.txt", 1},
                                            {"flags.txt", 1}, {"turn", 7, true}, {"d", 3, true}, {"d/in.txt", 3},
                                            {"d/extra.txt", 1}}),
                                      2, base, 2);
  Outcome out = diff(base, source, target);
  ASSERT_TRUE(out.result.has_value()) << error_text(out.result.error());
  EXPECT_EQ(*out.result, (ThreeWayRevisions{base, source, target}));
  // Both deleted "gone.txt" and changed "alike.txt" alike: nothing. "same.txt" and "d/extra.txt"
  // changed only on the target, off the source's paths: the narrowed target walk does not visit
  // them. The source's own changes follow in path order.
  EXPECT_EQ(change_lines(out.changes), (Lines{"Keep mine.txt", "Add new.txt"}));
  // The file the target turned into a directory reaches the target walk as a deletion and an
  // addition: the source's modification conflicts with both. The walk visits subtrees in tasks of
  // their own, so the order of the conflicts is not fixed.
  Lines conflicts = pair_lines(out.conflicts);
  std::sort(conflicts.begin(), conflicts.end());
  EXPECT_EQ(conflicts, (Lines{"Keep both.txt | Keep both.txt 6/6", "Keep d/in.txt | Keep d/in.txt 6/6",
                              "Keep turn | Add turn 6/6", "Keep turn | Delete turn 6/6"}));

  Outcome identical = diff(base, source, target, true);
  ASSERT_TRUE(identical.result.has_value());
  // The identical changes come in target walk order, before the source's own changes.
  Lines reported = change_lines(identical.changes);
  ASSERT_EQ(reported.size(), 4u);
  std::sort(reported.begin(), reported.begin() + 2);
  EXPECT_EQ(reported, (Lines{"Delete gone.txt", "Keep alike.txt", "Keep mine.txt", "Add new.txt"}));
}

// One side's deletion of a file meets the other side's change of it as a conflict, whichever side
// made which change, also where the change leaves little to see: a truncation to empty (an empty
// file has the all-zero content address, which also stands for no content) or a change of the
// executable bit alone.
TEST_F(ThreeWay, ADeletionAgainstASmallChangeConflicts) {
  struct Case {
    std::string name;
    Entry before;
    Entry after;
  };
  const std::vector<Case> cases = {{"truncated to empty", {"b", 1}, {"b", 0}},
                                   {"executable bit taken off", {"x", 1, false, 0, 1}, {"x", 1, false, 0, 0}}};
  for (const Case& one : cases) {
    const base::Address base = commit(tree({one.before, {"kept.txt", 1}}), 1, {}, 9);
    const base::Address removed = commit(tree({{"kept.txt", 1}}), 2, base, 1);
    const base::Address changed = commit(tree({one.after, {"kept.txt", 1}}), 2, base, 2);
    for (const auto& [source, target] : {std::pair{removed, changed}, std::pair{changed, removed}}) {
      const std::string label = one.name + (source == removed ? ", source removed" : ", source changed");
      Outcome out = diff(base, source, target);
      ASSERT_TRUE(out.result.has_value()) << label << ": " << error_text(out.result.error());
      EXPECT_EQ(change_lines(out.changes), Lines{}) << label;
      EXPECT_EQ(out.conflicts.size(), 1u) << label;
    }
  }
}

// Both sides made a file executable and left its bytes: the target holds the source's change, which
// is then no change of the merge (a merge left in conflict elsewhere would stage it, and a status
// list the file as modified). Where the target only put the same file back under a new file id,
// the source's change of the bit still comes in.
TEST_F(ThreeWay, AnExecutableBitBothSidesChangedAlikeIsNoChange) {
  const base::Address base = commit(tree({{"x", 1}, {"y", 1}, {"z", 1}}), 1, {}, 9);
  const base::Address source =
      commit(tree({{"x", 1, false, 0, 1}, {"y", 2}, {"z", 1, false, 0, 1}}), 2, base, 1);
  const base::Address target = commit(tree({{"x", 1, false, 0, 1}, {"y", 1}, {"z", 1, false, 4}}), 2, base, 2);
  Outcome out = diff(base, source, target);
  ASSERT_TRUE(out.result.has_value()) << error_text(out.result.error());
  EXPECT_EQ(change_lines(out.changes), (Lines{"Keep y", "Keep z"}));
  EXPECT_TRUE(out.conflicts.empty());

  Outcome identical = diff(base, source, target, true);
  ASSERT_TRUE(identical.result.has_value());
  EXPECT_EQ(change_lines(identical.changes), (Lines{"Keep x", "Keep y", "Keep z"}));
}

TEST_F(ThreeWay, TheSourceChangeLimitCountsOnlyChangesOfContent) {
  const base::Address base = commit(tree({{"meta.txt", 1, false, 0}}), 1, {}, 9);
  // "meta.txt" keeps its content and changes only its file id: not a source change.
  const base::Address source =
      commit(tree({{"meta.txt", 1, false, 5}, {"a", 1}, {"b", 2}, {"c", 3}}), 2, base, 1);
  const base::Address target = commit(tree({{"meta.txt", 1}}), 2, base, 2);
  struct Case {
    std::optional<uint64_t> limit;
    bool accepted;
  } cases[] = {{std::nullopt, true}, {3, true}, {2, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "none");
    Outcome out = diff(base, source, target, false, c.limit);
    ASSERT_EQ(out.result.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(change_lines(out.changes), (Lines{"Add a", "Add b", "Add c"}));
      continue;
    }
    EXPECT_TRUE(out.changes.empty());
    EXPECT_EQ(out.result.error().inner.kind(), error_set::ErrorKind::Oversized);
    EXPECT_NE(error_text(out.result.error())
                  .find("source-side diff change count exceeds configured limit of " + std::to_string(*c.limit)),
              std::string::npos)
        << error_text(out.result.error());
  }
}

TEST_F(ThreeWay, FailsWhenTheReceiverIsGoneOrAStateCannotBeLoaded) {
  const base::Address base = commit(tree({}), 1, {}, 9);
  const base::Address source = commit(tree({{"a", 1}}), 2, base, 1);
  {
    auto [sender, receiver] = base::bounded_channel<StateResult<ThreeWayDiffItem>>(4);
    { auto dropped = std::move(receiver); }
    auto result = run(three_way_diff(repository, base, source, base, std::nullopt, std::nullopt, std::nullopt, false,
                                     std::move(sender)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_text(result.error()), "3-way diff receiver dropped");
  }
  Outcome missing = diff(base, address_of(0x77), base);
  EXPECT_FALSE(missing.result.has_value());
  EXPECT_TRUE(missing.changes.empty());
}

TEST_F(ThreeWay, TheCollectedFormHoldsEveryItemInStreamOrder) {
  const base::Address base = commit(tree({{"both", 1}}), 1, {}, 9);
  std::vector<Entry> many = {{"both", 2}};
  for (int i = 0; i < 300; ++i) many.push_back({fmt::format("f{:03}", i), 1});
  const base::Address source = commit(tree(many), 2, base, 1);
  const base::Address target = commit(tree({{"both", 3}}), 2, base, 2);
  auto collected = run(collect_three_way_diff(repository, base, source, target, std::nullopt, false));
  ASSERT_TRUE(collected.has_value()) << error_text(collected.error());
  EXPECT_EQ(collected->revisions, (ThreeWayRevisions{base, source, target}));
  ASSERT_EQ(collected->changes.size(), 300u);
  EXPECT_EQ(collected->changes.front().path.text(), "f000");
  EXPECT_EQ(collected->changes.back().path.text(), "f299");
  EXPECT_EQ(pair_lines(collected->conflicts), (Lines{"Keep both | Keep both 6/6"}));

  auto nothing = run(collect_three_way_diff(repository, base, base, base, std::nullopt, false));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->changes.empty());
  EXPECT_TRUE(nothing->conflicts.empty());
  EXPECT_EQ(nothing->revisions, (ThreeWayRevisions{base, base, base}));

  EXPECT_FALSE(run(collect_three_way_diff(repository, address_of(0x66), source, target, std::nullopt, false))
                   .has_value());
}

// A file "f" changed on both branches since their base; the merge history decides what is left.
TEST_F(ThreeWay, TheMergeHistorySettlesConflicts) {
  std::map<std::string, NodeId> nodes;
  const base::Address base = commit(tree({{"f", 1}}, &nodes), 1, {}, 9);
  const NodeId f = nodes.at("f");
  auto revision = [&](uint8_t content, uint64_t number, base::Address parent, uint8_t branch,
                      base::Address previous, base::Address merged = {}) {
    StateRef state = tree({{"f", content}});
    history(state, f, previous, merged);
    return commit(state, number, parent, branch);
  };
  const base::Address source = revision(2, 2, base, 1, base);
  const base::Address target = revision(3, 2, base, 2, base);
  const base::Address elsewhere = commit(tree({{"f", 4}}), 2, base, 7);
  // The target merged the source's change of "f", or the source merged the target's.
  const base::Address target_merged_source = revision(3, 3, target, 2, target, source);
  const base::Address source_merged_target = revision(2, 3, source, 1, source, target);
  const base::Address target_merged_elsewhere = revision(3, 3, target, 2, target, elsewhere);
  const base::Address source_deleted = commit(tree({}), 2, base, 1);
  // The source changed "f" again after the revision the target merged, or only recorded it.
  const base::Address source_again = revision(5, 3, source, 1, source);
  const base::Address source_later = revision(6, 4, source_again, 1, source_again);
  // The source's head changed "f" itself, as its delta block says: its record alone would name
  // the revision the target merged.
  StateRef head = tree({{"f", 7}});
  history(head, f, source);
  delta(head, f);
  const base::Address source_head = commit(head, 3, source, 1);

  struct Case {
    const char* what;
    base::Address source, target;
    Lines changes, conflicts;
    const char* logged;
  } cases[] = {
      {"unmerged on both sides", source, target, {}, {"Keep f | Keep f 6/6"}, "Conflict remains: "},
      {"the target already has the source's change", source, target_merged_source, {}, {},
       "Conflict resolved, source change merged: "},
      {"the source already has the target's change", source_merged_target, target, {"Keep f 6"}, {},
       "Conflict resolved: "},
      {"a merge from a third branch settles nothing", source, target_merged_elsewhere, {}, {"Keep f | Keep f 6/6"},
       "is NOT a merge from branch"},
      {"merged at the source's last change", source_again, target_merged_source, {}, {},
       "Final change check for f is MERGED - last source merged revision 2, last source modified revision 2"},
      {"merged before the source's last change", source_later, target_merged_source, {}, {"Keep f | Keep f 6/6"},
       "Final change merge check for f is UNMERGED - last source merged revision 2, last source modified revision 3"},
      {"the source changed the path in its head", source_head, target_merged_source, {}, {"Keep f | Keep f 6/6"},
       "(HEAD)"},
      {"a deleted path is searched for through the parents", source_deleted, target, {},
       {"Delete f | Keep f 6/6"}, "Find last modified revision without to state, iterate revisions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    Outcome out = diff(base, c.source, c.target);
    ASSERT_TRUE(out.result.has_value()) << error_text(out.result.error());
    EXPECT_EQ(flagged_lines(out.changes), c.changes);
    EXPECT_EQ(pair_lines(out.conflicts), c.conflicts);
    EXPECT_TRUE(logs.contains("Identify resolved conflicts through merges"));
    EXPECT_TRUE(logs.contains(c.logged)) << c.logged;
  }
  // The change that takes the target's version to the source's starts from the target's side.
  Outcome resolved = diff(base, source_merged_target, target);
  ASSERT_EQ(resolved.changes.size(), 1u);
  EXPECT_EQ(resolved.changes[0].from.address.address.bytes[0], 3);
  EXPECT_EQ(resolved.changes[0].to.address.address.bytes[0], 2);

  LogCapture quiet;
  ASSERT_TRUE(diff(base, source, base).result.has_value());
  EXPECT_FALSE(quiet.contains("Identify resolved conflicts through merges"));
}

// The source changed x behind the link "mount": the narrowed target walk follows the link on its
// way there, so what the target did to x behind the link meets the source's change.
TEST_F(ThreeWay, ChangesBehindALinkAreMatchedOnBothSides) {
  open_linked(0x77);
  auto host_revision = [&](std::optional<uint8_t> content, uint64_t number, base::Address parent, uint8_t branch) {
    StateRef linked_state = new_empty_state();
    if (content) {
      EXPECT_TRUE(run(create_node(linked_state, *linked_reader, file_node("x", *content), "x", kRootNode)));
    }
    StateRef state = tree({{"top.txt", 1}});
    mount(state, store_linked_state(linked_state));
    return commit(state, number, parent, branch);
  };
  const base::Address base = host_revision(1, 1, {}, 9);
  const base::Address source = host_revision(2, 2, base, 1);
  const base::Address source_deleted = host_revision(std::nullopt, 2, base, 1);
  struct Case {
    const char* what;
    base::Address source;
    std::optional<uint8_t> target;
    Lines changes, conflicts;
  } cases[] = {
      {"changed differently", source, 3, {}, {"Keep mount/x | Keep mount/x 6/6"}},
      {"changed alike", source, 2, {}, {}},
      {"deleted against changed", source_deleted, 3, {}, {"Delete mount/x | Keep mount/x 6/6"}},
      {"the target left the link as the base had it", source, 1, {"Keep mount/x 0"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome out = diff(base, c.source, host_revision(c.target, 2, base, 2));
    ASSERT_TRUE(out.result.has_value()) << error_text(out.result.error());
    EXPECT_EQ(flagged_lines(out.changes), c.changes);
    EXPECT_EQ(pair_lines(out.conflicts), c.conflicts);
    for (const NodeChangePair& pair : out.conflicts) {
      EXPECT_EQ(pair.second.to.repository->repository_id(), linked_id) << "the target's side lies behind the link";
    }
  }
}

TEST_F(ThreeWay, TheBranchDiffFormCarriesTheItemsAndTheFailures) {
  const base::Address base = commit(tree({{"sub", 1, true}, {"sub/x", 1}}), 1, {}, 9);
  const base::Address source = commit(tree({{"sub", 2, true}, {"sub/x", 2}, {"top", 1}}), 2, base, 1);
  struct Case {
    const char* what;
    std::optional<RepoPath> path;
    Lines changes;
  } cases[] = {{"everything", std::nullopt, {"Keep sub/x", "Add top"}},
               {"below a path", repo_path_from_str("sub"), {"Keep sub/x"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [sender, receiver] = base::bounded_channel<Result<BranchDiffItem, error_set::BranchError>>(64);
    auto streamed = run(stream_three_way_diff(repository, std::move(sender), base, source, base,
                                              ThreeWayDiffOptions{c.path}));
    ASSERT_TRUE(streamed.has_value()) << error_text(streamed.error());
    std::vector<NodeChange> changes;
    while (auto item = receiver.try_receive()) {
      ASSERT_TRUE(item->has_value());
      changes.push_back(std::get<NodeChange>(std::move(**item)));
    }
    EXPECT_EQ(change_lines(changes), c.changes);
  }
  auto [sender, receiver] = base::bounded_channel<Result<BranchDiffItem, error_set::BranchError>>(64);
  EXPECT_FALSE(run(stream_three_way_diff(repository, std::move(sender), base, address_of(0x55), base, {})).has_value());
}

}  // namespace
}  // namespace vesk::revision::testing
