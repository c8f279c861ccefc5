// The library's side of the benchmark: one export called the way a host calls it, in a process of
// its own, with the library loaded at run time so that its load is measured like the call.
// Usage: vesk_tree_host step root [path output] [timings]: steps are "create" (an offline repository),
// "stage" (the path ".", with a scan), "commit", "status" (with a scan; the changed paths are printed
// one per line on standard output) and "write" (the staged or current content of the file `path` into
// the file `output`, replacing it). With `timings`, that file receives three lines: the seconds the
// library took to load, the call, and vesk_shutdown. The step "walk" loads no library: it lists the
// tree and reads every entry's metadata on as many threads as the process may use cores, the kernel's
// part of any status.
#include <dlfcn.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <vesk/vesk.h>

#include "kernel_walk.h"

namespace {

VeskStringView view(const char* text) { return VeskStringView{text, std::strlen(text)}; }

// The exports the steps use, found in the loaded library.
struct Exports {
  decltype(&vesk_repository_create) repository_create = nullptr;
  decltype(&vesk_file_stage) file_stage = nullptr;
  decltype(&vesk_revision_commit) revision_commit = nullptr;
  decltype(&vesk_repository_status) repository_status = nullptr;
  decltype(&vesk_file_write) file_write = nullptr;
  decltype(&vesk_event_type) event_type = nullptr;
  decltype(&vesk_shutdown) shutdown = nullptr;
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

bool find_exports(void* library, Exports& exports) {
  return find(library, "vesk_repository_create", exports.repository_create) &&
         find(library, "vesk_file_stage", exports.file_stage) &&
         find(library, "vesk_revision_commit", exports.revision_commit) &&
         find(library, "vesk_repository_status", exports.repository_status) &&
         find(library, "vesk_file_write", exports.file_write) &&
         find(library, "vesk_event_type", exports.event_type) && find(library, "vesk_shutdown", exports.shutdown);
}

// Keeps the call's result message for a failure report and prints every changed path.
struct Host {
  const Exports* exports = nullptr;
  std::string message;

  static void callback(const VeskEvent* event, void* context) {
    auto& host = *static_cast<Host*>(context);
    const uint32_t type = host.exports->event_type(event);
    if (type == VESK_EVENT_RESULT) {
      const auto* result = reinterpret_cast<const VeskResultEventData*>(event->data.bytes);
      if (result->result.message.ptr != nullptr) host.message = result->result.message.ptr;
    } else if (type == VESK_EVENT_REPOSITORY_STATUS_CHANGES) {
      const auto* change = reinterpret_cast<const VeskRepositoryStatusChangeEventData*>(event->data.bytes);
      std::fwrite(change->path.ptr, 1, change->path.len, stdout);
      std::fputc('\n', stdout);
    }
  }
};

// The step's own arguments: the file and the output of a write.
struct StepArgs {
  const char* path = "";
  const char* output = "";
};

int32_t call(const std::string& step, const VeskCommonArgs& common, const StepArgs& step_args, Host& host) {
  const Exports& exports = *host.exports;
  if (step == "create") {
    VeskRepositoryCreateArgs args{};
    args.repository_url = view("bench");
    return exports.repository_create(&common, &args, &host, &Host::callback);
  }
  if (step == "stage") {
    const VeskStringView everything = view(".");
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{&everything, 1};
    args.scan = 1;  // new files are found by scanning the working tree
    return exports.file_stage(&common, &args, &host, &Host::callback);
  }
  if (step == "commit") {
    VeskRevisionCommitArgs args{};
    args.message = view("bench");
    return exports.revision_commit(&common, &args, &host, &Host::callback);
  }
  if (step == "status") {
    VeskRepositoryStatusArgs args{};
    args.scan = 1;
    return exports.repository_status(&common, &args, &host, &Host::callback);
  }
  if (step == "write") {
    VeskFileWriteArgs args{};
    args.path = view(step_args.path);
    args.output = view(step_args.output);
    return exports.file_write(&common, &args, &host, &Host::callback);
  }
  host.message = "unknown step " + step;
  return -1;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool writes = argc > 1 && std::strcmp(argv[1], "write") == 0;
  const int fixed_args = writes ? 5 : 3;
  if (argc < fixed_args) {
    std::fprintf(stderr, "usage: %s step root [path output] [timings]\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "walk") == 0) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    return walk_tree(argv[2], static_cast<unsigned>(cores > 0 ? cores : 1));
  }
  const StepArgs step_args = writes ? StepArgs{argv[3], argv[4]} : StepArgs{};
  auto start = Clock::now();
  // Lazy binding, as a host linked against the library gets it by default: each function's symbol is
  // bound on its first call instead of every one at load.
  void* library = dlopen(VESK_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL);
  Exports exports;
  if (library == nullptr || !find_exports(library, exports)) {
    std::fprintf(stderr, "cannot load %s: %s\n", VESK_LIBRARY_PATH, dlerror());
    return 1;
  }
  const double load = seconds_since(start);
  VeskCommonArgs common{};
  common.repository_path = view(argv[2]);
  common.offline = 1;
  Host host{.exports = &exports, .message = {}};
  start = Clock::now();
  const int32_t code = call(argv[1], common, step_args, host);
  std::fflush(stdout);
  const double first_call = seconds_since(start);
  start = Clock::now();
  exports.shutdown();
  const double shutdown = seconds_since(start);
  if (argc > fixed_args) std::ofstream(argv[fixed_args]) << load << '\n' << first_call << '\n' << shutdown << '\n';
  if (code == 0) return 0;
  std::fprintf(stderr, "%s failed with %d: %s\n", argv[1], code, host.message.c_str());
  return 1;
}
