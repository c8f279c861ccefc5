// The choice between running an operation in this process and handing it to the service process.
// This platform has no transport to a service process, so the service path always ends the call
// with an error. Both functions are safe from any thread; the variable is read on every call.
#pragma once

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "api/relay/event_relay.h"

namespace vesk::api {

// True when VESK_USE_SERVICE is set to a non-empty, valid UTF-8 text.
bool service_mode_requested();

// Reports the failed hand-over to the caller (a log record event and an error report) and returns 1
// once the end event has been delivered, so that a blocking caller may free its context on return.
asio::awaitable<int32_t> run_service_path(std::optional<CallbackBox> callback);

}  // namespace vesk::api
