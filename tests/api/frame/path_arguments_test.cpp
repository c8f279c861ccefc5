// Path lists of the caller into repository paths below the working-tree root.
#include "api/frame/path_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::api {
namespace {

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
  ASSERT_EQ(converted->size(), 2u);
  EXPECT_EQ((*converted)[0].text(), "a.txt");
  EXPECT_EQ((*converted)[1].text(), "dir/b.txt");
}

TEST(PathArguments, FirstRefusedEntryFailsTheWholeList) {
  std::vector<VeskStringView> views;
  const std::vector<std::string> texts = {"/work/repo/a.txt", "/elsewhere/b.txt", "/work/repo/c.txt"};
  auto converted = convert_string_array_to_records("/work/repo", list_of(texts, views));
  ASSERT_FALSE(converted.has_value());
  EXPECT_TRUE(revision::is_invalid_path(converted.error()));
}

TEST(PathArguments, NullListIsEmpty) {
  auto converted = convert_string_array_to_records("/work/repo", VeskStringViewArray{nullptr, 3});
  ASSERT_TRUE(converted.has_value());
  EXPECT_TRUE(converted->empty());
}

}  // namespace
}  // namespace vesk::api
