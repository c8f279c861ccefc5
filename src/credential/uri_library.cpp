#include "credential/uri_library.h"

#include <uriparser/Uri.h>

#include "base/shared_library.h"
#include "library_sonames.h"

namespace vesk::credential {
namespace {

// The functions the URL parsers call.
#define VESK_URI_FUNCTIONS(X) \
  X(uriFreeUriMembersA)       \
  X(uriParseSingleUriExA)

VESK_LIBRARY_OPENED_WHEN_NEEDED(UriFunctions, VESK_URI_FUNCTIONS, loaded_uri_functions, call_uri_library,
                                "liburiparser", sonames::kLiburiparser)

}  // namespace

std::expected<void, std::string> load_uri_library() { return base::load_outcome(loaded_uri_functions()); }

}  // namespace vesk::credential

// The forwarding functions, one per function of the list above. A parser opens the library before it
// parses; a URL that was never parsed is never freed.
using vesk::credential::call_uri_library;
using vesk::credential::UriFunctions;

int uriParseSingleUriExA(UriUriA* uri, const char* first, const char* after_last, const char** error_position) {
  return call_uri_library<&UriFunctions::uriParseSingleUriExA>(uri, first, after_last, error_position);
}

void uriFreeUriMembersA(UriUriA* uri) { call_uri_library<&UriFunctions::uriFreeUriMembersA>(uri); }
