/*
 * Exercises a directory walk that works on an open descriptor and reports through callbacks. One
 * optional callback announces how many names a read brought in, then the other receives those
 * names one at a time and can stop the walk by returning false. The result is 0 or an error
 * number. The tests compare the names with files they created, and use running totals to check the
 * order in which the two callbacks are called.
 */
#include "base/fs/directory_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace vesk::base {
namespace {

namespace fs = std::filesystem;

class DirectoryNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-names-XXXXXX").native();
    // mkdtemp replaces the X characters in place, so the pattern must be a modifiable string, and
    // afterwards it holds the real path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `count` files whose names are `width` characters long; their names.
  std::set<std::string> make_files(const fs::path& dir, size_t count, size_t width) {
    fs::create_directories(dir);
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
      std::string name = std::to_string(i);
      // Pads on the left up to the width: 7 at width 12 becomes eleven letters n and a 7. A number
      // already that wide is left as it is, and the number keeps every name distinct.
      name.insert(0, width > name.size() ? width - name.size() : 0, 'n');
      std::ofstream(dir / name).put('x');
      names.insert(name);
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(DirectoryNamesTest, VisitsEveryNameOnceAndCountsEachReadBeforeItsNames) {
  struct Case {
    const char* what;
    size_t files;
    size_t width;
  };
  // Names of 200 characters take 224-byte records: 3000 of them need several reads.
  const Case cases[] = {
      {"empty", 0, 8},
      {"one name", 1, 8},
      {"a few hundred short names, one read", 300, 12},
      {"more records than one read holds", 3000, 200},
  };
  for (const Case& c : cases) {
    // The directory is named after the file count, so each case needs a count of its own, or its
    // files would mix with those of another case.
    const fs::path dir = dir_ / std::to_string(c.files);
    const std::set<std::string> expected = make_files(dir, c.files, c.width);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A multiset keeps repeated names. The set comparison below would hide a name visited twice,
    // and the size check catches it.
    std::multiset<std::string> seen;
    size_t announced = 0;
    size_t reads = 0;
    bool visited_beyond_announced = false;
    const int error = for_each_directory_name(
        fd,
        [&](size_t names) {
          // When a new read is announced, everything announced before must have been visited
          // already.
          EXPECT_EQ(seen.size(), announced) << c.what << ": the last read's names were not all visited";
          announced += names;
          ++reads;
        },
        [&](std::string_view name) {
          seen.emplace(name);
          // Recorded in a flag and checked once after the walk, instead of reporting a failure for
          // each name.
          if (seen.size() > announced) visited_beyond_announced = true;
          return true;
        });
    ::close(fd);
    EXPECT_EQ(error, 0) << c.what;
    EXPECT_FALSE(visited_beyond_announced) << c.what << ": a name came before its read was counted";
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected) << c.what;
    EXPECT_EQ(seen.size(), expected.size()) << c.what << ": a name was visited twice";
    EXPECT_EQ(announced, expected.size()) << c.what << ": the counts leave out \".\" and \"..\"";
    if (c.files == 3000) {
      // Shows that this case really crosses a read boundary; otherwise the order checks would
      // cover a single read only.
      EXPECT_GT(reads, 1u) << c.what;
    }
  }
}

TEST_F(DirectoryNamesTest, AVisitThatReturnsFalseEndsTheWalkWithoutAnError) {
  make_files(dir_, 50, 8);
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  size_t visited = 0;
  // The visits return true, true, false, so the third one ends the walk. Stopping early still
  // gives 0, not an error.
  EXPECT_EQ(for_each_directory_name(fd, [&](std::string_view) { return ++visited < 3; }), 0);
  ::close(fd);
  EXPECT_EQ(visited, 3u);
}

TEST_F(DirectoryNamesTest, AFailedReadGivesItsErrorNumber) {
  struct Case {
    const char* what;
    bool regular_file;
    int error;
  };
  const Case cases[] = {
      {"a closed descriptor", false, EBADF},
      {"a descriptor of a regular file", true, ENOTDIR},
  };
  for (const Case& c : cases) {
    // Stays -1 for the first case, which stands for a closed descriptor and needs no close at the
    // end.
    int fd = -1;
    if (c.regular_file) {
      std::ofstream(dir_ / "plain").put('x');
      fd = ::open((dir_ / "plain").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
    }
    size_t visited = 0;
    EXPECT_EQ(for_each_directory_name(fd, [&](std::string_view) { return ++visited > 0; }), c.error) << c.what;
    // The visitor would accept every name, so a count of zero shows that it was not called at all.
    EXPECT_EQ(visited, 0u) << c.what;
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
}  // namespace vesk::base
