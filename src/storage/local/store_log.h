// Log records of the local stores and pack files, by level (2 detail, 3 information, 4 warning,
// 5 error) and target. Thread-safe; records go to the installed sink, none by default.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vesk::storage {

inline constexpr std::string_view kImmutableTarget = "vesk_storage::local::immutable_store";
inline constexpr std::string_view kMutableTarget = "vesk_storage::local::mutable_store";
inline constexpr std::string_view kFanOutTarget = "vesk_storage::local::fan_out";
inline constexpr std::string_view kPackTarget = "vesk_storage::packstore";

using StoreLogSink = std::function<void(uint32_t level, std::string_view target, std::string_view message)>;

void set_store_log_sink(StoreLogSink sink);
void store_log(uint32_t level, std::string_view target, std::string_view message);

}  // namespace vesk::storage
