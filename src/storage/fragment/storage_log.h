// Log records of the content store, formatted only when their level passes the threshold.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace vesk::storage {

inline constexpr uint32_t kLogDetail = 2;
inline constexpr uint32_t kLogInfo = 3;
inline constexpr uint32_t kLogWarning = 4;
inline constexpr uint32_t kLogError = 5;

using StorageLogSink = void (*)(uint32_t level, std::string_view target, std::string_view message);

bool storage_log_passes(uint32_t level);
void emit_storage_log(uint32_t level, std::string_view target, std::string_view message);
// Installs the sink and its threshold; null removes it.
void set_storage_log_sink(StorageLogSink sink, uint32_t threshold);

}  // namespace vesk::storage

#define VESK_STORAGE_LOG(level, target, ...)                                        \
  do {                                                                              \
    if (::vesk::storage::storage_log_passes(level)) {                               \
      ::vesk::storage::emit_storage_log((level), (target), ::fmt::format(__VA_ARGS__)); \
    }                                                                               \
  } while (0)
