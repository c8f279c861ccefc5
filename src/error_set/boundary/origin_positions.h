// The fixed origins that errors of the engine, the token store and the token exchange record when
// their set's own constructors start their trace, so that every such error shows the same origin
// whoever called the constructor. Constants only.
#pragma once

#include "error_set/error_set.h"

namespace vesk::error_set {

// `Internal` of the dirty-file scan: texts it detects and failures to read a directory.
inline constexpr SourcePosition kFileDirtyErrorPosition{"vesk-revision/src/file/dirty", 28, 1};
// `Internal` of the file reset: texts it detects.
inline constexpr SourcePosition kFileResetErrorPosition{"vesk-revision/src/file/reset", 111, 1};
// `Internal` of branch merging: texts it detects and failed tasks.
inline constexpr SourcePosition kMergeErrorPosition{"vesk-revision/src/branch/merge", 303, 1};
// `Internal` of branch pushing: failed tasks and content-store failures.
inline constexpr SourcePosition kPushErrorPosition{"vesk-revision/src/branch/push", 200, 1};
// `Internal` of cloning: failed tasks.
inline constexpr SourcePosition kCloneErrorPosition{"vesk-revision/src/repository/clone", 74, 1};
// `Internal` of the revision, file-system and state diff walkers: failed tasks.
inline constexpr SourcePosition kDiffErrorPosition{"vesk-revision/src/diff", 22, 1};
// `Internal` of the login: a token that cannot be used.
inline constexpr SourcePosition kLoginTokenErrorPosition{"vesk-revision/src/auth/login", 36, 1};
// `Internal` of the login: texts it detects while it talks to the server.
inline constexpr SourcePosition kLoginErrorPosition{"vesk-revision/src/auth/login", 66, 1};
// `Internal` of the global configuration: files that cannot be locked or read.
inline constexpr SourcePosition kGlobalConfigErrorPosition{"vesk-revision/src/global", 186, 1};
// `Internal` of the global configuration: a path that is not text.
inline constexpr SourcePosition kGlobalConfigPathErrorPosition{"vesk-revision/src/global", 20, 1};
// The fixed error of a working directory that cannot be had.
inline constexpr SourcePosition kCwdUnavailablePosition{"vesk-revision/src/util/path", 14, 1};
// `Internal` of the local mutable store: its tasks that failed to run.
inline constexpr SourcePosition kLocalMutableStoreErrorPosition{"vesk-storage/src/local/mutable_store", 47, 1};
// `Internal` of the mutable store's upgrade: texts it detects.
inline constexpr SourcePosition kMutableStoreErrorPosition{"vesk-revision/src/store/mutable", 39, 1};
// `Internal` of the token store.
inline constexpr SourcePosition kTokenStoreErrorPosition{"vesk-credential/src/token_store", 46, 1};
// `Internal` of the token exchange.
inline constexpr SourcePosition kTokenExchangeErrorPosition{"vesk-transport/src/auth/exchange", 31, 1};

}  // namespace vesk::error_set
