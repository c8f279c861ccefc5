// The fixed source positions that errors made by a component's own error constructors record, so
// every such error shows the same origin in its trace whoever called the constructor. Constants only.
#pragma once

#include "error_set/error_set.h"

namespace vesk::error_set {

// `Internal` values made at the content store's boundary.
inline constexpr SourcePosition kStorageErrorPosition{"vesk-storage/src/error", 7, 1};
// `Internal` values made by the transport component, and its status translation fallback.
inline constexpr SourcePosition kTransportErrorPosition{"vesk-transport/src/error", 6, 1};
// `Internal` values of the local stores made from a text or with a context message.
inline constexpr SourcePosition kLocalStoreErrorPosition{"vesk-storage/src/immutable_store", 34, 1};
// `Internal` values of the fragment decoder.
inline constexpr SourcePosition kCompressionErrorPosition{"vesk-storage/src/compress", 23, 1};

}  // namespace vesk::error_set
