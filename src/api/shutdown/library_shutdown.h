// The orderly end of the library's work in the process: the task runtime is taken out of its slot
// and stopped. Safe from any thread: on a thread of the runtime itself (a callback) the stop is
// handed to a thread of its own, because no thread can wait for its own pool to end.
#pragma once

namespace vesk::api {

void shutdown_library();

}  // namespace vesk::api
