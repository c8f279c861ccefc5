/*
 * Log calls evaluate level and target, but drop the remaining arguments unevaluated.
 */
#pragma once
#include <fmt/format.h>
namespace vesk::storage { inline constexpr int kLogDetail = 2; }
#define VESK_STORAGE_LOG(level, target, ...) do { (void)(level); (void)(target); } while (0)
