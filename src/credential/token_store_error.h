// What the token store's operations return and log under: the error set `TokenStoreError`
// (`TokenNotFound`, `Internal`) and the log target of the store. Failures of the operating system
// or of a helper library become the source of an `Internal` error whose one frame carries the
// store's context message.
#pragma once

#include <string_view>
#include <system_error>

#include "base/io_error.h"
#include "error_set/error_object.h"
#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::credential {

inline constexpr std::string_view kTokenStoreLogTarget = "vesk_credential::token_store";

template <class T>
using TokenStoreResult = Result<T, error_set::TokenStoreError>;
using TokenStoreFailure = error_set::Traced<error_set::TokenStoreError>;

// An input/output error as an error object: the operating system's error, or the helper's message
// when it carries one.
error_set::SharedError io_error_source(const base::IoError& error);
error_set::SharedError io_error_source(std::error_code code);

}  // namespace vesk::credential
