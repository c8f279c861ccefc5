// Hostile cases driven through the exports: names a state carries, paths in the repository
// directory, layer targets and symbolic links in the working tree never make a call write, remove
// or rename anything outside the working tree or inside its repository directory. Each case ends
// with a clear error or the correct result, and the repository keeps working afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/revision/revision_fixture.h"
#include "revision/util/temp_dir.h"
#include "vesk/events.h"

namespace vesk::api::testing {
namespace {

// Tells the event host where the path text lies inside the data of an event, by event type. The
// two types listed carry a path; for the rest the answer is nullopt. An offset must belong to the
// very struct that its event type carries, or the host would read other bytes as a string view.
std::optional<size_t> outside_text_offset(uint32_t type) {
  switch (type) {
    case VESK_EVENT_PATH_FILTERED:
      return offsetof(VeskPathFilteredEventData, path);
    case VESK_EVENT_PATH_CHANGED:
      return offsetof(VeskPathEventData, path);
    default:
      return std::nullopt;
  }
}

using Host = EventHost<&outside_text_offset>;

// A file that cannot be opened reads as an empty string. A comparison with non-empty text
// therefore catches a deleted file as well as a changed one, while a comparison of two results
// could pass with both files missing.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Drives the cases in a fixed order: store_revision() builds states and returns their addresses,
// place() points the working copy and the branch head at them, and then the exported calls run
// against the tree. expect_repository_works() closes a case by asking the repository a plain
// query.
class OutsideData : public RevisionQueryTest {
 protected:
  using Build = std::function<void(StateBuilder&)>;

  // Stores the revision `build` makes on the test branch.
  base::Address store_revision(const Build& build, uint64_t number, const base::Address& parent = {}) {
    base::Address stored;
    with_repository([&](revision::RepositoryRef repository) {
      StateBuilder builder(revision::repository_states(repository));
      build(builder);
      revision::MetadataBlob blob = revision::new_metadata_buffer();
      revision::metadata_blob_set_branch(blob, kBranch);
      builder.set_metadata(blob);
      // Parent, number and metadata are set before store(), because only what the builder holds at
      // that moment goes into the stored revision whose address is returned.
      revision::set_state_parent(builder.state(), parent);
      revision::set_state_revision_number(builder.state(), number);
      stored = builder.store();
    });
    return stored;
  }

  // The working copy stands on `current` of the test branch, whose head is `head`.
  void place(const base::Address& current, const base::Address& head) {
    with_repository([&](revision::RepositoryRef repository) {
      // A failed ASSERT in this lambda leaves only the lambda, not the test that called place().
      // Giving a head that differs from current leaves a later sync something to do.
      ASSERT_TRUE(run(revision::store_current_anchor(repository, current)).has_value());
      ASSERT_TRUE(run(revision::store_current_anchor_branch(repository, kBranch)).has_value());
      ASSERT_TRUE(run(revision::store_branch_head(repository, kBranch, head, true)).has_value());
    });
  }

  VeskCommonArgs args(bool force = false) {
    VeskCommonArgs record = common();
    // What the tests call forced is carried by skip_filters; no other field of the record changes
    // with it.
    record.skip_filters = force ? 1 : 0;
    return record;
  }

  int32_t reset(Host& host, const std::vector<std::string>& paths, bool purge, const std::string& revision = "",
                bool force = false) {
    std::vector<VeskStringView> views;
    // The loop variable is a reference on purpose: each view points into the caller's string. With
    // a copy, the views would dangle by the time the export reads them.
    for (const std::string& path : paths) views.push_back(view(path));
    VeskFileResetArgs reset_args{};
    reset_args.paths = VeskStringViewArray{views.data(), views.size()};
    reset_args.revision = view(revision);
    reset_args.purge = purge ? 1 : 0;
    const VeskCommonArgs record = args(force);
    return vesk_file_reset(&record, &reset_args, &host, &Host::callback);
  }

  int32_t sync(Host& host, bool force = false) {
    const VeskCommonArgs record = args(force);
    VeskRevisionSyncArgs sync_args{};
    return vesk_revision_sync(&record, &sync_args, &host, &Host::callback);
  }

  // Joins without normalizing, so that spellings such as "." or "a/.." reach the exports as they
  // are written in the test.
  std::string in_tree(const std::string& path) const { return (root() / path).string(); }

  // The repository still answers: a query of the current revision does not end with code 45.
  void expect_repository_works(const std::string& what) {
    Host host;
    const VeskCommonArgs record = args();
    VeskRevisionInfoArgs info{};
    // Only code 45 counts as a failure here. Another refusal still passes, so this proves that the
    // repository answers, not that the query succeeds.
    EXPECT_NE(vesk_revision_info(&record, &info, &host, &Host::callback), 45) << what << ": " << host.result_text();
    EXPECT_TRUE(std::filesystem::is_directory(root() / ".vesk")) << what;
  }
};

TEST_F(OutsideData, NamesFromAStateNeverLeaveTheWorkingTree) {
  // Carries the tree's own directory name, so that trees side by side in one parent do not see
  // each other's files. For a root /tmp/t1, both "../" + escape and "a/../../" + escape lead to
  // /tmp/vesk-escape-t1, the path checked at the end.
  const std::string escape = "vesk-escape-" + root().filename().string();
  const std::vector<std::string> hostile = {"..", "a/../../" + escape, "/etc", "../" + escape, "", ".", "a\\b"};
  const base::Address empty = store_revision([](StateBuilder&) {}, 1);
  const base::Address named = store_revision(
      [&](StateBuilder& builder) {
        for (size_t i = 0; i < hostile.size(); ++i) {
          const std::string placeholder = "placeholder" + std::to_string(i);
          // Each node is added under an ordinary placeholder name, which is then overwritten with
          // the raw hostile one. The index keeps the placeholders distinct.
          builder.store_raw_name(builder.add(file_node(placeholder, 0), placeholder), hostile[i]);
        }
        const revision::NodeId directory = builder.add(directory_node("d"), "d");
        // One level deeper, so it takes two steps up to arrive at the same path beside the root:
        // from d, "../../" leaves first d and then the tree.
        builder.store_raw_name(builder.add(file_node("inner", 0), "inner", directory), "../../" + escape);
        builder.add(file_node("good.txt", 0), "good.txt");
      },
      2, empty);
  place(empty, named);

  Host synced;
  // The sync passes over the refused names and still succeeds, whereas the reset below fails on
  // the same revision. The two outcomes are checked apart because a change to one path need not
  // show in the other.
  EXPECT_EQ(sync(synced), 0) << synced.result_text();
  EXPECT_TRUE(std::filesystem::exists(root() / "good.txt")) << "the sound part of the state is realized";
  EXPECT_TRUE(synced.logged("with invalid name")) << "each refused name is reported";

  Host reset_host;
  EXPECT_NE(reset(reset_host, {root().string()}, true, base::address32_to_hex_string(named)), 0);
  // The first refused name ends the reset: one read back from the state, or one staging refuses.
  const std::string refusal = reset_host.result_text();
  EXPECT_TRUE(refusal.find("Node name") != std::string::npos || refusal.find("invalid node name") != std::string::npos)
      << refusal;

  EXPECT_FALSE(std::filesystem::exists(root().parent_path() / escape));
  // Catches an absolute name that was joined below the root instead of being refused. The check
  // after it catches the leading directory of "a/../../", which creating parent directories would
  // leave behind.
  EXPECT_FALSE(std::filesystem::exists(root() / "etc"));
  EXPECT_FALSE(std::filesystem::exists(root() / "a"));
  expect_repository_works("after the hostile names");
}

TEST_F(OutsideData, ADirtyMoveOfANodeItsRecordedParentDoesNotHoldIsRefused) {
  // "a/x.txt" stands in the child chain of "a" but names "b" as its parent.
  const base::Address damaged = store_revision(
      [](StateBuilder& builder) {
        // The expected message counts nodes in the order they are added here: a is 1, b is 2, c is
        // 3 and x.txt is 4. Adding a node earlier or changing the order would alter the numbers in
        // that text.
        const revision::NodeId a = builder.add(directory_node("a"), "a");
        const revision::NodeId b = builder.add(directory_node("b"), "b");
        builder.add(directory_node("c"), "c");
        // The inner call links x.txt into the chain of a; the outer one then overwrites only the
        // recorded parent with b. The chain itself stays as it was, which makes the mismatch.
        builder.store_raw_parent(builder.add(file_node("x.txt", 0), "x.txt", a), b);
      },
      1);
  place(damaged, damaged);
  // Only the destination of the move exists on disk; a/x.txt is present in the state alone.
  write_text(root() / "c" / "y.txt", "x");

  Host refused;
  const std::string from = in_tree("a/x.txt");
  const std::string to = in_tree("c/y.txt");
  const VeskFileDirtyMoveArgs move{view(from), view(to)};
  const VeskCommonArgs record = args();
  EXPECT_NE(vesk_file_dirty_move(&record, &move, &refused, &Host::callback), 0);
  // The lookup of the source path sees the mismatch first; the relink's own check stands behind it.
  const auto names_the_mismatch = [](const std::string& text) {
    return text.find("Node 4 has parent 2 but was reached as a child of 1") != std::string::npos ||
           text.find("is missing from the child chain of its parent") != std::string::npos;
  };
  EXPECT_TRUE(names_the_mismatch(refused.result_text())) << refused.result_text();

  // Nothing was stored: the staged state still names the node at its old path only.
  Host again;
  EXPECT_NE(vesk_file_dirty_move(&record, &move, &again, &Host::callback), 0);
  // The same complaint must come back. Had the first call stored the move, the source would no
  // longer be found at its old path and the text would differ.
  EXPECT_TRUE(names_the_mismatch(again.result_text())) << again.result_text();
  EXPECT_EQ(read_text(root() / "c" / "y.txt"), "x");
  expect_repository_works("after the refused move");
}

TEST_F(OutsideData, TheRepositoryDirectoryIsNeverATarget) {
  place(store_revision([](StateBuilder&) {}, 1), store_revision([](StateBuilder&) {}, 1));
  const std::string id = in_tree(".vesk/id");
  const std::string id_bytes = read_text(id);
  // Guards the comparisons in the loop: an unreadable id would read as empty both before and
  // after, and every row would seem to leave it untouched.
  ASSERT_EQ(id_bytes.size(), 16u);
  // The view borrows from the string passed in, so callers hand over id or vesk, which live as
  // long as the test. They also keep the returned vector in a local, because the argument array
  // points into it.
  const auto one = [](const std::string& path) { return std::vector<VeskStringView>{view(path)}; };
  struct Case {
    std::string what;
    std::function<int32_t(Host&)> call;
    int32_t code;
  };
  const std::string vesk = in_tree(".vesk");
  const std::string moved = in_tree("moved");
  const std::vector<Case> cases = {
      {"dirty of a file inside", [&](Host& host) {
         auto views = one(id);
         const VeskFileDirtyArgs dirty{VeskStringViewArray{views.data(), views.size()}};
         const VeskCommonArgs record = args();
         return vesk_file_dirty(&record, &dirty, &host, &Host::callback);
       }, 0},
      {"forced dirty of the directory", [&](Host& host) {
         auto views = one(vesk);
         const VeskFileDirtyArgs dirty{VeskStringViewArray{views.data(), views.size()}};
         const VeskCommonArgs record = args(true);
         return vesk_file_dirty(&record, &dirty, &host, &Host::callback);
       }, 0},
      {"stage of a file inside", [&](Host& host) {
         auto views = one(id);
         VeskFileStageArgs stage{};
         stage.paths = VeskStringViewArray{views.data(), views.size()};
         stage.scan = 1;
         const VeskCommonArgs record = args(true);
         return vesk_file_stage(&record, &stage, &host, &Host::callback);
       }, 0},
      {"unstage of the directory", [&](Host& host) {
         auto views = one(vesk);
         const VeskFileUnstageArgs unstage{VeskStringViewArray{views.data(), views.size()}};
         const VeskCommonArgs record = args();
         return vesk_file_unstage(&record, &unstage, &host, &Host::callback);
       }, 0},
      {"reset of the directory", [&](Host& host) { return reset(host, {vesk}, false); }, 0},
      {"forced reset of the directory with purge", [&](Host& host) { return reset(host, {vesk}, true, "", true); }, 0},
      {"purge of a file inside", [&](Host& host) { return reset(host, {id}, true); }, 0},
      {"dirty move out of it", [&](Host& host) {
         const VeskFileDirtyMoveArgs move{view(id), view(moved)};
         const VeskCommonArgs record = args();
         return vesk_file_dirty_move(&record, &move, &host, &Host::callback);
       }, 31},
      {"dirty copy into it", [&](Host& host) {
         const VeskFileDirtyCopyArgs copy{view(moved), view(id)};
         const VeskCommonArgs record = args();
         return vesk_file_dirty_copy(&record, &copy, &host, &Host::callback);
       }, 31},
      {"stage move out of it", [&](Host& host) {
         const VeskFileStageMoveArgs move{view(id), view(moved)};
         const VeskCommonArgs record = args();
         return vesk_file_stage_move(&record, &move, &host, &Host::callback);
       }, 31},
      {"write over a file inside", [&](Host& host) {
         // No such file is in the revision, yet the expected code is 31 and not the 3 of a missing
         // file: the refusal of the output is what the caller sees. The call is forced, so force
         // does not open the repository directory either.
         const std::string path = "anything";
         VeskFileWriteArgs write{};
         write.path = view(path);
         write.output = view(id);
         const VeskCommonArgs record = args(true);
         return vesk_file_write(&record, &write, &host, &Host::callback);
       }, 31},
  };
  // Gives the copy a real source outside the repository directory. It is a regular file, so the
  // loop's check for moved/id fails only if a call turned it into a directory holding the id.
  write_text(root() / "moved", "moved");
  for (const Case& c : cases) {
    Host host;
    EXPECT_EQ(c.call(host), c.code) << c.what << ": " << host.result_text();
    EXPECT_EQ(read_text(id), id_bytes) << c.what;
    EXPECT_FALSE(std::filesystem::exists(root() / "moved" / "id")) << c.what;
    // The label itself selects the check. "unstage" contains "stage" too, so both of those rows
    // are left out, and the two dirty and three reset rows must report the excluded path.
    // Rewording a label can switch this check on or off.
    if (c.code == 0 && c.what.find("stage") == std::string::npos) {
      EXPECT_FALSE(host.texts_of(VESK_EVENT_PATH_FILTERED).empty()) << c.what << ": reported as an excluded path";
    }
    expect_repository_works(c.what);
  }
}

TEST_F(OutsideData, LayerTargetsStayInTheTreeOutsideTheRepositoryDirectoryAndTheRootIsNeverPurged) {
  write_text(root() / "keep.txt", "keep");
  const std::string source(32, 'a');
  const std::string lib = "lib";
  // ".", the root's own path and in_tree(".") are three spellings of the root, so a comparison of
  // plain strings would not be enough to recognize it.
  const std::vector<std::string> targets = {"", ".", root().string(), in_tree("."), in_tree(".vesk"),
                                            in_tree(".vesk/x"), in_tree("a/../.zub")};
  for (const std::string& target : targets) {
    Host added;
    const VeskLayerAddArgs add{view(target), view(source), view(lib), VeskStringView{}};
    const VeskCommonArgs record = args();
    EXPECT_NE(vesk_layer_add(&record, &add, &added, &Host::callback), 0) << "'" << target << "'";
    Host removed;
    VeskLayerRemoveArgs remove{};
    remove.target_path = view(target);
    // With purge set, a removal that accepted the root as its target would delete the files below
    // it. keep.txt is there to show that.
    remove.purge = 1;
    EXPECT_NE(vesk_layer_remove(&record, &remove, &removed, &Host::callback), 0) << "'" << target << "'";
    EXPECT_EQ(read_text(root() / "keep.txt"), "keep") << "'" << target << "'";
    expect_repository_works("layer at '" + target + "'");
  }
  // A layer file naming such a target is refused when it is read, before anything is deleted.
  for (const std::string named : {".", ".vesk", "a/../..", "/etc"}) {
    // Writes the layer file directly, past the checks of vesk_layer_add. Each round replaces the
    // whole file, and it is still in place when expect_repository_works() runs, so the query must
    // cope with it as well.
    write_text(root() / ".vesk" / "layer.toml",
               "[[layers]]\ntarget_path = \"" + named + "\"\nsource_path = \"lib\"\nrepository = \"" + source +
                   "\"\ncurrent = \"" + std::string(64, 'b') + "\"\nstaged = \"" + std::string(64, 'b') + "\"\n");
    Host removed;
    VeskLayerRemoveArgs remove{};
    // The removal asks for lib, not for the target named in the file. The text "Invalid layer
    // target" therefore shows that reading the file was refused, rather than that no layer was
    // found at lib.
    const std::string lib_in_tree = in_tree(lib);
    remove.target_path = view(lib_in_tree);
    remove.purge = 1;
    const VeskCommonArgs record = args();
    EXPECT_NE(vesk_layer_remove(&record, &remove, &removed, &Host::callback), 0) << "'" << named << "'";
    EXPECT_NE(removed.result_text().find("Invalid layer target"), std::string::npos) << removed.result_text();
    EXPECT_EQ(read_text(root() / "keep.txt"), "keep") << "'" << named << "'";
    expect_repository_works("layer file naming '" + named + "'");
  }
}

TEST_F(OutsideData, ADirectoryReplacedByALinkIsNeverWrittenThrough) {
  revision::testing::TempDir outside;
  // x.txt has the name of a tracked file, so a write through the link would land on it. other.txt
  // is in neither revision, so it would be lost to a purge that followed the link.
  write_text(outside.path() / "x.txt", "keep");
  write_text(outside.path() / "other.txt", "keep");
  const base::Address first = store_revision(
      [](StateBuilder& builder) {
        const revision::NodeId sub = builder.add(directory_node("sub"), "sub");
        builder.add(file_node("x.txt", 0), "x.txt", sub);
      },
      1);
  const base::Address second = store_revision(
      [](StateBuilder& builder) {
        const revision::NodeId sub = builder.add(directory_node("sub"), "sub");
        // The second revision differs in two ways that show outside the tree if a sync follows the
        // link: mode 0755 would set the execute bit on x.txt, and y.txt would appear as a new
        // file.
        builder.add(file_node("x.txt", 0, 0755), "x.txt", sub);
        builder.add(file_node("y.txt", 0), "y.txt", sub);
      },
      2, first);
  place(first, second);
  // Stands where both revisions have the directory sub, so in_tree("sub/x.txt") resolves to the
  // outside file.
  std::filesystem::create_directory_symlink(outside.path(), root() / "sub");
  const std::string x = in_tree("sub/x.txt");
  const std::string sub = in_tree("sub");
  const std::string first_text = base::address32_to_hex_string(first);
  struct Case {
    std::string what;
    std::function<int32_t(Host&)> call;
  };
  const std::vector<Case> cases = {
      {"reset of the file", [&](Host& host) { return reset(host, {x}, false); }},
      {"forced reset of the file to a revision", [&](Host& host) { return reset(host, {x}, false, first_text, true); }},
      {"forced reset of the directory with purge", [&](Host& host) { return reset(host, {sub}, true, "", true); }},
      {"sync to the head", [&](Host& host) { return sync(host); }},
      {"forced sync to the head", [&](Host& host) { return sync(host, true); }},
  };
  // The rows share one tree and one repository and run in order, so a later call starts from
  // whatever the earlier ones left. The forced sync, for instance, comes after the plain one.
  for (const Case& c : cases) {
    Host host;
    const int32_t code = c.call(host);
    // The code is not pinned down: a call may refuse the link or pass it over. What has to hold is
    // that it is not 45 and that the outside files stay as they were.
    EXPECT_NE(code, 45) << c.what << ": " << host.result_text();
    EXPECT_EQ(read_text(outside.path() / "x.txt"), "keep") << c.what << " (code " << code << ")";
    EXPECT_EQ(read_text(outside.path() / "other.txt"), "keep") << c.what;
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "y.txt")) << c.what;
    EXPECT_EQ(std::filesystem::status(outside.path() / "x.txt").permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none)
        << c.what;
    expect_repository_works(c.what);
  }
}

TEST_F(OutsideData, AFileNameOfTheFullLengthIsCommittedAndRestored) {
  const base::Address empty = store_revision([](StateBuilder&) {}, 1);
  place(empty, empty);
  // 255 bytes is the usual limit for one file name on Linux file systems. A temporary file named
  // by adding a suffix to this name would be too long to create, so this length exercises how the
  // restore names its temporary file.
  const std::string name(255, 'n');
  const std::string path = in_tree(name);
  write_text(path, "long named content");
  std::vector<VeskStringView> views{view(path)};
  VeskFileStageArgs stage{};
  stage.paths = VeskStringViewArray{views.data(), views.size()};
  stage.scan = 1;
  const VeskCommonArgs record = args();
  Host staged;
  // The steps build on one another, so each ends the test on failure: without the stage there is
  // nothing to commit, and without the commit nothing to restore.
  ASSERT_EQ(vesk_file_stage(&record, &stage, &staged, &Host::callback), 0) << staged.result_text();
  const std::string message = "long name";
  VeskRevisionCommitArgs commit{};
  commit.message = view(message);
  Host committed;
  ASSERT_EQ(vesk_revision_commit(&record, &commit, &committed, &Host::callback), 0) << committed.result_text();
  // Removed so that the text compared below can only come from the committed revision and not from
  // the file written at the start.
  std::filesystem::remove(path);
  Host restored;
  ASSERT_EQ(reset(restored, {path}, false), 0) << restored.result_text();
  EXPECT_EQ(read_text(path), "long named content");
  size_t entries = 0;
  // Adds 1 for each entry directly below the root other than .vesk. The restored file alone gives
  // 1; a leftover beside it would give 2.
  for (const auto& entry : std::filesystem::directory_iterator(root())) entries += entry.path().filename() != ".vesk";
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
}

}  // namespace
}  // namespace vesk::api::testing
