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

struct IdnFunctions {
  VESK_IDN_FUNCTIONS(VESK_LIBRARY_SLOT)
};

VESK_LIBRARY_RESOLVER(resolve_idn, IdnFunctions, VESK_IDN_FUNCTIONS)

const std::expected<IdnFunctions, std::string>& loaded_idn_functions() {
  static const auto loaded = base::open_library_functions<IdnFunctions>("libidn2", sonames::kLibidn2, resolve_idn);
  return loaded;
}

template <auto slot, class... Args>
auto call_idn_library(Args... args) {
  return base::call_loaded<&loaded_idn_functions, slot>(args...);
}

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
