/*
 * Turns a step name into one call of the library's C interface and that call's code into an exit
 * code. The call reports through events: the callback prints changed paths as they come and keeps
 * the result message in `Host`, which must outlive the call because it travels as a raw context
 * pointer. After the call, standard output is flushed, the library is shut down and a failure goes
 * to standard error.
 */
#include "host_step.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <vesk/vesk.h>

namespace vesk::bench {
namespace {

// The view only borrows `text`, so the text must outlive every use of the view.
VeskStringView view(const char* text) { return VeskStringView{text, std::strlen(text)}; }

// Keeps the call's result message for a failure report and prints every changed path.
struct Host {
  std::string message;

  static void callback(const VeskEvent* event, void* context) {
    auto& host = *static_cast<Host*>(context);
    const uint32_t type = vesk_event_type(event);
    if (type == VESK_EVENT_RESULT) {
      const auto* result = reinterpret_cast<const VeskResultEventData*>(event->data.bytes);
      // Copied into the string, so that `run_host_step` can still print it after `vesk_shutdown`;
      // a later result with a message replaces it.
      if (result->result.message.ptr != nullptr) host.message = result->result.message.ptr;
    } else if (type == VESK_EVENT_REPOSITORY_STATUS_CHANGES) {
      const auto* change = reinterpret_cast<const VeskRepositoryStatusChangeEventData*>(event->data.bytes);
      // Written by its length, so the path needs no terminating zero.
      std::fwrite(change->path.ptr, 1, change->path.len, stdout);
      std::fputc('\n', stdout);
    }
  }
};

int32_t call(const char* name, const VeskCommonArgs& common, Host& host) {
  const std::string step = name;
  if (step == "create") {
    VeskRepositoryCreateArgs args{};
    args.repository_url = view("bench");
    return vesk_repository_create(&common, &args, &host, &Host::callback);
  }
  if (step == "stage") {
    // `args.paths` points at this local, so it has to stay in scope until the call returns.
    const VeskStringView everything = view(".");
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{&everything, 1};
    args.scan = 1;  // new files are found by scanning the working tree
    return vesk_file_stage(&common, &args, &host, &Host::callback);
  }
  if (step == "commit") {
    VeskRevisionCommitArgs args{};
    args.message = view("bench");
    return vesk_revision_commit(&common, &args, &host, &Host::callback);
  }
  if (step == "status") {
    VeskRepositoryStatusArgs args{};
    args.scan = 1;
    return vesk_repository_status(&common, &args, &host, &Host::callback);
  }
  host.message = "unknown step " + step;
  return -1;
}

}  // namespace

int run_host_step(const char* name, const char* root) {
  VeskCommonArgs common{};
  common.repository_path = view(root);
  common.offline = 1;
  Host host;
  const int32_t code = call(name, common, host);
  std::fflush(stdout);
  vesk_shutdown();
  if (code == 0) return 0;
  std::fprintf(stderr, "%s failed with %d: %s\n", name, code, host.message.c_str());
  return 1;
}

}  // namespace vesk::bench
