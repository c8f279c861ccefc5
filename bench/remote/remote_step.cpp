/*
 * Runs a single library export per process. run_remote_step checks the step name, fills the common
 * arguments and passes them to call, which picks the matching export and hands it a Host as
 * callback context. The callback leaves the result message in that Host, while the export's return
 * code alone decides the exit code.
 */
#include "remote_step.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <vesk/vesk.h>

namespace vesk::bench {
namespace {

VeskStringView view(const char* text) { return VeskStringView{text, std::strlen(text)}; }

// Keeps the call's result message for a failure report.
struct Host {
  std::string message;

  static void callback(const VeskEvent* event, void* context) {
    if (vesk_event_type(event) != VESK_EVENT_RESULT) return;
    const auto* result = reinterpret_cast<const VeskResultEventData*>(event->data.bytes);
    // Copied into the string, because the message is printed only after the export has returned
    // and vesk_shutdown has run.
    if (result->result.message.ptr != nullptr) static_cast<Host*>(context)->message = result->result.message.ptr;
  }
};

int32_t call(const std::string& step, const VeskCommonArgs& common, const char* url, Host& host) {
  if (step == "stage") {
    // A named local, since args.paths holds only its address and the export reads it through that
    // pointer.
    const VeskStringView everything = view(".");
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{&everything, 1};
    args.scan = 1;
    return vesk_file_stage(&common, &args, &host, &Host::callback);
  }
  if (step == "commit") {
    VeskRevisionCommitArgs args{};
    args.message = view("change");
    return vesk_revision_commit(&common, &args, &host, &Host::callback);
  }
  if (step == "create-remote") {
    VeskRepositoryCreateArgs args{};
    args.repository_url = view(url);
    return vesk_repository_create(&common, &args, &host, &Host::callback);
  }
  if (step == "push") {
    VeskBranchPushArgs args{};
    return vesk_branch_push(&common, &args, &host, &Host::callback);
  }
  if (step == "clone") {
    VeskRepositoryCloneArgs args{};
    args.repository_url = view(url);
    return vesk_repository_clone(&common, &args, &host, &Host::callback);
  }
  // Sync needs no name test: run_remote_step has already turned away unknown names, so a new step
  // must be added both there and above this line.
  VeskRevisionSyncArgs args{};
  return vesk_revision_sync(&common, &args, &host, &Host::callback);
}

}  // namespace

int run_remote_step(const char* name, const char* root, const char* url) {
  const std::string step = name;
  if (step != "create-remote" && step != "push" && step != "clone" && step != "sync" && step != "stage" &&
      step != "commit") {
    return -1;
  }
  VeskCommonArgs common{};
  common.repository_path = view(root);
  // The loopback server authenticates nobody: the commits of a clone take this name.
  common.identity = view("bench");
  Host host;
  const int32_t code = call(step, common, url, host);
  vesk_shutdown();
  if (code == 0) return 0;
  std::fprintf(stderr, "%s failed with %d: %s\n", name, code, host.message.c_str());
  return 1;
}

}  // namespace vesk::bench
