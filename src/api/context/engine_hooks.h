// The hooks through which engine components reach the running call without depending on the frame:
// events for the caller (to the call's relay, dropped outside a call), the call's id and flush switch,
// whether the call muted the error log, the connect job of opened repositories, and the reporter of
// store maintenance run for the call. Installed once per process by the first execution context;
// each hook reads the context of the calling task. Thread-safe.
#pragma once

namespace vesk::api {

void install_engine_hooks();

}  // namespace vesk::api
