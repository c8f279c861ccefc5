// The test builds' check of blocking file-system calls: a runtime worker's call fails the running
// test, with the function's name; the same call on the blocking pool, on the test's own thread, in a
// host's code or allowed by name passes, and so does a worker's write to a pipe.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/runtime/blocking.h"
#include "base/runtime/blocking_check_config.h"
#include "base/runtime/runtime.h"
#include "base/runtime/worker_mark.h"

namespace vesk::base {
namespace {

bool root_status_read() {
  struct stat status {};
  return ::stat("/", &status) == 0;
}

bool one_byte_written(int fd) { return ::write(fd, "x", 1) == 1; }

asio::awaitable<bool> status_on_worker() { co_return root_status_read(); }

asio::awaitable<bool> status_on_blocking_pool() { co_return co_await run_blocking(root_status_read); }

asio::awaitable<bool> status_in_host_code() {
  HostCodeRegion host_code;
  co_return root_status_read();
}

asio::awaitable<bool> status_allowed_as(const char* function) {
  WorkerCallAllowed allowed{function, "open"};
  co_return root_status_read();
}

asio::awaitable<bool> byte_written_on_worker(int fd) { co_return one_byte_written(fd); }

class BlockingCallCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VESK_BLOCKING_CHECK) GTEST_SKIP() << "this build does not check blocking calls";
  }
};

TEST_F(BlockingCallCheckTest, WorkersCallFailsTheTest) {
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(EXPECT_TRUE(block_on(status_on_worker())),
                                         "blocking file-system call stat on a runtime worker");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(EXPECT_TRUE(block_on(status_allowed_as("lstat"))),
                                         "blocking file-system call stat on a runtime worker");
}

TEST_F(BlockingCallCheckTest, CallsOffTheWorkersOrAllowedPass) {
  EXPECT_TRUE(root_status_read());
  EXPECT_TRUE(block_on(status_on_blocking_pool()));
  EXPECT_TRUE(block_on(status_in_host_code()));
  EXPECT_TRUE(block_on(status_allowed_as("stat")));
}

TEST_F(BlockingCallCheckTest, DescriptorCallsCountOnFilesOnly) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_TRUE(block_on(byte_written_on_worker(pipe_ends[1])));
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);

  char name[] = "/tmp/vesk-blocking-check-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(EXPECT_TRUE(block_on(byte_written_on_worker(file))),
                                         "blocking file-system call write on a runtime worker");
  ::close(file);
  ::unlink(name);
}

}  // namespace
}  // namespace vesk::base
