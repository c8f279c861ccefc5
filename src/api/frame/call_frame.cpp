/*
 * Takes a call from its arguments to its result code. run_operation branches off service mode,
 * builds the execution context and awaits run_in_context, which checks the repository, takes the
 * write token, runs the body and relays the final result. A body that throws still ends in a
 * relayed result, because run_guarded turns the exception into an outcome. The awaitables do
 * nothing until driven, either by run_blocking, which waits for the code, or by start_detached,
 * which drops it.
 */
#include "api/frame/call_frame.h"

#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "api/frame/call_runner.h"
#include "api/frame/command_log.h"
#include "api/frame/service_mode.h"
#include "api/relay/frame_events.h"
#include "api/relay/relay_report.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/sets.h"
#include "base/runtime/blocking.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "base/runtime/task_context.h"

namespace vesk::api {
namespace {

asio::awaitable<CallOutcome> run_guarded(const BodyRunner& body, OperationCall& call) {
  std::exception_ptr failure;
  try {
    co_return co_await body(call);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return internal_failure_from_exception(failure);
}

// The references info, body and arguments_text are used after suspensions, so they must outlive
// the coroutine; context and root live in its own frame.
asio::awaitable<int32_t> run_in_context(const OperationInfo& info, std::shared_ptr<ExecutionContext> context,
                                        std::filesystem::path root, const BodyRunner& body,
                                        const ArgumentsText& arguments_text, bool write_token) {
  std::optional<revision::WriteToken> token;
  std::optional<bool> default_directory;
  if (info.shape == OperationShape::Repository) {
    // The directory check touches the disk and so runs on a blocking thread. The lambda copies
    // root because root is needed again below.
    auto finding = [root] { return find_repository_directory(root); };
    std::expected<const char*, CallOutcome> directory = co_await base::run_blocking(std::move(finding));
    // A missing repository ends the call before the token, the log lines and the body, yet still
    // through the relay, so the callback gets its final result.
    if (!directory) {
      auto finishing = relay_finish(context->relay(), std::move(directory.error()));
      co_return co_await std::move(finishing);
    }
    default_directory = std::string_view(*directory) == ".vesk";
    // Asked for only once the directory is known to exist; for other shapes write_token has no
    // effect.
    if (write_token) {
      auto acquiring = revision::acquire_write_token(root);
      token.emplace(co_await std::move(acquiring));
    }
  }
  // The initialisers follow the field order of OperationCall: nullopt and nullptr are command_log
  // and held_until_reported. Neither root nor token may be used after this line.
  OperationCall call{info, *context, std::move(root), arguments_text, std::nullopt, nullptr, std::move(token),
                     default_directory};
  // The log's clock starts here, after the wait for the write token, so that wait is not part of
  // the elapsed time it reports.
  if (info.shape != OperationShape::OnHandle) call.start_command_log();
  CallOutcome outcome = co_await run_guarded(body, call);
  // Finished before the relay, so the time a callback takes over the final result is not counted.
  if (call.command_log) call.command_log->finish();
  auto finishing = relay_finish(context->relay(), std::move(outcome));
  const int32_t code = co_await std::move(finishing);
  // Both releases must stay behind the relay's co_await: dropping the token earlier would let the
  // next writing call start before this caller has seen its result.
  call.held_until_reported.reset();
  call.write_token.reset();
  co_return code;
}

// A detached task has nobody to receive its exception, so a failure is logged here and goes no
// further.
asio::awaitable<void> discard_code(asio::awaitable<int32_t> routine) {
  try {
    co_await std::move(routine);
  } catch (const std::exception& error) {
    VESK_LOG_AT(::vesk::base::LogLevel::Error, kRelayLogTarget, "operation task failed: {}", error.what());
  } catch (...) {
    VESK_LOG_AT(::vesk::base::LogLevel::Error, kRelayLogTarget, "operation task failed");
  }
}

}  // namespace

asio::awaitable<int32_t> run_operation(const OperationInfo& info, OwnedCommonArgs common,
                                       std::optional<CallbackBox> callback, const BodyRunner& body,
                                       const ArgumentsText& arguments_text, bool write_token) {
  if (service_mode_requested()) {
    auto delegating = run_service_path(std::move(callback));
    co_return co_await std::move(delegating);
  }
  if (info.shape == OperationShape::Service) co_return 1;
  std::filesystem::path root;
  // Must run before common is moved into the context: it writes the normalised path back into
  // common, and the body then sees that path in the call's arguments.
  if (info.shape == OperationShape::Repository) root = normalize_repository_path(common);
  auto context = ExecutionContext::create(std::move(common), EventRelay::create(std::move(callback)));
  // Arguments owning memory are bound before the co_await: g++ 12 may destroy temporaries of a
  // co_await expression twice.
  auto scoped = base::TaskContext::of(context);
  // Moves context away, which is why scoped had to be made from it beforehand.
  auto running = run_in_context(info, std::move(context), std::move(root), body, arguments_text, write_token);
  auto in_scope = base::scope_task_context(std::move(scoped), std::move(running));
  co_return co_await std::move(in_scope);
}

OwnedCommonArgs copy_common_args(const VeskCommonArgs* common) {
  if (common == nullptr) return OwnedCommonArgs();
  return OwnedCommonArgs::copy_of(*common);
}

// Builds a context and relay of its own so that the refusal reaches the callback like any other
// failure; no command log is started.
asio::awaitable<int32_t> refuse_arguments(OwnedCommonArgs common, std::optional<CallbackBox> callback,
                                          std::string message) {
  auto context = ExecutionContext::create(std::move(common), EventRelay::create(std::move(callback)));
  auto refusal = error_set::make_traced(error_set::CallError(error_set::InvalidArguments{std::move(message)}));
  auto finishing = relay_finish(context->relay(), CallOutcome::from_error(std::move(refusal)));
  co_return co_await std::move(finishing);
}

bool blocking_call_forbidden_here() { return inside_event_callback() || base::on_runtime_thread(); }

int32_t refuse_blocking_call(const OperationInfo& info, void* user_data, VeskCallback callback) {
  const std::string message = fmt::format(
      "{} was called from a library thread (inside a callback), where it cannot wait; use {}_async",
      info.export_name, info.export_name);
  VESK_LOG_AT(::vesk::base::LogLevel::Error, kRelayLogTarget, "{}", message);
  EventRelay relay = EventRelay::create(box_event_callback(user_data, callback));
  relay.send(final_result_event(CallOutcome::from_error(error_set::internal_from_text<error_set::CallError>(message))));
  return -1;
}

// Does not test the calling thread itself, so blocking_call_forbidden_here must be false before it
// is called. Exceptions stop here and become -1.
int32_t run_blocking(asio::awaitable<int32_t> routine) {
  prepare_process_for_calls();
  try {
    return base::block_on(std::move(routine));
  } catch (const std::exception& error) {
    VESK_LOG_AT(::vesk::base::LogLevel::Error, kRelayLogTarget, "operation failed: {}", error.what());
  } catch (...) {
    VESK_LOG_AT(::vesk::base::LogLevel::Error, kRelayLogTarget, "operation failed");
  }
  return -1;
}

// A call started inside a callback is spawned from a blocking thread: spawned from the worker that
// runs the callback, it would wait behind that callback, and a host that waits there for the call's
// end would wait for ever.
void start_detached(asio::awaitable<int32_t> routine) {
  prepare_process_for_calls();
  // Read on the calling thread, before any hop, because the current task context belongs to the
  // task running here.
  base::TaskContext context = base::try_current_task_context();
  if (!base::on_runtime_thread()) {
    base::spawn_with_context(std::move(context), discard_code(std::move(routine)));
    return;
  }
  // An asio::awaitable can only be moved; holding it through a shared pointer keeps the lambda
  // copyable.
  auto held = std::make_shared<asio::awaitable<int32_t>>(std::move(routine));
  base::spawn_blocking([context = std::move(context), held] {
    // The routine is moved out of held, so the lambda may run only once; context is copied, as
    // captures are const here.
    base::spawn_with_context(context, discard_code(std::move(*held)));
  });
}

// The pointer must not be null, since it is rethrown to reach its text. An exception whose what()
// is "disk full" gives "internal error: disk full"; one not derived from std::exception gives
// plain "internal error".
CallOutcome internal_failure_from_exception(std::exception_ptr error) {
  std::string text = "internal error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    text = fmt::format("internal error: {}", exception.what());
  } catch (...) {
  }
  return CallOutcome::from_error(error_set::internal_from_owned_text<error_set::CallError>(std::move(text)));
}

}  // namespace vesk::api
