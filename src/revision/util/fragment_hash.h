// The content address of a fragment received in its stored form: the hash of its content, never of
// its compressed payload (a fragment list is addressed by its list bytes), after checking that the
// payload and the decoded content have the sizes the header gives. Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/types/typed_bytes.h"
#include "error_set/traced.h"
#include "storage/fragment/fragment.h"

namespace vesk::revision {

// The storage form of `storage::fragment_content_address` (which computes the address), for callers
// that report in the storage error set: a payload whose length disagrees with the header is
// `PayloadNotFound`, its one frame saying so; content that does not decode to the header's length is
// the decoder's error in the storage set.
Result<base::Address, error_set::StorageError> fragment_content_address(const storage::Fragment& header,
                                                                       std::span<const uint8_t> payload);

}  // namespace vesk::revision
