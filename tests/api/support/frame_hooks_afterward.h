// A base of the call-layer fixtures built on an engine test scene: the engine scenes install their
// own event recorder, connection opener or connect job and remove them when they end, which leaves
// the process without the frame's hooks (they are installed once per process, by the first call).
// Listed as the first base, it is destroyed after the scene and puts the frame's hooks back, so the
// calls of the tests that follow in the same process reach their callers and their servers.
#pragma once

#include "api/context/engine_hooks.h"

namespace vesk::api::testing {

struct FrameHooksAfterward {
  FrameHooksAfterward() = default;
  FrameHooksAfterward(const FrameHooksAfterward&) = delete;
  FrameHooksAfterward& operator=(const FrameHooksAfterward&) = delete;
  ~FrameHooksAfterward() { install_engine_hooks(); }
};

}  // namespace vesk::api::testing
