// What the staging runs share in their log lines and progress events: the log target of staging
// files and how often a long run reports its progress.
#pragma once

#include <chrono>
#include <string_view>

namespace vesk::revision {

inline constexpr std::string_view kFileStageTarget = "vesk_revision::file::stage";
inline constexpr auto kStageProgressPeriod = std::chrono::milliseconds(500);

}  // namespace vesk::revision
