// What the staging runs share in their log lines and progress events: the log targets of staging,
// the working tree's root as their lines show it, and how often a long run reports its progress.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "revision/repository/repository_context.h"

namespace vesk::revision {

inline constexpr std::string_view kFileStageTarget = "vesk_revision::file::stage";
inline constexpr std::string_view kStageTarget = "vesk_revision::stage";
inline constexpr auto kStageProgressPeriod = std::chrono::milliseconds(500);

// The working tree's root for a log line: "<unset>" for a context without one.
std::string stage_root_text(const RepositoryContext& context);

}  // namespace vesk::revision
