/*
 * Checks the text side of three-way merging: recognising conflict markers, decoding bytes to UTF-8
 * by their byte order mark, and merging with markers. Most tests walk a table of cases and name
 * the failing row. The merge test also feeds each result back into the marker search and expects a
 * hit exactly when the merge reported conflicts. The file test writes its cases to a temporary
 * directory and expects markers to be found in UTF-16 as well as UTF-8 content.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "revision/text/conflict_file.h"
#include "revision/text/conflict_markers.h"
#include "revision/text/decode.h"
#include "revision/text/merge.h"

namespace vesk::revision {
namespace {

using namespace std::string_literals;

TEST(ConflictMarkers, LinesAndTexts) {
  struct Case {
    std::string text;
    bool marker_line;   // is_conflict_marker_line of the text itself
    bool marker_in_text;
  };
  // A marker counts at the start of a line and with the space after its seven characters, so
  // "<<<<<<<" and an indented one do not. The separator "=======" alone does not count either. The
  // first function judges the string as one line, the second looks at each line: "a\r\n>>>>>>>
  // theirs\r\n" is false for the first and true for the second.
  const Case cases[] = {
      {"<<<<<<< ours", true, true},
      {"||||||| original", true, true},
      {">>>>>>> theirs", true, true},
      {"<<<<<<<", false, false},
      {" <<<<<<< ours", false, false},
      {"=======", false, false},
      {"", false, false},
      {"a\r\n>>>>>>> theirs\r\n", false, true},
      {"text <<<<<<< inside\n", false, false},
      {"x\n<<<<<<< \n", false, true},
      {"x\n<<<<<<<\r\n", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_conflict_marker_line(c.text), c.marker_line) << c.text;
    EXPECT_EQ(has_conflict_marker_line(c.text), c.marker_in_text) << c.text;
  }
}

TEST(DecodeText, HonoursByteOrderMarks) {
  struct Case {
    std::string bytes, text;
  };
  // The `s` suffix keeps embedded zero bytes, where a plain literal would end at the first one.
  // Literals are split where a following letter such as A would be read as part of the hex escape.
  // In the pair row, D83D and DE00 combine to 1F600, which is F0 9F 98 80 in UTF-8. Without a mark
  // the bytes are read as UTF-8, and a cut-off sequence becomes one replacement character.
  const Case cases[] = {
      {"\xFF\xFE" "A\0B"s, "A"},                        // odd last byte dropped
      {"\xFE\xFF\xD8\x00"s, "\xEF\xBF\xBD"},            // unpaired high surrogate
      {"\xFF\xFE\x00\xDC" "a\0"s, "\xEF\xBF\xBD" "a"},  // unpaired low surrogate
      {"\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},  // surrogate pair
      {"\xFF\xFE\xE4\x00"s, "\xC3\xA4"},
      {"\xEF\xBB\xBF" "hi", "hi"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"", ""},
      {"plain\xC3", "plain\xEF\xBF\xBD"},
      {"\xEF\xBB", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_with_bom(c.bytes), c.text) << c.bytes;
}

TEST(TextMerge, CleanAndConflicting) {
  struct Case {
    std::string name, ancestor, ours, theirs, merged;
    bool conflicts;
  };
  // In the conflict row only the second line is enclosed: a and c stay outside the markers, with
  // the ancestor's b between the two sides. FF and FE never occur in UTF-8, so the last row shows
  // that the merge does not decode its input.
  const Case cases[] = {
      {"same change on both sides", "a\nb\nc\n", "a\nB\nc\n", "a\nB\nc\n", "a\nB\nc\n", false},
      {"changes in different regions", "1\n2\n3\n4\n5\n6\n7\n", "one\n2\n3\n4\n5\n6\n7\n",
       "1\n2\n3\n4\n5\n6\nseven\n", "one\n2\n3\n4\n5\n6\nseven\n", false},
      {"only theirs changed", "x\n", "x\n", "y\n", "y\n", false},
      {"same line changed differently", "a\nb\nc\n", "a\nmine\nc\n", "a\nyours\nc\n",
       "a\n<<<<<<< ours\nmine\n||||||| original\nb\n=======\nyours\n>>>>>>> theirs\nc\n", true},
      {"non-UTF-8 bytes are kept", "k\n\xFF\n", "k\n\xFF\xFE\n", "k\n\xFF\n", "k\n\xFF\xFE\n", false},
  };
  for (const auto& c : cases) {
    auto merge = merge_text_with_markers(c.ancestor, c.ours, c.theirs);
    ASSERT_TRUE(merge) << c.name;
    EXPECT_EQ(merge->merged, c.merged) << c.name;
    EXPECT_EQ(merge->conflicts, c.conflicts) << c.name;
    EXPECT_EQ(has_conflict_marker_line(merge->merged), c.conflicts) << c.name;
  }
}

TEST(TextMerge, CallerLabelsAppearInMarkers) {
  // The texts are passed as ancestor, ours, theirs, but the labels as ours, ancestor, theirs. Here
  // "b" is labelled mine and the ancestor "a" is labelled base.
  auto merge = merge_text_with_markers("a\n", "b\n", "c\n", MergeLabels{"mine", "base", "other"});
  ASSERT_TRUE(merge);
  EXPECT_EQ(merge->merged, "<<<<<<< mine\nb\n||||||| base\na\n=======\nc\n>>>>>>> other\n");
}

class ConflictFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running at the same time out of each
    // other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("vesk-conflict-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& content) {
    auto path = dir_ / name;
    // Binary mode keeps line endings and raw bytes as given. The temporary stream closes at the
    // end of this statement, so the content is written before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path dir_;
};

// Puts the byte order mark first and a zero high byte after each character, so 'a' becomes 61 00.
// This holds for ASCII input only.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST_F(ConflictFile, FindsMarkersInStoredFiles) {
  struct Case {
    std::string name, content;
    bool expected;
  };
  // The names double as file names. A line that is not valid UTF-8 makes the answer false even
  // with a marker after it, while a first line of 20000 characters must not hide the marker that
  // follows.
  const Case cases[] = {
      {"utf16", utf16le("a\r\n<<<<<<< ours\r\nb\r\n=======\r\nc\r\n>>>>>>> theirs\r\n"), true},
      {"utf16-clean", utf16le("a\r\nb\r\n"), false},
      {"utf8", "x\n||||||| original\n", true},
      {"last-line", "x\n>>>>>>> theirs", true},
      {"after-invalid-line", "x\n\xFF\xFF\n<<<<<<< ours\n", false},
      {"clean", "a\nb\n", false},
      {"empty", "", false},
      {"long-lines", std::string(20000, 'x') + "\n<<<<<<< ours\n", true},
  };
  for (const auto& c : cases) {
    auto path = write(c.name, c.content);
    auto found = file_has_conflict_markers_blocking(path);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(*found, c.expected) << c.name;
  }
  // A file that does not exist is reported as having no markers, not as an error.
  auto missing = file_has_conflict_markers_blocking(dir_ / "absent");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace vesk::revision
