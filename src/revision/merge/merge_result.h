// The result type of the merge engine: a value or a traced error of the merge error set.
#pragma once

#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::revision {

template <class T>
using MergeResult = Result<T, error_set::MergeError>;

inline constexpr std::string_view kBranchMergeTarget = "vesk_revision::branch::merge";

}  // namespace vesk::revision
