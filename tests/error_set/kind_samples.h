// One sample value of every error kind, for tests that go over all kinds.
#pragma once

#include <vector>

#include "error_set/traced.h"

namespace vesk::error_set::testing {

// Bytes count up from 0, so all of them differ and a swapped or dropped byte shows up in a
// comparison or in the hex text.
inline base::Address sample_address() {
  base::Address address;
  for (size_t i = 0; i < address.bytes.size(); ++i) address.bytes[i] = static_cast<uint8_t>(i);
  return address;
}

// The kind list hands each entry's shape to VESK_SAMPLE_CASE, which pastes it onto VESK_SAMPLE_ to
// pick the initializer. A Text kind K becomes `return K { "sample K" };`. A new shape in the list
// needs a macro of its own here, or this function does not compile.
inline KindValue sample_kind(ErrorKind kind) {
#define VESK_SAMPLE_Unit(name) \
  name {}
#define VESK_SAMPLE_Text(name) \
  name { "sample " #name }
#define VESK_SAMPLE_Address(name) \
  name { sample_address() }
#define VESK_SAMPLE_AddressWithId(name) \
  name {                                \
    base::AddressWithId {               \
      sample_address(), base::Id16 {    \
        { 9 }                           \
      }                                 \
    }                                   \
  }
#define VESK_SAMPLE_Hierarchy(name) \
  name { 7, 2, 5 }
#define VESK_SAMPLE_Source(name) \
  name { new_string_error("sample source") }
#define VESK_SAMPLE_CASE(name, code, shape, field, before, after) \
  case ErrorKind::name:                                           \
    return VESK_SAMPLE_##shape(name);
  switch (kind) { VESK_ERROR_KIND_LIST(VESK_SAMPLE_CASE) }
#undef VESK_SAMPLE_CASE
  return NotFound{};
}

// Needs enumerators that run from 0 without gaps. They are not the result codes, which skip
// numbers and include -1.
inline std::vector<ErrorKind> all_kinds() {
  std::vector<ErrorKind> kinds;
  for (size_t i = 0; i < kErrorKindCount; ++i) kinds.push_back(static_cast<ErrorKind>(i));
  return kinds;
}

// A value of set S holding `kind`, with one frame at `line` of "origin.cpp".
template <ErrorSetType S>
Traced<S> sample_value(ErrorKind kind, uint32_t line = 1) {
  // The result of from_member is dereferenced unchecked, so `kind` has to be a member of S.
  return Traced<S>{*S::from_member(sample_kind(kind)),
                   Trace::with_frame(TraceFrame{"origin.cpp", line, 1, nullptr})};
}

}  // namespace vesk::error_set::testing
