// How libvesk.so opens its remote module: by its full path, the library's own directory and the
// module's file name, which carries the library's version (a module of another build never loads).
// The directory is read when the library is loaded, so that neither a search path nor a later change
// of the working directory can put another file in its place.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/shared_library.h"
#include "transport/remote/remote_module.h"

namespace vesk::transport {
namespace {

std::string own_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&own_directory), &info) == 0 || info.dli_fname == nullptr) return {};
  std::unique_ptr<char, decltype(&free)> real(realpath(info.dli_fname, nullptr), &free);
  if (real == nullptr) return {};
  std::string path(real.get());
  return path.substr(0, path.rfind('/') + 1);
}

const std::string kOwnDirectory = own_directory();

std::atomic<const RemoteModule*> loaded_module{nullptr};

std::expected<const RemoteModule*, std::string> open_module() {
  constexpr std::string_view kName = "the remote module";
  if (kOwnDirectory.empty()) return std::unexpected("Failed to load the remote module: the library's own path is unknown");
  const std::string path = kOwnDirectory + VESK_REMOTE_MODULE_FILE;
  auto library = base::SharedLibrary::open(kName, path.c_str());
  if (!library) return std::unexpected(std::move(library.error()));
  const RemoteModule* (*table)() = nullptr;
  if (auto resolved = library->resolve("vesk_remote_module_table", table); !resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  const RemoteModule* module = table();
  loaded_module.store(module, std::memory_order_release);
  return module;
}

}  // namespace

std::expected<const RemoteModule*, std::string> remote_module() {
  static const std::expected<const RemoteModule*, std::string> opened = open_module();
  return opened;
}

const RemoteModule* remote_module_if_loaded() { return loaded_module.load(std::memory_order_acquire); }

}  // namespace vesk::transport
