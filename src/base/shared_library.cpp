/*
 * Wraps dlopen and dlsym so that each failure comes back as a text built from dlerror(), which is
 * read before another loader call can replace it.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace vesk::base {
namespace {

std::string load_failure(std::string_view name) {
  const char* reason = dlerror();
  return fmt::format("Failed to load {}: {}", name, reason ? reason : "unknown error");
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(std::string_view name, const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(load_failure(name));
  return SharedLibrary(std::string(name), handle);
}

std::expected<void*, std::string> SharedLibrary::address_of(const char* symbol) const {
  // Drops an older pending error, so that the text reported below can only come from this lookup.
  dlerror();
  void* address = dlsym(handle_, symbol);
  if (!address) return std::unexpected(load_failure(name_));
  return address;
}

}  // namespace vesk::base
