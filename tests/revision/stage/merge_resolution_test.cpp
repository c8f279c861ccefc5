// Resolving a pending merge with one side over real stores and a temporary working tree: the chosen
// revision's content lands in the working tree, the nodes carry the resolution flags with the merge
// action, deletions take their emptied parents along, paths that do not qualify are reported and
// skipped, and nothing is stored when nothing was staged.
#include "revision/stage/merge_resolution.h"

#include <algorithm>
#include <cstring>

#include "revision/content/immutable_write.h"
#include "revision/content/store_call_options.h"
#include "revision/stage/stage_paths.h"
#include "revision/util/hashing.h"
#include "../merge/merge_fixture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

using node_flags::StagedMerge;
using node_flags::StagedMergeConflict;

std::mutex g_resolution_lock;
// The text is filled for path events and stays empty for other types, so types() and ignored() can
// both read this one list in arrival order.
std::vector<std::pair<uint32_t, std::string>> g_resolution_events;
std::vector<VeskFileStageProgressEventData> g_resolution_counts;
uint64_t g_resolution_begin = ~0ull;

void record_resolution_event(const VeskEvent& event, std::shared_ptr<const void>) {
  std::lock_guard guard(g_resolution_lock);
  std::string text;
  if (event.type == VESK_EVENT_PATH_CHANGED) {
    auto data = vesk_test::event_payload<VeskPathEventData>(event);
    // A null path pointer leaves the text empty instead of being read.
    if (data.path.ptr) text.assign(data.path.ptr, data.path.len);
  } else if (event.type == VESK_EVENT_FILE_STAGE_FIRST) {
    auto data = vesk_test::event_payload<VeskFileStageBeginEventData>(event);
    g_resolution_begin = data.count;
  } else if (event.type == VESK_EVENT_FILE_STAGE_FIRST + 2) {
    auto data = vesk_test::event_payload<VeskFileStageProgressEventData>(event);
    g_resolution_counts.push_back(data);
  }
  // Node events are kept out of the list, so the checks on its first entry, its last and the one
  // before that concern the events of the call as a whole.
  if (event.type == VESK_EVENT_FILE_STAGE_NODE) return;
  g_resolution_events.emplace_back(event.type, std::move(text));
}

class MergeResolutionTest : public MergeTest {
 protected:
  void SetUp() override {
    MergeTest::SetUp();
    base::set_call_event_sender(&record_resolution_event);
    std::lock_guard guard(g_resolution_lock);
    g_resolution_events.clear();
    g_resolution_counts.clear();
    g_resolution_begin = ~0ull;
  }

  // The text is written to the store first and the returned address goes into the node, so the
  // node refers to stored content. The file id is empty for every file, so equal text gives equal
  // addresses on both sides, as same.txt needs. If the write fails, the failure is recorded and
  // the node keeps its default address.
  Node stored(std::string_view name, const std::string& text) {
    Node node;
    node.flags = node_flags::File;
    node.name_hash = hash_name_casefolded(name);
    node.size = text.size();
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    auto put = run(write_immutable_content(store_write_options(writable), writable,
                                           storage::SharedBytes::copy_of({data, text.size()}), base::Id16{}));
    EXPECT_TRUE(put.has_value());
    if (put) node.address = put->address;
    return node;
  }
  // The flags are added to File, so the default 0 gives an unstaged file. The parent must be a
  // node id of the same state, such as the one add_directory returned for it.
  NodeId put(const StateRef& state, std::string_view name, const std::string& text, NodeFlags flags = 0,
             NodeId parent = kRootNode) {
    Node record = stored(name, text);
    record.flags |= flags;
    auto id = run(create_node(state, *states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }
  base::Address store(const StateRef& state) {
    auto address = run(store_revision_state(state, states));
    EXPECT_TRUE(address.has_value());
    return address.value_or(base::Address{});
  }

  // The current revision has a.txt "mine", same.txt and del/only.txt; the merged one a.txt
  // "theirs", the same same.txt and new.txt. The staged merge marks them all, a.txt conflicted, and
  // holds plain.txt staged without a merge mark.
  void pending_merge(bool merging = true) {
    // Both revisions are stored before the staged state is built, because that state records their
    // addresses as its parents. The current one also becomes the current anchor.
    StateRef current = new_empty_state();
    put(current, "a.txt", "mine\n");
    put(current, "same.txt", "same\n");
    // del exists on the current side alone. Choosing the merged side therefore has to delete
    // only.txt, which leaves del with nothing in it.
    const NodeId del = add_directory(current, "del");
    put(current, "only.txt", "only\n", 0, del);
    put(current, "plain.txt", "plain\n");
    current_address = store(current);
    ASSERT_TRUE(run(store_current_anchor(writable, current_address)));

    StateRef merged = new_empty_state();
    put(merged, "a.txt", "theirs\n");
    put(merged, "same.txt", "same\n");
    put(merged, "new.txt", "new\n");
    put(merged, "plain.txt", "plain\n");
    merged_address = store(merged);

    StateRef staged = new_empty_state();
    // "merged" equals neither side's text, so the staged a.txt has to change whichever side is
    // chosen.
    put(staged, "a.txt", "merged\n", StagedMergeConflict);
    put(staged, "same.txt", "same\n", StagedMerge);
    const NodeId staged_del = add_directory(staged, "del", node_flags::Staged);
    put(staged, "only.txt", "only\n", StagedMerge, staged_del);
    put(staged, "new.txt", "new\n", StagedMerge);
    // plain.txt is staged and is the same in both revisions, but it has no merge mark, so a
    // resolution has to skip it.
    put(staged, "plain.txt", "plain\n", node_flags::StagedModify);
    set_state_parent(*staged, current_address);
    // With merging false the nodes keep their merge marks and just the merge parent is left out.
    // The refusal must therefore follow from the state's parent, not from missing marks.
    if (merging) set_state_merge_parent(*staged, merged_address);
    staged_before = store_staged(staged);

    // a.txt is left on disk as an open conflict, with markers and two side copies, so a test can
    // see both the content replaced and the copies removed.
    write_file("a.txt", "<<<<<<< mine\nmine\n=======\ntheirs\n>>>>>>> theirs\n");
    write_file("a.txt~theirs", "theirs\n");
    write_file("a.txt~base", "base\n");
    write_file("same.txt", "same\n");
    write_file("del/only.txt", "only\n");
    write_file("new.txt", "new\n");
    write_file("plain.txt", "plain\n");
    std::lock_guard guard(g_resolution_lock);
    // Events sent while the states were being built are dropped here, so the lists cover the
    // resolution call alone.
    g_resolution_events.clear();
    g_resolution_counts.clear();
  }

  // A name that starts with '/' is kept as it is, which lets a test pass a path outside the tree.
  // Expected lists go through the same function as the arguments, so the reported texts can be
  // compared directly.
  std::vector<std::string> in_tree(std::vector<std::string> names) const {
    for (std::string& name : names) {
      if (!name.starts_with('/')) name = (tree.path() / name).string();
    }
    return names;
  }
  StageResult<void> resolve(std::vector<std::string> paths, ResolveSide side) {
    return run(stage_merge_resolution(writable, in_tree(std::move(paths)), side));
  }
  std::vector<uint32_t> types() {
    std::lock_guard guard(g_resolution_lock);
    std::vector<uint32_t> out;
    for (const auto& [type, text] : g_resolution_events) out.push_back(type);
    return out;
  }
  std::vector<std::string> ignored() {
    std::lock_guard guard(g_resolution_lock);
    std::vector<std::string> out;
    for (const auto& [type, text] : g_resolution_events) {
      if (type == VESK_EVENT_PATH_CHANGED) out.push_back(text);
    }
    return out;
  }
  bool staged_has(std::string_view path) {
    auto state = run(deserialize_state(staged_anchor(), *states));
    EXPECT_TRUE(state.has_value());
    auto found = run(find_node_link(*state, *states, path));
    return found.has_value() && found->node != kNoNode;
  }
  // A missing file reads as an empty string, so the tests check deletions with exists() instead.
  std::string working(std::string_view path) {
    std::ifstream in(tree.path() / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  base::Address current_address{};
  base::Address merged_address{};
  base::Address staged_before{};
};

std::string stage_text(const StageResult<void>& result) {
  return result ? std::string("<success>") : error_text(result.error());
}

TEST(ResolutionNodeFlagsTest, ResolutionConflictAndActionCombine) {
  base::AddressWithId one{};
  one.address.bytes.fill(1);
  base::AddressWithId other = one;
  other.id.bytes.fill(2);  // same content, another file id
  struct Case {
    NodeFlags staged;
    ResolveSide side;
    bool target;
    bool current;
    base::AddressWithId target_address;
    NodeFlags expected;
  };
  // The last argument of the call is the current side's address, here `one`. Row 1 has both sides
  // present and equal, so it gets resolution bits and no action: 0x1C10 | 0x2410 = 0x3C10. Row 2
  // differs in the file id alone and gains 0x30, giving 0x5C30. A missing target adds 0x90, a
  // missing current node adds 0x50, and with both missing nothing is added. Rows that start from
  // 0x411 do not get 0x1000, and the 1 in the lowest digit is dropped throughout.
  const Case cases[] = {
      {0xC11, ResolveSide::Parent, true, true, one, 0x1C10 | 0x2410},
      {0xC11, ResolveSide::MergeParent, true, true, other, 0x1C10 | 0x4410 | 0x30},
      {0x411, ResolveSide::RevertedParent, false, true, one, 0x4410 | 0x90},
      {0x411, ResolveSide::CherryPicked, true, false, one, 0x4410 | 0x50},
      {0x411, ResolveSide::Parent, false, false, one, 0x2410},
      {0x011, ResolveSide::Parent, true, true, other, 0x30},  // not a staged merge: no resolution bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolution_node_flags(c.staged, c.side, c.target, c.current, c.target_address, one), c.expected)
        << std::hex << c.staged << " side " << int(c.side);
  }
}

TEST_F(MergeResolutionTest, TheirsWritesTheMergedSideAndStagesItWithItsFlags) {
  pending_merge();
  // This is an absolute path beside the tree, so in_tree() passes it on unchanged and the call has
  // to deal with a path it cannot map to a node.
  const std::string outside = (tree.path().parent_path() / "elsewhere.txt").string();
  auto resolved = resolve({"a.txt", "same.txt", "del", "plain.txt", "missing.txt", outside}, ResolveSide::MergeParent);
  ASSERT_TRUE(resolved.has_value()) << stage_text(resolved);

  EXPECT_EQ(working("a.txt"), "theirs\n");
  // Resolving also removes the side copies. A ~theirs file left behind would make the working tree
  // show a conflict again.
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "a.txt~theirs"));
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "a.txt~base"));
  const NodeFlags a = staged_flags("a.txt");
  EXPECT_TRUE(has_all(a, node_flags::StagedMergeResolved | node_flags::StagedMergeTheirs | node_flags::StagedModify))
      << std::hex << a;
  // Same content and file id on both sides: no action, only the resolution.
  const NodeFlags same = staged_flags("same.txt");
  EXPECT_TRUE(has_all(same, node_flags::StagedMergeTheirs)) << std::hex << same;
  EXPECT_FALSE(same & 0x1000) << std::hex << same;  // not a conflict: no resolved bit

  // del/only.txt is missing from the merged side: deleted, and del with it since nothing is left.
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "del/only.txt"));
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "del"));
  EXPECT_TRUE(has_all(staged_flags("del/only.txt"), node_flags::StagedDelete));
  EXPECT_TRUE(has_all(staged_flags("del"), node_flags::StagedDelete));

  EXPECT_EQ(staged_flags("plain.txt") & node_flags::MergeBits, 0);
  // Paths that do not qualify are reported in the order they were given, and they do not make the
  // call fail.
  EXPECT_EQ(ignored(), in_tree({"plain.txt", "missing.txt", outside}));
  // The begin event counts the requested paths, so the three skipped ones are included: a.txt,
  // same.txt and del plus three others make 6.
  EXPECT_EQ(g_resolution_begin, 6u);
  const std::vector<uint32_t> seen = types();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), uint32_t(VESK_EVENT_FILE_STAGE_FIRST));
  // The counts come once, directly before the closing event, after the staging work is done.
  EXPECT_EQ(seen[seen.size() - 2], uint32_t(VESK_EVENT_FILE_STAGE_FIRST + 2));
  EXPECT_EQ(seen.back(), uint32_t(VESK_EVENT_FILE_STAGE_LAST));
  ASSERT_EQ(g_resolution_counts.size(), 1u);
  EXPECT_GT(g_resolution_counts[0].total, 0u);
  EXPECT_NE(staged_anchor(), staged_before);
}

// The directory holding a file the merged side deletes is replaced by a symbolic link to a
// directory outside the tree: the deletion never reaches through it.
TEST_F(MergeResolutionTest, ADeletionBelowASymbolicLinkLeavesTheLinksTargetAlone) {
  pending_merge();
  // The outside file has the same name and content as the tracked one, so a deletion that followed
  // the link would find just the file it expects.
  TempDir outside;
  { std::ofstream(outside.path() / "only.txt") << "only\n"; }
  std::filesystem::remove_all(tree.path() / "del");
  std::filesystem::create_directory_symlink(outside.path(), tree.path() / "del");
  auto resolved = resolve({"del/only.txt"}, ResolveSide::MergeParent);
  // The call fails as a whole instead of skipping the path, and the error names the symbolic link
  // as the reason.
  EXPECT_FALSE(resolved.has_value());
  EXPECT_NE(stage_text(resolved).find("symbolic link"), std::string::npos) << stage_text(resolved);
  EXPECT_TRUE(std::filesystem::is_regular_file(outside.path() / "only.txt"));
  // The link itself must also survive, so the refusal may not replace or remove del on the way.
  EXPECT_TRUE(std::filesystem::is_symlink(tree.path() / "del"));
}

TEST_F(MergeResolutionTest, MineRestoresTheLocalSideAndDropsAFileOnlyTheMergeAdded) {
  pending_merge();
  auto resolved = resolve({"a.txt", "new.txt", "del/only.txt"}, ResolveSide::Parent);
  ASSERT_TRUE(resolved.has_value()) << stage_text(resolved);
  EXPECT_EQ(working("a.txt"), "mine\n");
  const NodeFlags a = staged_flags("a.txt");
  EXPECT_TRUE(has_all(a, node_flags::StagedMergeResolved | node_flags::StagedMergeMine)) << std::hex << a;
  // 0x4000 belongs to the bits of the merged side (0x4410 in the flag table), while the local side
  // uses 0x2410. Finding it here would mean that the wrong side was recorded.
  EXPECT_FALSE(a & 0x4000) << std::hex << a;
  // new.txt is in neither the first parent nor the current revision: the file goes, staged deleted.
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "new.txt"));
  EXPECT_TRUE(has_all(staged_flags("new.txt"), node_flags::StagedDelete));
  // del/only.txt is the current revision's own content: kept, marked mine.
  EXPECT_EQ(working("del/only.txt"), "only\n");
  EXPECT_TRUE(has_all(staged_flags("del/only.txt"), node_flags::StagedMergeMine));
  // All three paths have merge marks, so none is reported as skipped, not even new.txt, whose file
  // is deleted.
  EXPECT_TRUE(ignored().empty());
}

// Each block calls pending_merge() again, which rewrites the files and stores a new staged state,
// so staged_before belongs to that block's own call.
TEST_F(MergeResolutionTest, RefusalsAndCallsThatStageNothingStoreNothing) {
  {
    SCOPED_TRACE("no merge pending");
    pending_merge(false);
    auto refused = resolve({"a.txt"}, ResolveSide::Parent);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(stage_text(refused).find("No merge in progress"), std::string::npos) << stage_text(refused);
    EXPECT_EQ(staged_anchor(), staged_before);
    // The file still starts with the conflict marker, so the refusal came before the working tree
    // was touched.
    EXPECT_EQ(working("a.txt").substr(0, 7), "<<<<<<<");
  }
  {
    SCOPED_TRACE("empty path list");
    pending_merge();
    ASSERT_TRUE(resolve({}, ResolveSide::MergeParent).has_value());
    EXPECT_EQ(g_resolution_begin, 0u);
    // The begin event is the only one here: no counts and no closing event. This differs from
    // stage_merge_paths, which runs through to its closing event for an empty list.
    EXPECT_EQ(types(), (std::vector<uint32_t>{VESK_EVENT_FILE_STAGE_FIRST}));
    EXPECT_EQ(staged_anchor(), staged_before);
  }
  {
    SCOPED_TRACE("every path skipped");
    pending_merge();
    ASSERT_TRUE(resolve({"plain.txt", "nothing.txt"}, ResolveSide::MergeParent).has_value());
    ASSERT_EQ(g_resolution_counts.size(), 1u);
    EXPECT_EQ(g_resolution_counts[0].total, 0u);
    // The counts are still sent, with a total of 0, but the closing event is missing because no
    // staged state was stored.
    EXPECT_EQ(types().back(), uint32_t(VESK_EVENT_FILE_STAGE_FIRST + 2));
    EXPECT_EQ(staged_anchor(), staged_before);
  }
}

TEST_F(MergeResolutionTest, ARestoredDirectoryTakesTheChosenContentOnDiskAndInTheStagedState) {
  // The two states cover the four outcomes of a restore: x.txt differs, y.txt is missing from the
  // staged state, same.txt is equal and z.txt is missing from the chosen state.
  StateRef chosen = new_empty_state();
  const NodeId d = add_directory(chosen, "d");
  put(chosen, "x.txt", "chosen x\n", 0, d);
  put(chosen, "y.txt", "chosen y\n", 0, d);
  put(chosen, "same.txt", "same\n", 0, d);
  store(chosen);
  StateRef staged = new_empty_state();
  const NodeId staged_d = add_directory(staged, "d", node_flags::Staged);
  put(staged, "x.txt", "local x\n", node_flags::StagedModify, staged_d);
  // same.txt starts without staged flags, so a staged bit on it afterwards would show that an
  // unchanged file was staged.
  put(staged, "same.txt", "same\n", 0, staged_d);
  put(staged, "z.txt", "extra\n", node_flags::StagedAdd, staged_d);
  write_file("d/x.txt", "local x\n");
  write_file("d/same.txt", "same\n");
  write_file("d/z.txt", "extra\n");

  StageOptions options;
  options.case_change = CaseChange::Keep;
  // These flags are put on the nodes the restore stages, which is how x.txt and y.txt come to be
  // marked as theirs.
  options.node_flags = node_flags::StagedMergeTheirs;
  options.scan = true;
  StageRunRef stage_run = new_stage_run(false);
  // The id d belongs to the chosen state, not to the staged one, whose directory is staged_d. The
  // path "d" names the place in the staged state and on disk.
  auto restored = run(stage_filesystem_changes(stage_target_of(writable, staged), chosen, stage_run, d, options,
                                               repo_path_from_str("d")));
  ASSERT_TRUE(restored.has_value()) << stage_text(restored);
  EXPECT_EQ(working("d/x.txt"), "chosen x\n");
  EXPECT_EQ(working("d/y.txt"), "chosen y\n");
  EXPECT_EQ(working("d/same.txt"), "same\n");
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "d/z.txt"));
  auto flags_in = [&](std::string_view path) {
    auto found = run(find_node_link(staged, *states, path));
    EXPECT_TRUE(found.has_value()) << path;
    auto node = found ? run(read_node_in_state(staged, *states, found->node)) : StateResult<Node>(Node{});
    return node ? node->flags : NodeFlags(0xFFFF);
  };
  EXPECT_TRUE(has_all(flags_in("d/x.txt"), node_flags::StagedMergeTheirs)) << std::hex << flags_in("d/x.txt");
  EXPECT_TRUE(has_all(flags_in("d/y.txt"), node_flags::StagedMergeTheirs | node_flags::StagedAdd));
  EXPECT_EQ(flags_in("d/same.txt") & node_flags::StagedBits, 0);  // unchanged: left alone
  auto z = run(find_node_link(staged, *states, "d/z.txt"));
  // z.txt existed only as a staged addition, so the test accepts either result: the node is gone,
  // or it remains marked as deleted.
  if (z && z->node != kNoNode) {
    EXPECT_TRUE(has_all(flags_in("d/z.txt"), node_flags::StagedDelete));
  }

  // Nothing differs any more: a second restore finds no change and stages nothing.
  StageRunRef again = new_stage_run(false);
  ASSERT_TRUE(run(stage_filesystem_changes(stage_target_of(writable, staged), chosen, again, d, options,
                                           repo_path_from_str("d")))
                  .has_value());
  EXPECT_EQ(stage_counters_snapshot(again->counters).total, 0u);
}

TEST_F(MergeResolutionTest, ADirectoryResolvesEveryMarkedFileBelowIt) {
  StateRef state = new_empty_state();
  const NodeId top = add_directory(state, "top");
  add_file(state, "marked.txt", StagedMerge, top);
  add_file(state, "plain.txt", node_flags::Staged, top);
  const NodeId sub = add_directory(state, "sub", 0, top);
  add_file(state, "deep.txt", StagedMergeConflict, sub);
  // The walk starts at the node and builds the paths below the given one, so the result reads
  // "top/sub/deep.txt" and not "sub/deep.txt".
  auto collected = run(collect_staged_merge_paths(state, writable, top, repo_path_from_str("top")));
  ASSERT_TRUE(collected.has_value()) << error_text(collected.error());
  std::vector<std::string> texts;
  for (const RepoPath& path : *collected) texts.emplace_back(path.text());
  // The paths are sorted first, so the check does not depend on the order in which the nodes are
  // visited.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"top/marked.txt", "top/sub/deep.txt"}));

  // Starting at a file without a merge mark succeeds with an empty list; it is not an error.
  auto file = run(collect_staged_merge_paths(state, writable, run(find_node_link(state, *states, "top/plain.txt"))->node,
                                             repo_path_from_str("top/plain.txt")));
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->empty());

  // The link is a directory record with the Link flag, placed two levels down. Reaching it fails
  // the whole collection, so the marked files found beside it are not returned as a partial list.
  Node link = directory_record("lnk");
  link.flags |= node_flags::Link;
  ASSERT_TRUE(run(create_node(state, *states, link, "lnk", sub)).has_value());
  auto refused = run(collect_staged_merge_paths(state, writable, top, repo_path_from_str("top")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(error_text(refused.error()).find("Links not yet implemented"), std::string::npos);
}

}  // namespace
}  // namespace vesk::revision::testing
