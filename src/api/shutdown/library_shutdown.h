// The orderly end of the library's work in the process: every storage handle still open is closed and
// the store shutdown tasks of all closed handles are joined (every closed store is flushed), then the task runtime is taken out of
// its slot and stopped and the general-purpose allocator gives its caches back. Safe from any thread,
// and every closed store is flushed when it returns; on a thread of the runtime itself (a callback)
// only the runtime's stop is left to a thread of its own, because no thread can wait for its own
// pool to end.
#pragma once

namespace vesk::api {

void shutdown_library();

}  // namespace vesk::api
