// The remote module through the shared library: loading the library maps none of the gRPC libraries,
// the first call that needs a server opens the module, and a library whose module is missing fails
// that call with the loader's reason and goes on serving local calls.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capi/frame_host.h"
#include "capi/self_child.h"

// Named: the suite's files compile in batches, where other files' unnamed namespaces hold names
// like these.
namespace remote_module_cases {

using vesk_test::Recorder;
using vesk_test::view_of;

constexpr const char* kChildVariable = "VESK_TEST_REMOTE_MODULE_CHILD";

bool grpc_mapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
  return text.find("/libgrpc") != std::string::npos;
}

// An in-memory storage handle: a call that needs no server.
uint64_t open_handle() {
  VeskCommonArgs common{};
  VeskStorageOpenArgs args{};
  args.in_memory = 1;
  Recorder recorder;
  if (vesk_storage_open(&common, &args, recorder.context(), Recorder::callback()) != 0) return 0;
  for (size_t i = 0; i < recorder.count(); ++i) {
    if (recorder.type(i) != VESK_EVENT_STORAGE_OPEN) continue;
    VeskStorageOpenEventData data;
    std::memcpy(&data, recorder.event(i).data.bytes, sizeof data);
    return data.handle.handle_id;
  }
  return 0;
}

// A login to a server nobody listens on: it needs the server's environment service, which the
// remote module reaches. The texts of its events and logs, one a line.
std::string remote_call() {
  VeskCommonArgs common{};
  const std::string url = "grpc://127.0.0.1:1/repo", token = "unused", kind = "vesk";
  VeskAuthLoginWithTokenArgs args{};
  args.remote_url = view_of(url);
  args.token = view_of(token);
  args.token_kind = view_of(kind);
  Recorder recorder;
  const int32_t code = vesk_auth_login_with_token(&common, &args, recorder.context(), Recorder::callback());
  std::string texts = "code " + std::to_string(code) + "\n";
  for (size_t i = 0; i < recorder.count(); ++i) texts += recorder.text(i) + "\n";
  return texts;
}

// In a child started by run_child: whether gRPC is mapped after the library's load, after a local
// call and after a call that needs the server, then the texts of that call; it leaves before any test
// runs.
const bool child_mode = [] {
  if (std::getenv(kChildVariable) == nullptr) return false;
  std::printf("loaded: %s\n", grpc_mapped() ? "grpc" : "none");
  // Log records reach the call's callback, where the failure's text shows.
  VeskLogConfig config{};
  vesk_log_configure(&config);
  const uint64_t local = open_handle();
  std::printf("local call: %s handle %s\n", grpc_mapped() ? "grpc" : "none", local ? "opened" : "failed");
  const std::string texts = remote_call();
  std::printf("remote call: %s\n%s", grpc_mapped() ? "grpc" : "none", texts.c_str());
  std::fflush(stdout);
  _exit(0);
}();

// The child's environment: its mode, the sanitizers' settings and a home of its own, where the
// failed login leaves nothing behind in the user's.
std::vector<std::string> child_environment(const vesk_test::TempDir& home) {
  std::vector<std::string> env{std::string(kChildVariable) + "=1", "HOME=" + home.path().string()};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "VESK_ALLOCATOR"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// The file this process loaded the library from.
std::filesystem::path loaded_library() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<const void*>(&vesk_version), &info), 0);
  return std::filesystem::canonical(info.dli_fname);
}

TEST(RemoteModule, OpensWhenTheFirstCallNeedsAServer) {
  vesk_test::TempDir home;
  const vesk_test::ChildOutcome child = vesk_test::run_self(child_environment(home));
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_NE(child.out.find("loaded: none\n"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("local call: none handle opened\n"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("remote call: grpc\n"), std::string::npos) << child.out;
  EXPECT_EQ(child.out.find("Failed to load"), std::string::npos) << child.out;
}

TEST(RemoteModule, AMissingModuleFailsTheCallsThatNeedIt) {
  // A copy of the library in a directory of its own, found before the built one: its module is not
  // beside it.
  vesk_test::TempDir dir, home;
  std::filesystem::copy_file(loaded_library(), dir.path() / "libvesk.so.0");
  std::vector<std::string> env = child_environment(home);
  env.push_back("LD_LIBRARY_PATH=" + dir.path().string());
  const vesk_test::ChildOutcome child = vesk_test::run_self(env);
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_NE(child.out.find("local call: none handle opened\n"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("remote call: none\n"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("Failed to load the remote module: " + (dir.path() / "libvesk-remote.so.").string()),
            std::string::npos)
      << child.out;
}

}  // namespace remote_module_cases
