// The log targets of the local stores and pack files.
#pragma once

#include <string_view>

namespace vesk::storage {

inline constexpr std::string_view kImmutableTarget = "vesk_storage::local::immutable_store";
inline constexpr std::string_view kMutableTarget = "vesk_storage::local::mutable_store";
inline constexpr std::string_view kFanOutTarget = "vesk_storage::local::fan_out";
inline constexpr std::string_view kPackTarget = "vesk_storage::packstore";

}  // namespace vesk::storage
