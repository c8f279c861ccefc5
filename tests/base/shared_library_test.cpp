// Libraries opened at run time: the reasons given when one cannot be opened or lacks a symbol, and
// what a forwarding function answers when its library is missing.
#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// Declared for the slot of a function no library has.
extern "C" void vesk_no_such_function();

// A header that renames a function, as ICU's add its version: the library is searched for the name
// the macro expands to.
#define vesk_renamed_labs labs

namespace vesk::base {
namespace {

#define VESK_TEST_FUNCTIONS(X) \
  X(strlen)                    \
  X(vesk_renamed_labs)

struct TestFunctions {
  VESK_TEST_FUNCTIONS(VESK_LIBRARY_SLOT)
};

VESK_LIBRARY_RESOLVER(resolve_test_functions, TestFunctions, VESK_TEST_FUNCTIONS)

#define VESK_ABSENT_FUNCTIONS(X) \
  X(strlen)                      \
  X(vesk_no_such_function)

struct AbsentFunctions {
  VESK_ABSENT_FUNCTIONS(VESK_LIBRARY_SLOT)
};

VESK_LIBRARY_RESOLVER(resolve_absent_functions, AbsentFunctions, VESK_ABSENT_FUNCTIONS)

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

TEST(SharedLibrary, ListedFunctionsAreFoundByTheirExpandedNamesOrTheFirstMissingOneIsNamed) {
  auto found = open_library_functions<TestFunctions>("the C library", "libc.so.6", resolve_test_functions);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(load_outcome(found));
  EXPECT_EQ(found->strlen("four"), 4u);
  EXPECT_EQ(found->vesk_renamed_labs(-7), 7);

  auto absent = open_library_functions<AbsentFunctions>("the C library", "libc.so.6", resolve_absent_functions);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().starts_with("Failed to load the C library: ")) << absent.error();
  EXPECT_NE(absent.error().find("undefined symbol: vesk_no_such_function"), std::string::npos) << absent.error();
  EXPECT_EQ(load_outcome(absent).error(), absent.error());

  auto missing = open_library_functions<TestFunctions>("libmissing", "libvesk-no-such-library.so.7",
                                                       resolve_test_functions);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to load libmissing: ")) << missing.error();
}

TEST(SharedLibrary, UnloadedResultsAreErrorsOrEmpty) {
  EXPECT_EQ(unloaded_library_result<int>(), -1);
  EXPECT_EQ(unloaded_library_result<size_t>(), 0u);
  EXPECT_EQ(unloaded_library_result<const char*>(), nullptr);
  unloaded_library_result<void>();
}

}  // namespace
}  // namespace vesk::base
