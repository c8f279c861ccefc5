// The library shutdown asked for from a callback: it returns only once the stores are flushed, so a
// host that exits right after it loses nothing. The host is a child process of the test.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capi/frame_host.h"
#include "capi/self_child.h"

extern char** environ;

namespace {

constexpr const char* kShutdownChildVariable = "VESK_TEST_SHUTDOWN_IN_CALLBACK";
constexpr uint8_t kContentSeed = 41;
constexpr size_t kContentSize = 3000;

VeskId id_filled_with(uint8_t byte) {
  VeskId id{};
  std::memset(id.bytes, byte, sizeof id.bytes);
  return id;
}

std::vector<uint8_t> content() {
  std::vector<uint8_t> bytes(kContentSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * kContentSeed + 7);
  return bytes;
}

// What the child's calls report: the opened handle and the stored address.
struct Seen {
  uint64_t handle = 0;
  VeskAddressWithId address{};
  int32_t get_code = -1;
};

void remember(const VeskEvent* event, void* context) {
  auto* seen = static_cast<Seen*>(context);
  if (event->type == VESK_EVENT_STORAGE_OPEN) {
    VeskStorageOpenEventData data;
    std::memcpy(&data, event->data.bytes, sizeof data);
    seen->handle = data.handle.handle_id;
  } else if (event->type == VESK_EVENT_STORAGE_PUT) {
    VeskStoragePutResultEventData data;
    std::memcpy(&data, event->data.bytes, sizeof data);
    seen->address = data.address;
  } else if (event->type == VESK_EVENT_STORAGE_GET_RESULT) {
    VeskStorageGetResultEventData data;
    std::memcpy(&data, event->data.bytes, sizeof data);
    seen->get_code = data.code;
  }
}

// A host that shuts the library down from a callback and exits at once.
void shut_down_and_exit(const VeskEvent* event, void*) {
  if (event->type != VESK_EVENT_RESULT) return;
  vesk_shutdown();
  std::fflush(stdout);
  _exit(0);
}

uint64_t open_storage_handle(const std::string& repository, Seen& seen) {
  VeskCommonArgs common{};
  VeskStorageOpenArgs args{};
  args.repository_path = VeskStringView{repository.data(), repository.size()};
  vesk_storage_open(&common, &args, &seen, &remember);
  return seen.handle;
}

// In a child started by the test: store the content through a handle on the repository, print its
// address, then make a call whose callback shuts down and exits.
const bool shutdown_child_mode = [] {
  const char* repository = std::getenv(kShutdownChildVariable);
  if (repository == nullptr) return false;
  Seen seen;
  if (open_storage_handle(repository, seen) == 0) _exit(2);
  const std::vector<uint8_t> bytes = content();
  VeskStoragePutItem item{};
  item.id = 1;
  item.partition = id_filled_with(1);
  item.context = id_filled_with(9);
  item.data = bytes.data();
  item.data_len = bytes.size();
  VeskCommonArgs common{};
  VeskStoragePutArgs put_args{VeskStore{seen.handle}, {&item, 1}};
  if (vesk_storage_put(&common, &put_args, &seen, &remember) != 0) _exit(3);
  std::fwrite(&seen.address, sizeof seen.address, 1, stdout);
  std::fflush(stdout);
  VeskStorageGetArgs unknown_handle{VeskStore{0}, {nullptr, 0}};
  vesk_storage_get(&common, &unknown_handle, nullptr, &shut_down_and_exit);
  _exit(4);  // the callback never ran
}();

// Runs this executable as the child for `repository`; its exit code and what it printed.
std::pair<int, std::string> run_host(const std::string& repository) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "VESK_USE_SERVICE=", 17) != 0) env.emplace_back(*entry);
  }
  env.push_back(std::string(kShutdownChildVariable) + "=" + repository);
  vesk_test::ChildOutcome child = vesk_test::run_self(std::move(env));
  return {child.exit_code, std::move(child.out)};
}

TEST(ShutdownFromACallback, TheStoredContentIsThereWhenTheHostExitsRightAfterIt) {
  vesk_test::ScopedEnv local_mode("VESK_USE_SERVICE", std::nullopt);
  vesk_test::TempDir temp;
  const std::string repository = vesk_test::make_repository(temp.path()).string();
  auto [code, printed] = run_host(repository);
  ASSERT_EQ(code, 0) << "the host did not get to exit from its callback";
  ASSERT_EQ(printed.size(), sizeof(VeskAddressWithId));

  Seen seen;
  ASSERT_NE(open_storage_handle(repository, seen), 0u);
  std::memcpy(&seen.address, printed.data(), sizeof seen.address);
  VeskStorageGetItem item{};
  item.id = 1;
  item.partition = id_filled_with(1);
  item.address = seen.address;
  VeskCommonArgs common{};
  VeskStorageGetArgs args{VeskStore{seen.handle}, {&item, 1}};
  EXPECT_EQ(vesk_storage_get(&common, &args, &seen, &remember), 0);
  EXPECT_EQ(seen.get_code, 0) << "what the host stored before the shutdown is gone";
  VeskStorageCloseArgs close_args{VeskStore{seen.handle}};
  EXPECT_EQ(vesk_storage_close(&common, &close_args, &seen, &remember), 0);
}

}  // namespace
