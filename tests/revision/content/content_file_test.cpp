/*
 * Checks how stored content is written out to a file, either through a temporary file that is
 * moved into place or directly into the target. Each test gets its own directory, content already
 * in a local store, and a target name that starts out as a symbolic link to another file. Tests
 * that need a plain file or a directory there remove the link first. The suite runs once for
 * content that fits one fragment and once for content stored as a list.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "revision/content/immutable_read.h"
#include "revision/content/immutable_write.h"
#include "revision/content/store_call_options.h"
#include "revision/util/time.h"
#include "revision/util/temp_dir.h"
#include "content_fixture.h"

namespace vesk::revision {
namespace {

using testing::random_bytes;
using testing::run;
using testing::shared;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ContentFileTest : public testing::ContentTest, public ::testing::WithParamInterface<size_t> {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can use the address
  // without checking it.
  void SetUp() override {
    repo = repository(false);
    content = random_bytes(GetParam(), 31);
    auto stored = run(write_immutable_content(store_write_options(repo), repo, shared(content), base::Id16{}));
    ASSERT_TRUE(stored);
    address = stored->address;
    elsewhere = dir.write("elsewhere.txt", "keep me");
    target = dir / "target.bin";
    // The link leads to a file with known text, so a write that follows it shows up as a change to
    // that text.
    std::filesystem::create_symlink(elsewhere, target);
  }

  storage::StoreOptions options(bool in_place) {
    storage::StoreOptions out = make_store_options(*repo);
    // On, the bytes go into the target itself; off, they go through the temporary name beside it.
    out.direct_write = in_place;
    return out;
  }

  testing::TempDir dir;
  RepositoryRef repo;
  std::vector<uint8_t> content;
  base::AddressWithId address;
  std::filesystem::path elsewhere;
  std::filesystem::path target;
};

TEST_P(ContentFileTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  ASSERT_TRUE(run(read_immutable_content_to_file(options(false), repo, target.native(), address)));
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(file_text(target), std::string(content.begin(), content.end()));
  EXPECT_EQ(file_text(elsewhere), "keep me");
}

TEST_P(ContentFileTest, WritingInPlaceRefusesALink) {
  auto written = run(read_immutable_content_to_file(options(true), repo, target.native(), address));
  EXPECT_FALSE(written);
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(file_text(elsewhere), "keep me");
}

TEST_P(ContentFileTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  std::filesystem::remove(target);
  std::filesystem::create_symlink(elsewhere, target.native() + ".~vesktemp");
  ASSERT_TRUE(run(read_immutable_content_to_file(options(false), repo, target.native(), address)));
  EXPECT_EQ(file_text(target), std::string(content.begin(), content.end()));
  EXPECT_EQ(file_text(elsewhere), "keep me");
  // symlink_status looks at the name itself and does not follow it, so a link left behind would be
  // found even if the file it leads to were gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target.native() + ".~vesktemp")));
}

// The content lands whole whichever way it is written: into a temporary file or the target itself,
// through a map of the file or by positional writes.
TEST_P(ContentFileTest, EveryRouteWritesTheSameBytes) {
  std::filesystem::remove(target);
  for (bool in_place : {false, true}) {
    for (bool positional : {false, true}) {
      // The old file is 5,000 bytes longer than the content, 5,100 against 100 in the small case,
      // so a tail left uncut would fail the comparison. It is written again in each round so that
      // every route meets it.
      dir.write("target.bin", std::string(GetParam() + 5000, 'x'));
      storage::StoreOptions route = options(in_place);
      route.direct_io = positional;
      route.sync_writes = positional;
      ASSERT_TRUE(run(read_immutable_content_to_file(route, repo, target.native(), address)))
          << in_place << positional;
      EXPECT_EQ(file_text(target), std::string(content.begin(), content.end())) << in_place << positional;
      EXPECT_FALSE(std::filesystem::exists(target.native() + ".~vesktemp")) << in_place << positional;
    }
  }
}

TEST_P(ContentFileTest, AnExistingFileIsReplacedWhole) {
  std::filesystem::remove(target);
  dir.write("target.bin", std::string(GetParam() + 5000, 'x'));
  ASSERT_TRUE(run(read_immutable_content_to_file(options(false), repo, target.native(), address)));
  EXPECT_EQ(file_text(target), std::string(content.begin(), content.end()));
}

// The step that puts the file in place also sets or clears its execute bits, whatever the file there
// had, and reports the metadata the file then has (its change time too, which the mode and the rename
// move), into a temporary file or in place.
TEST_P(ContentFileTest, TheModeIsSetAndTheFilesMetadataInPlaceReported) {
  std::filesystem::remove(target);
  for (bool in_place : {false, true}) {
    for (bool executable : {true, false}) {
      dir.write("target.bin", "old");
      // The file starts with the opposite mode, 0644 when the bits are to be set and 0755 when
      // they are to be cleared, so a write that leaves the mode alone cannot pass.
      ASSERT_EQ(::chmod(target.c_str(), executable ? 0644 : 0755), 0);
      auto written = run(read_immutable_content_to_mode_file(options(in_place), repo, target.native(), address,
                                                             executable));
      ASSERT_TRUE(written) << in_place << executable;
      struct stat metadata {};
      // The metadata is read after the call has returned, so the stamp it reported has to be the
      // file's final one.
      ASSERT_EQ(::stat(target.c_str(), &metadata), 0);
      EXPECT_EQ((metadata.st_mode & S_IXUSR) != 0, executable) << in_place << executable;
      EXPECT_EQ(*written, file_stamp_of(metadata)) << in_place << executable;
      EXPECT_EQ(file_text(target), std::string(content.begin(), content.end())) << in_place << executable;
    }
  }
}

// A write that cannot put its file in place (a directory stands there) fails and takes its
// temporary file away with it.
TEST_P(ContentFileTest, AFailedWriteLeavesNoTemporaryFile) {
  std::filesystem::remove(target);
  // A rename cannot put a regular file over a directory, so the last step of the write has to fail
  // after the temporary file was filled.
  dir.write("target.bin/inside.txt", "kept");
  EXPECT_FALSE(run(read_immutable_content_to_file(options(false), repo, target.native(), address)));
  EXPECT_EQ(file_text(target / "inside.txt"), "kept");
  // The whole directory is searched for the marker, so a leftover is found whatever else is in its
  // name.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().native().find("~vesktemp"), std::string::npos) << entry.path();
  }
}

// 100 bytes fit one fragment; 0x60000 is 393,216 bytes, above the 262,144 that one fragment holds,
// so that content is stored as a list.
INSTANTIATE_TEST_SUITE_P(LeafAndList, ContentFileTest, ::testing::Values(size_t{100}, size_t{0x60000}));


}  // namespace
}  // namespace vesk::revision
