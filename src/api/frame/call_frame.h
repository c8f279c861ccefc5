// The frame around every operation body: the service-mode decision, the call runner, the call's
// relay and execution context, the command log lines, the final result, and the guards that keep
// exceptions and self-deadlocks from reaching the caller. One routine per call; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/context/execution_context.h"
#include "api/frame/call_outcome.h"
#include "api/frame/command_log.h"
#include "api/frame/operation_info.h"
#include "api/frame/owned_common_args.h"
#include "api/relay/event_relay.h"
#include "revision/repository/write_token.h"

namespace vesk::api {

using ArgumentsText = std::function<std::string()>;

// What an operation body works with: its operation, the call's context and, for the operations that
// act on a repository, the normalised working-tree root.
struct OperationCall {
  const OperationInfo& info;
  ExecutionContext& context;
  std::filesystem::path repository_root;
  const ArgumentsText& arguments_text;
  // The command log of the call once its start lines are written; the frame writes the finish line.
  std::optional<CommandLog> command_log;
  // Kept by the frame until the caller has seen the final result, then dropped.
  std::shared_ptr<void> held_until_reported;
  // The repository's write token for an operation of the write shape: taken by the frame before the
  // command log lines and held until the caller has seen the final result.
  std::optional<revision::WriteToken> write_token;
  // For an operation of the repository shape: whether the repository directory the frame found under
  // the root is `.vesk` (else `.zub`), so that opening the repository need not look again.
  std::optional<bool> default_directory;

  // Writes the start lines of the command log, when the operation has a command name.
  void start_command_log() {
    if (!info.command.empty() && !command_log) command_log.emplace(CommandLog::start(info.command, arguments_text));
  }
};

using BodyRunner = std::function<asio::awaitable<CallOutcome>(OperationCall&)>;

// Runs one call to its end and returns its code: 1 in service mode, 0 for a service operation outside
// service mode, else the code of the final-result event, returned after the caller has seen it.
// `write_token` (repository operations only): the call waits for the repository's write token
// before anything is logged, so writing calls on one repository run one after the other.
asio::awaitable<int32_t> run_operation(const OperationInfo& info, OwnedCommonArgs common,
                                       std::optional<CallbackBox> callback, const BodyRunner& body,
                                       const ArgumentsText& arguments_text, bool write_token = false);

// A copy of the caller's common record; a null pointer is read as an all-zero record.
OwnedCommonArgs copy_common_args(const VeskCommonArgs* common);

// Ends a call whose arguments could not be copied with `InvalidArguments` and `message`, before
// anything else is done.
asio::awaitable<int32_t> refuse_arguments(OwnedCommonArgs common, std::optional<CallbackBox> callback,
                                          std::string message);

// True on a thread where a blocking call would wait on the runtime from inside it (a callback).
bool blocking_call_forbidden_here();

// Ends a blocking call made from a library thread at once with -1; the callback, if any, later gets
// a final result naming the problem and the end event, on a worker thread.
int32_t refuse_blocking_call(const OperationInfo& info, void* user_data, VeskCallback callback);

// Runs the routine on the runtime while the calling thread waits; -1 when it throws.
int32_t run_blocking(asio::awaitable<int32_t> routine);

// Starts the routine as a detached task carrying the calling task's context, if any.
void start_detached(asio::awaitable<int32_t> routine);

// The result of a body that failed by an exception.
CallOutcome internal_failure_from_exception(std::exception_ptr error);

}  // namespace vesk::api
