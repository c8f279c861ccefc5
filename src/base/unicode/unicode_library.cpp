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

struct UnicodeFunctions {
  VESK_UNICODE_FUNCTIONS(VESK_LIBRARY_SLOT)
};

VESK_LIBRARY_RESOLVER(resolve_unicode, UnicodeFunctions, VESK_UNICODE_FUNCTIONS)

const std::expected<UnicodeFunctions, std::string>& loaded_unicode_functions() {
  static const auto loaded = [] {
    auto opened = open_library_functions<UnicodeFunctions>("libicuuc", sonames::kLibicuuc, resolve_unicode);
    if (!opened) VESK_LOG_ERROR(kLogTarget, "{}", opened.error());
    return opened;
  }();
  return loaded;
}

template <auto slot, class... Args>
auto call_unicode_library(Args... args) {
  return call_loaded<&loaded_unicode_functions, slot>(args...);
}

}  // namespace

std::expected<void, std::string> load_unicode_library() { return load_outcome(loaded_unicode_functions()); }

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

// Without the library, every code point is unassigned (0) and has no binary property.
int8_t u_charType(UChar32 c) { return call_unicode_library<&UnicodeFunctions::u_charType>(c); }

UBool u_hasBinaryProperty(UChar32 c, UProperty which) {
  return call_unicode_library<&UnicodeFunctions::u_hasBinaryProperty>(c, which);
}
