// Libraries opened at run time: the reasons given when one cannot be opened or lacks a symbol, and
// what a forwarding function answers when its library is missing.
#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vesk::base {
namespace {

TEST(SharedLibrary, OpensByNameAndFindsFunctions) {
  auto library = SharedLibrary::open("the C library", "libc.so.6");
  ASSERT_TRUE(library) << library.error();
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(library->resolve("strlen", length));
  EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, FailuresNameTheLibraryAndTheLoadersReason) {
  auto missing = SharedLibrary::open("libmissing", "libvesk-no-such-library.so.7");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to load libmissing: libvesk-no-such-library.so.7: cannot open shared object file: No such file or "
            "directory");
  auto library = SharedLibrary::open("the C library", "libc.so.6");
  ASSERT_TRUE(library);
  void (*absent)() = nullptr;
  auto unresolved = library->resolve("vesk_no_such_function", absent);
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(unresolved.error().starts_with("Failed to load the C library: ")) << unresolved.error();
  EXPECT_NE(unresolved.error().find("undefined symbol: vesk_no_such_function"), std::string::npos) << unresolved.error();
  EXPECT_EQ(absent, nullptr);
}

TEST(SharedLibrary, UnloadedResultsAreErrorsOrEmpty) {
  EXPECT_EQ(unloaded_library_result<int>(), -1);
  EXPECT_EQ(unloaded_library_result<size_t>(), 0u);
  EXPECT_EQ(unloaded_library_result<const char*>(), nullptr);
  unloaded_library_result<void>();
}

}  // namespace
}  // namespace vesk::base
