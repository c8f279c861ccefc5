// The file diff: how bytes become text, the unified diff text, and the reports of the two-revision
// and working-tree modes (kinds, labels, moves, binary files, invalid paths, path order).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revision/file/diff_text.h"
#include "revision/file/file_diff.h"
#include "file_query_fixture.h"

namespace vesk::revision::testing {
namespace {

// A null result means binary, so empty input must give an empty string and not null. A UTF-8 byte
// order mark is dropped, and a little-endian UTF-16 mark makes the decoder read two bytes per
// character, so the NUL bytes in "h\0i\0" do not count as binary. One broken UTF-8 sequence, here
// C3 followed by 28, makes the whole input binary.
TEST(DiffText, DecodingTellsTextFromBinary) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  // Inputs with NUL bytes are built with an explicit length, 6 and 10 here, because a std::string
  // made from a bare literal stops at the first NUL.
  const std::vector<Case> cases = {
      {"", std::string()},
      {"plain\n", std::string("plain\n")},
      {"\xEF\xBB\xBFmarked", std::string("marked")},
      {std::string("\xFF\xFEh\0i\0", 6), std::string("hi")},
      {std::string("\x89PNG\r\n\x1A\n\0\0", 10), std::nullopt},
      {"bad \xC3\x28 bytes", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_diff_text(c.bytes), c.text) << c.bytes;
}

// Neither text ends in a newline, and their last line "c" is equal, so it is printed once as
// context with one marker after it. Both hunk ranges read 1,3 because the two context lines count
// on each side along with the changed one.
TEST(DiffText, UnifiedDiffHasHeadersHunksAndTheMissingLineEndMarker) {
  auto diff = build_unified_diff("a\nb\nc", "a\nB\nc", "f.txt@4", "f.txt", DiffTextOptions{3, false, false});
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(*diff,
            "--- f.txt@4\n+++ f.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n\\ No newline at end of file\n");
}

// "No difference" is an empty string inside a filled optional, which is why the results compare
// with std::string() and not with null. The second option flag forgives whitespace at the line
// end, so "x \r\n" equals "x\n"; the third forgives the length of whitespace runs inside a line,
// so two spaces equal one.
TEST(DiffText, EqualTextsAndWhitespaceOnlyChangesGiveNoDiff) {
  const DiffTextOptions plain{3, false, false};
  EXPECT_EQ(build_unified_diff("same\n", "same\n", "a", "b", plain), std::string());
  EXPECT_NE(build_unified_diff("x  y\n", "x y\n", "a", "b", plain), std::string());
  EXPECT_EQ(build_unified_diff("x  y\n", "x y\n", "a", "b", DiffTextOptions{3, false, true}), std::string());
  EXPECT_EQ(build_unified_diff("x\n", "x \r\n", "a", "b", DiffTextOptions{3, true, false}), std::string());
}

// The first option is the number of context lines. With 0 the hunk starts at the changed line
// itself, and a range of one line drops its count: "-2 +2" instead of "-2,1 +2,1".
TEST(DiffText, ZeroContextLinesShowOnlyTheChange) {
  auto diff = build_unified_diff("1\n2\n3\n", "1\nX\n3\n", "a", "b", DiffTextOptions{0, false, false});
  EXPECT_EQ(diff, std::string("--- a\n+++ b\n@@ -2 +2 @@\n-2\n+X\n"));
}

// Trimming the line end keeps the newline if there was one and adds none if there was not.
// Collapsing runs turns each run of tab, CR and space into one space, so "x\r\n" becomes "x \n"
// when only that option is on. Form feed and vertical tab are ordinary characters: they survive,
// and they split a run in two.
TEST(DiffText, LinesAreNormalisedByTabCrAndSpaceOnly) {
  struct Case {
    std::string line;
    bool eol;
    bool inline_runs;
    std::string compared;
  };
  const std::vector<Case> cases = {
      {"a \t b\n", false, false, "a \t b\n"},
      {"a \t b\n", false, true, "a b\n"},
      {"a b \t\r\n", true, false, "a b\n"},
      {"a  b  \n", true, true, "a b\n"},
      {" \t \n", true, false, "\n"},
      {" \t ", true, true, ""},
      {"x\r\n", false, true, "x \n"},
      {"x\r", true, false, "x"},
      {"\r\x0C\v y", false, true, " \x0C\v y"},
      {"no newline  ", true, false, "no newline"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_diff_line(c.line, c.eol, c.inline_runs), c.compared)
        << ::testing::PrintToString(c.line) << " eol=" << c.eol << " inline=" << c.inline_runs;
  }
}

// CRLF against LF is equal only when line ends are ignored: under the inline option alone the CR
// turns into a space, so "x \n" still differs from "x\n". A CR in mid-line does not end the line;
// it is whitespace there, equal to a space under the inline option but never equal to nothing.
TEST(DiffText, LineEndsAndWhitespaceCompareAsTheOptionsSay) {
  struct Case {
    std::string old_text;
    std::string new_text;
    DiffTextOptions options;
    bool differs;
  };
  const std::vector<Case> cases = {
      {"x\r\ny\n", "x\ny\n", {3, true, false}, false},
      {"x\r\ny\n", "x\ny\n", {3, false, true}, true},
      {"x\r\ny\n", "x\ny\n", {3, false, false}, true},
      {"x\ry\n", "x y\n", {3, false, true}, false},
      {"x\ry\n", "xy\n", {3, true, false}, true},
      {"one  two \n", "one two\n", {3, true, true}, false},
      {"   \n", "\n", {3, true, false}, false},
      {"a\x0C\n", "a\n", {3, true, true}, true},
  };
  for (const Case& c : cases) {
    // The diff has a value in both outcomes, so the check looks at whether its text is empty.
    auto diff = build_unified_diff(c.old_text, c.new_text, "a", "b", c.options);
    ASSERT_TRUE(diff.has_value());
    EXPECT_EQ(!diff->empty(), c.differs) << ::testing::PrintToString(c.old_text) << " / "
                                        << ::testing::PrintToString(c.new_text);
  }
}

// Normalised lines serve for comparison only. Context lines are printed from the old text, so
// "keep  this \r" keeps its double space and CR, and "tail" appears without the new text's
// trailing spaces.
TEST(DiffText, IgnoringWhitespacePrintsTheTextsOwnLines) {
  const DiffTextOptions both{3, true, true};
  // The label goes into the header unchanged, even one that itself starts with dashes, hence "---
  // --- original".
  auto diff = build_unified_diff("keep  this \r\nold\ntail", "keep this\nnew\ntail  ", "--- original", "b", both);
  EXPECT_EQ(diff, std::string("--- --- original\n+++ b\n@@ -1,3 +1,3 @@\n keep  this \r\n-old\n+new\n tail\n"
                              "\\ No newline at end of file\n"));
  // Only the new text lacks its final newline, so the marker follows "+c" and not "-b".
  auto last = build_unified_diff("a\nb\n", "a\nc", "a", "b", DiffTextOptions{0, true, false});
  EXPECT_EQ(last, std::string("--- a\n+++ b\n@@ -2 +2 @@\n-b\n+c\n\\ No newline at end of file\n"));
}

class FileDiffTest : public FileQueryTest {
 protected:
  // A null `target` compares `source` with the working tree, and an empty `paths` covers all files
  // instead of none.
  FileInfoResult diff(std::vector<RepoPath> paths, StateRef source, StateRef target) {
    return run(diff_paths(std::move(paths), DiffTextOptions{}, repository, std::move(source), std::move(target)));
  }
  RepoPath path(std::string_view text) { return repo_path_from_relative(text).value(); }
};

// The files are added out of alphabetical order, so the sorted events show that the order comes
// from the paths. The unchanged kept.txt and the new directory send nothing, which leaves five
// events.
TEST_F(FileDiffTest, TwoRevisionsReportEachFileOnceInPathOrder) {
  StateRef older = new_empty_state();
  add(older, stored_file("kept.txt", "same\n"), "kept.txt");
  add(older, stored_file("changed.txt", "one\n"), "changed.txt");
  add(older, stored_file("gone.txt", "bye\n"), "gone.txt");
  // The same id, 7, is given to new-name.txt in the newer state. That pairs the two into one move
  // event, so no separate deletion of old-name.txt is expected; as the content is equal, the move
  // text has no hunk.
  add(older, stored_file("old-name.txt", "moving\n", 7), "old-name.txt");
  // The newer image differs in its last byte only and has the same size, so the change must be
  // noticed from the content.
  add(older, stored_file("image.bin", std::string("\x89PNG\r\n\x1A\n\0\1", 10)), "image.bin");
  const base::Address older_address = store(older, 4);

  StateRef newer = new_empty_state();
  add(newer, stored_file("kept.txt", "same\n"), "kept.txt");
  add(newer, stored_file("changed.txt", "two\n"), "changed.txt");
  add(newer, stored_file("new-name.txt", "moving\n", 7), "new-name.txt");
  add(newer, stored_file("image.bin", std::string("\x89PNG\r\n\x1A\n\0\2", 10)), "image.bin");
  add(newer, stored_file("added.txt", "hello\n"), "added.txt");
  add(newer, directory("folder"), "folder");
  const base::Address newer_address = store(newer, 5, older_address);

  ASSERT_TRUE(diff({}, open(older_address), open(newer_address)).has_value());
  const auto files = events_of(VESK_EVENT_FILE_DIFF);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].path, "added.txt");
  EXPECT_EQ(files[0].kind, VESK_FILE_DIFF_ADDED);
  EXPECT_EQ(files[0].text, "--- /dev/null\n+++ added.txt@5\n@@ -0,0 +1 @@\n+hello\n");
  EXPECT_EQ(files[1].path, "changed.txt");
  EXPECT_EQ(files[1].kind, VESK_FILE_DIFF_MODIFIED);
  EXPECT_EQ(files[1].text, "--- changed.txt@4\n+++ changed.txt@5\n@@ -1 +1 @@\n-one\n+two\n");
  EXPECT_EQ(files[2].path, "gone.txt");
  EXPECT_EQ(files[2].kind, VESK_FILE_DIFF_DELETED);
  EXPECT_EQ(files[2].text, "--- gone.txt@4\n+++ /dev/null\n@@ -1 +0,0 @@\n-bye\n");
  EXPECT_EQ(files[3].path, "image.bin");
  EXPECT_EQ(files[3].text, "Binary files differ\n");
  EXPECT_EQ(files[4].path, "new-name.txt");
  EXPECT_EQ(files[4].kind, VESK_FILE_DIFF_MOVED);
  EXPECT_EQ(files[4].text, "move from old-name.txt\nmove to new-name.txt\n");
}

// An empty file compared with a missing one gives an empty diff text, so there is nothing to send
// although the file set changed.
TEST_F(FileDiffTest, EmptyFilesAddedOrDeletedGiveNoEvent) {
  StateRef older = new_empty_state();
  add(older, stored_file("was-empty", ""), "was-empty");
  const base::Address older_address = store(older, 1);
  StateRef newer = new_empty_state();
  add(newer, stored_file("now-empty", ""), "now-empty");
  const base::Address newer_address = store(newer, 2, older_address);
  ASSERT_TRUE(diff({}, open(older_address), open(newer_address)).has_value());
  EXPECT_TRUE(events_of(VESK_EVENT_FILE_DIFF).empty());
}

TEST_F(FileDiffTest, WorkingTreeModeComparesWithDiskAndReportsInvalidPaths) {
  StateRef current = new_empty_state();
  add(current, stored_file("a.txt", "first\n"), "a.txt");
  add(current, stored_file("b.txt", "stays\n"), "b.txt");
  const base::Address address = store(current, 3);
  tree.write(".vesk/current", std::string(48, '\0'));
  tree.write("a.txt", "second\n");
  tree.write("b.txt", "stays\n");
  tree.write("c.txt", "new\n");

  // c.txt is asked for before a.txt, yet the events come in path order. A path found neither in
  // the state nor on disk gets its own event and does not fail the call. The disk side has no
  // revision number, so its label is the bare path.
  ASSERT_TRUE(diff({path("nowhere.txt"), path("c.txt"), path("a.txt")}, open(address), nullptr).has_value());
  const auto invalid = events_of(VESK_EVENT_PATH_CHANGED);
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0].path, "nowhere.txt");
  const auto files = events_of(VESK_EVENT_FILE_DIFF);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "a.txt");
  EXPECT_EQ(files[0].text, "--- a.txt@3\n+++ a.txt\n@@ -1 +1 @@\n-first\n+second\n");
  EXPECT_EQ(files[1].path, "c.txt");
  EXPECT_EQ(files[1].kind, VESK_FILE_DIFF_ADDED);
  EXPECT_EQ(files[1].text, "--- /dev/null\n+++ c.txt\n@@ -0,0 +1 @@\n+new\n");
}

// The older a.txt claims 5 bytes at an address where nothing was stored, so reading it fails.
// b.txt really changed and would send an event, but it sorts after a.txt and must not be reached.
TEST_F(FileDiffTest, AReadFailureEndsTheReportAtThatFile) {
  StateRef older = new_empty_state();
  Node unreadable = stored_file("a.txt", "");
  unreadable.size = 5;
  unreadable.address.address.bytes[0] = 0x77;
  add(older, unreadable, "a.txt");
  add(older, stored_file("b.txt", "one\n"), "b.txt");
  const base::Address older_address = store(older, 1);
  StateRef newer = new_empty_state();
  add(newer, stored_file("a.txt", "x\n"), "a.txt");
  add(newer, stored_file("b.txt", "two\n"), "b.txt");
  const base::Address newer_address = store(newer, 2, older_address);
  auto result = diff({}, open(older_address), open(newer_address));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(events_of(VESK_EVENT_FILE_DIFF).empty());
}

}  // namespace
}  // namespace vesk::revision::testing
