// Where the checkout lies, for tests that read the project's own files. It lives in one generated unit,
// so that no other test unit carries the checkout's path and a compiler cache serves them to any clone.
#pragma once

namespace vesk_test {

// The absolute path of the source tree the tests were configured from.
const char* source_dir();

}  // namespace vesk_test
