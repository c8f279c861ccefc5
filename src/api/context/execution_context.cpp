#include "api/context/execution_context.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "api/context/engine_hooks.h"
#include "base/random_name.h"
#include "base/runtime/task_context.h"
#include "storage/concurrency/permits.h"

namespace vesk::api {
namespace {

constexpr rlim_t kOpenFileTarget = 131072;

// Descriptors the process's table holds from the start: more than a store's flush or a commit holds
// open at once.
constexpr rlim_t kDescriptorTableEntries = 1024;

// Raises the soft limit on open files towards kOpenFileTarget, within the hard limit; the soft limit
// then in force, or 0 when it cannot be read.
rlim_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur >= kOpenFileTarget) return limit.rlim_cur;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kOpenFileTarget : std::min(limit.rlim_max, kOpenFileTarget);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : before;
}

// Grows the process's descriptor table to kDescriptorTableEntries, or to `open_file_limit` when that
// is lower, by taking a descriptor at its end and closing it again. The kernel grows the table when a
// descriptor beyond it is opened, and in a process of several threads each growth first waits out a
// grace period of the kernel's read-copy updates (milliseconds), while every other thread that opens
// a file waits behind it: a status that writes its state back opens a few hundred files at once from
// many threads, and met that two or three times. The first call runs it before the library starts
// its threads: in a host of one thread it then waits for nothing, and in any other it waits once.
void reserve_descriptor_table(rlim_t open_file_limit) {
  const rlim_t entries = std::min(open_file_limit, kDescriptorTableEntries);
  if (entries < 2) return;
  const int root = ::open("/", O_PATH | O_CLOEXEC);
  if (root < 0) return;
  const int last = ::fcntl(root, F_DUPFD_CLOEXEC, static_cast<int>(entries - 1));
  if (last >= 0) ::close(last);
  ::close(root);
}

// The TLS library is set up by the first secure channel (transport/connection/tls_libraries.h), not
// here: it reads its configuration file as it does, which a call that never connects need not wait for.
void prepare_process() {
  reserve_descriptor_table(raise_open_file_limit());
  install_engine_hooks();
}

}  // namespace

void prepare_process_for_calls() {
  static std::once_flag once;
  std::call_once(once, prepare_process);
}

ExecutionContext::ExecutionContext(OwnedCommonArgs args, EventRelay relay)
    : relay_(std::move(relay)), args_(std::move(args)) {}

std::shared_ptr<ExecutionContext> ExecutionContext::create(OwnedCommonArgs args, EventRelay relay) {
  prepare_process_for_calls();
  storage::set_file_parallel_limit(args.record().file_parallel_count_limit);
  storage::set_compress_task_limit(args.record().compress_task_limit);
  if (args.call_id().empty()) args.set_call_id(base::random_uuid_text());
  relay.set_context_id(std::string(args.call_id()));
  return std::make_shared<ExecutionContext>(std::move(args), std::move(relay));
}

std::shared_ptr<ExecutionContext> ExecutionContext::detached() {
  prepare_process_for_calls();
  return std::make_shared<ExecutionContext>(OwnedCommonArgs(), EventRelay::detached());
}

std::string ExecutionContext::identity() const {
  std::lock_guard lock(identity_mutex_);
  return identity_;
}

void ExecutionContext::set_identity(std::string identity) {
  std::lock_guard lock(identity_mutex_);
  identity_ = std::move(identity);
}

std::shared_ptr<ExecutionContext> try_current_execution_context() {
  return base::try_current_task_context().get_if<ExecutionContext>();
}

std::shared_ptr<ExecutionContext> current_execution_context() {
  auto context = try_current_execution_context();
  if (!context) {
    std::fputs("ExecutionContext not set on VESK_CONTEXT\n", stderr);
    std::abort();
  }
  return context;
}

std::string running_call_id() {
  const auto context = try_current_execution_context();
  return context ? std::string(context->call_id()) : std::string();
}

void send_context_event(RelayMessage message) { current_execution_context()->relay().send(std::move(message)); }

}  // namespace vesk::api
