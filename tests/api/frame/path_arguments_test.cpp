// Path lists of the caller into repository paths below the working-tree root.
#include "api/frame/path_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "error_set/traced_text.h"
#include "storage/local/immutable_store.h"
#include "storage/local/mutable_store.h"

namespace vesk::api {
namespace {

// Nothing is copied: the array points into views, and each view points into texts, so the caller
// must keep both alive while the array is used. The data pointer is taken after the loop because
// push_back may move the elements.
VeskStringViewArray list_of(const std::vector<std::string>& texts, std::vector<VeskStringView>& views) {
  views.clear();
  for (const auto& t : texts) views.push_back(VeskStringView{t.data(), t.size()});
  return VeskStringViewArray{views.data(), views.size()};
}

TEST(PathArguments, EntriesBecomeRepositoryPathsInOrder) {
  std::vector<VeskStringView> views;
  const std::vector<std::string> texts = {"/work/repo/a.txt", "/work/repo/dir/b.txt"};
  auto converted = convert_string_array_to_records("/work/repo", list_of(texts, views));
  ASSERT_TRUE(converted.has_value());
  // Stops the test before the entries are indexed.
  ASSERT_EQ(converted->size(), 2u);
  EXPECT_EQ((*converted)[0].text(), "a.txt");
  EXPECT_EQ((*converted)[1].text(), "dir/b.txt");
}

TEST(PathArguments, FirstRefusedEntryFailsTheWholeList) {
  std::vector<VeskStringView> views;
  // The refused entry stands between two good ones, so neither a list cut off at it nor one that
  // merely skips it would pass: the caller gets the error and no paths.
  const std::vector<std::string> texts = {"/work/repo/a.txt", "/elsewhere/b.txt", "/work/repo/c.txt"};
  auto converted = convert_string_array_to_records("/work/repo", list_of(texts, views));
  ASSERT_FALSE(converted.has_value());
  EXPECT_TRUE(revision::is_invalid_path(converted.error()));
}

TEST(PathArguments, NullListIsEmpty) {
  // The length of 3 is there on purpose. The null pointer decides, and the conversion must not
  // read three entries through it.
  auto converted = convert_string_array_to_records("/work/repo", VeskStringViewArray{nullptr, 3});
  ASSERT_TRUE(converted.has_value());
  EXPECT_TRUE(converted->empty());
}

// The root is passed on as it stands, and nullopt gives a context without a working tree. No
// directory is created for it, so the tests can use a made-up root such as /work/repo and compare
// paths as text.
revision::RepositoryRef context_at(std::optional<std::filesystem::path> root) {
  return std::make_shared<revision::RepositoryContext>(revision::new_repository_context(
      std::move(root), *storage::LocalImmutableStore::open(storage::ImmutableStoreOptions{}),
      *storage::LocalMutableStore::open({}), base::Id16{}, base::Id16{}, revision::connection_state::Offline{},
      nullptr, true));
}

TEST(VerifyStateWithPath, APathNeedsAWorkingTreeAndMustLieInsideIt) {
  // With no root there is nothing to make the path relative to, so this is reported as a wrong
  // argument and not as a bad path, whatever the path says.
  auto no_tree = base::block_on(verify_state_with_path(context_at(std::nullopt), "/work/repo/a", false));
  ASSERT_FALSE(no_tree.has_value());
  EXPECT_TRUE(no_tree.error().inner.is<error_set::InvalidArguments>());
  EXPECT_EQ(no_tree.error().inner.text(), "repository context has no working-tree path");

  auto outside = base::block_on(verify_state_with_path(context_at("/work/repo"), "/elsewhere/a", false));
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().inner.is<error_set::InvalidPath>());
  // The inner error gives the kind; the text is looked for in the debug string.
  EXPECT_NE(error_set::traced_debug_string(outside.error()).find("Invalid repository path"), std::string::npos);

  // Without a path nothing is converted: the verification itself runs, and here finds no anchors.
  auto whole = base::block_on(verify_state_with_path(context_at(std::nullopt), "", false));
  ASSERT_FALSE(whole.has_value());
  // The context has no working tree here either, yet the error is not the one about the missing
  // tree. It comes from reading the state, which shows that the tree is asked for only when there
  // is a path to convert.
  EXPECT_NE(error_set::traced_debug_string(whole.error()).find("Failed to deserialize repository state"), std::string::npos);
}

TEST(StatusWithUserPaths, PathsNeedAWorkingTreeAndMustLieInsideIt) {
  revision::RepositoryStatusOptions options;
  auto no_tree = base::block_on(status_with_user_paths(context_at(std::nullopt), options, {"/work/repo/a"}));
  ASSERT_FALSE(no_tree.has_value());
  EXPECT_TRUE(no_tree.error().inner.is<error_set::InvalidArguments>());
  EXPECT_EQ(no_tree.error().inner.text(), "repository context has no working-tree path");

  // The first path lies inside the root and the second does not, so one refused path is enough to
  // fail the call before a status is made.
  auto outside = base::block_on(status_with_user_paths(context_at("/work/repo"), options, {"/work/repo/a", "/elsewhere/b"}));
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().inner.is<error_set::InvalidPath>());
  // The error's debug text names the step that failed, which separates a refused user path from a
  // path error raised inside the status itself.
  EXPECT_NE(error_set::traced_debug_string(outside.error()).find("converting user paths"), std::string::npos);

  // Without paths nothing is converted and no working tree is asked for: the status itself runs.
  auto whole = base::block_on(status_with_user_paths(context_at(std::nullopt), options, {}));
  ASSERT_FALSE(whole.has_value());
  EXPECT_NE(error_set::traced_debug_string(whole.error()).find("deserializing current and staged state"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::api
