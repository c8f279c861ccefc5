#include "credential/idn_library.h"

#include <idn2.h>

#include "base/shared_library.h"
#include "library_sonames.h"

namespace vesk::credential {
namespace {

// The functions the host conversion calls.
#define VESK_IDN_FUNCTIONS(X) \
  X(idn2_lookup_u8)           \
  X(idn2_free)

VESK_LIBRARY_OPENED_WHEN_NEEDED(IdnFunctions, VESK_IDN_FUNCTIONS, loaded_idn_functions, call_idn_library, "libidn2",
                                sonames::kLibidn2)

}  // namespace

std::expected<void, std::string> load_idn_library() { return base::load_outcome(loaded_idn_functions()); }

}  // namespace vesk::credential

// The forwarding functions, one per function of the list above.
using vesk::credential::call_idn_library;
using vesk::credential::IdnFunctions;

int idn2_lookup_u8(const uint8_t* src, uint8_t** lookupname, int flags) {
  return call_idn_library<&IdnFunctions::idn2_lookup_u8>(src, lookupname, flags);
}

void idn2_free(void* ptr) { call_idn_library<&IdnFunctions::idn2_free>(ptr); }
