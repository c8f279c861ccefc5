#include "base/unicode/unicode_library.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include "base/log/log.h"
#include "base/shared_library.h"
#include "library_sonames.h"

namespace vesk::base {
namespace {

constexpr const char* kLogTarget = "vesk_base::unicode";

// The functions lower-casing and the quoting of texts call. ICU's headers give each a version suffix
// (ucasemap_open is ucasemap_open_72), and the library is searched for the suffixed name.
#define VESK_UNICODE_FUNCTIONS(X) \
  X(ucasemap_open)                \
  X(ucasemap_utf8ToLower)         \
  X(u_charType)                   \
  X(u_hasBinaryProperty)

VESK_LIBRARY_OPENED_WHEN_NEEDED(UnicodeFunctions, VESK_UNICODE_FUNCTIONS, loaded_unicode_functions,
                                call_unicode_library, "libicuuc", sonames::kLibicuuc)

}  // namespace

std::expected<void, std::string> load_unicode_library() {
  static const std::expected<void, std::string> outcome = [] {
    auto loaded = load_outcome(loaded_unicode_functions());
    if (!loaded) VESK_LOG_ERROR(kLogTarget, "{}", loaded.error());
    return loaded;
  }();
  return outcome;
}

}  // namespace vesk::base

// The forwarding functions, one per function of the list above.
using vesk::base::call_unicode_library;
using vesk::base::UnicodeFunctions;

UCaseMap* ucasemap_open(const char* locale, uint32_t options, UErrorCode* status) {
  if (!vesk::base::load_unicode_library()) {
    *status = U_MISSING_RESOURCE_ERROR;
    return nullptr;
  }
  return call_unicode_library<&UnicodeFunctions::ucasemap_open>(locale, options, status);
}

// Reached only with a case map, which ucasemap_open answers only once the library is open.
int32_t ucasemap_utf8ToLower(const UCaseMap* map, char* dest, int32_t capacity, const char* src, int32_t length,
                             UErrorCode* status) {
  return call_unicode_library<&UnicodeFunctions::ucasemap_utf8ToLower>(map, dest, capacity, src, length, status);
}

// Without the library, every code point is unassigned and has no binary property.
int8_t u_charType(UChar32 c) {
  if (!vesk::base::load_unicode_library()) return U_UNASSIGNED;
  return call_unicode_library<&UnicodeFunctions::u_charType>(c);
}

UBool u_hasBinaryProperty(UChar32 c, UProperty which) {
  if (!vesk::base::load_unicode_library()) return false;
  return call_unicode_library<&UnicodeFunctions::u_hasBinaryProperty>(c, which);
}
