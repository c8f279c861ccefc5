// What the runtime is told before a worker runs a host's code.
#pragma once

namespace vesk::base {

// Called on a worker before it runs a host's code, which may block it: what the pools hand back
// meanwhile is made sure to reach another worker. Does nothing on other threads.
void before_host_code();

}  // namespace vesk::base
