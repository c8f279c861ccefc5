// Where the `Internal` values that an engine set's own constructors make start their trace: the
// declaration of the set, or, for the sets whose errors callers know by a fixed origin, that origin.
// Constants only.
#pragma once

#include "error_set/boundary/origin_positions.h"
#include "error_set/sets.h"

namespace vesk::error_set {

template <class E>
constexpr SourcePosition declaration_position() {
  return E::declared_at();
}

template <>
constexpr SourcePosition declaration_position<FileDirtyError>() {
  return kFileDirtyErrorPosition;
}
template <>
constexpr SourcePosition declaration_position<FileResetError>() {
  return kFileResetErrorPosition;
}
template <>
constexpr SourcePosition declaration_position<MergeError>() {
  return kMergeErrorPosition;
}
template <>
constexpr SourcePosition declaration_position<PushError>() {
  return kPushErrorPosition;
}
template <>
constexpr SourcePosition declaration_position<CloneError>() {
  return kCloneErrorPosition;
}

}  // namespace vesk::error_set
