// The two entries every operation export passes its four arguments to: both copy the common record
// and the operation's record before they return; the blocking entry then runs the call while the
// caller's thread waits, the asynchronous one starts it as a detached task. A call whose arguments
// could not be copied is refused before anything else. Neither lets an exception reach the caller.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "api/debug/args_text.h"
#include "api/frame/call_frame.h"
#include "api/frame/call_shapes.h"
#include "api/frame/record_copy.h"
#include "api/frame/write_shapes.h"

namespace vesk::api {

template <class Record, class Body>
asio::awaitable<int32_t> operation_routine(const OperationInfo& info, OwnedCommonArgs common,
                                           RecordCopy<Record> record, std::optional<CallbackBox> callback,
                                           Body body) {
  const std::optional<std::string>& failure = common.failure() ? common.failure() : record.failure();
  if (failure) {
    std::string message = *failure;
    auto refusing = refuse_arguments(std::move(common), std::move(callback), std::move(message));
    co_return co_await std::move(refusing);
  }
  const BodyRunner run = [&record, body](OperationCall& call) { return body(call, record.record()); };
  const ArgumentsText arguments_text = [&record] { return debug_text(record.record()); };
  // Arguments owning memory are bound before the co_await: g++ 12 may destroy temporaries of a
  // co_await expression twice.
  const bool write_token = takes_write_token(common.record(), record.record());
  const OperationInfo& shaped = call_info(info, record.record());
  auto running = run_operation(shaped, std::move(common), std::move(callback), run, arguments_text, write_token);
  co_return co_await std::move(running);
}

template <class Record, class Body>
int32_t blocking_entry(const OperationInfo& info, const VeskCommonArgs* common, const Record* args,
                       void* user_data, VeskCallback callback, Body body) noexcept {
  try {
    if (blocking_call_forbidden_here()) return refuse_blocking_call(info, user_data, callback);
    return run_blocking(operation_routine<Record>(info, copy_common_args(common), RecordCopy<Record>::copy_of(args),
                                                  box_event_callback(user_data, callback), std::move(body)));
  } catch (...) {
    return -1;
  }
}

template <class Record, class Body>
void async_entry(const OperationInfo& info, const VeskCommonArgs* common, const Record* args, void* user_data,
                 VeskCallback callback, Body body) noexcept {
  try {
    start_detached(operation_routine<Record>(info, copy_common_args(common), RecordCopy<Record>::copy_of(args),
                                             box_event_callback(user_data, callback), std::move(body)));
  } catch (...) {
    // Nothing was started; there is no thread of the library on which the callback could hear of it.
  }
}

}  // namespace vesk::api
