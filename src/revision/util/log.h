// Log calls of the engine's core helpers. Routes to the library's log when it is present; until
// then records are formatted lazily and dropped.
#pragma once

#if __has_include("base/log/log.h")
#include "base/log/log.h"
#else
#define VESK_LOG_DEBUG(target, ...) ((void)(target))
#define VESK_LOG_INFO(target, ...) ((void)(target))
#define VESK_LOG_WARN(target, ...) ((void)(target))
#define VESK_LOG_ERROR(target, ...) ((void)(target))
#endif
