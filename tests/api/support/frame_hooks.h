// The frame's hooks into the engine (its event sender, connection opener, connect job...) are
// installed once per process, by the first call. Tests that put their own in place, or that build
// on an engine test scene which does, put the frame's back when they end, so that the calls of the
// tests that follow in the same process reach their callers and their servers.
#pragma once

#include "api/connection/engine_connection.h"
#include "api/context/engine_hooks.h"
#include "revision/repository/remote_connection.h"

namespace vesk::api::testing {

// Removes the connection opener a test installed and puts the frame's own back.
inline void restore_frame_connection_opener() {
  revision::set_connection_opener(nullptr);
  install_connection_opener();
}

// Listed as the first base of a fixture built on an engine test scene, it is destroyed after the
// scene has removed its hooks, and puts the frame's back.
struct FrameHooksAfterward {
  FrameHooksAfterward() = default;
  FrameHooksAfterward(const FrameHooksAfterward&) = delete;
  FrameHooksAfterward& operator=(const FrameHooksAfterward&) = delete;
  ~FrameHooksAfterward() {
    restore_frame_connection_opener();
    install_engine_hooks();
  }
};

}  // namespace vesk::api::testing
