// C libraries that only some operations need, opened at run time the first time one of them is
// needed rather than when the process loads libvesk.so: the handle of one such library and the
// addresses of its symbols, each failure reported as "Failed to load <name>: <the loader's text>".
// A library once opened stays open for the process's lifetime: its code and process-wide state may
// be in use on any thread. Safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

namespace vesk::base {

class SharedLibrary {
 public:
  // Opens `soname` with its symbols bound at once and kept out of the process's global scope.
  // `name` is how the errors name the library.
  static std::expected<SharedLibrary, std::string> open(std::string_view name, const char* soname);

  // The address of `symbol` in the library (or in the libraries it depends on).
  std::expected<void*, std::string> address_of(const char* symbol) const;

  // Sets `slot` to the function or object named `symbol`.
  template <class T>
  std::expected<void, std::string> resolve(const char* symbol, T*& slot) const {
    auto address = address_of(symbol);
    if (!address) return std::unexpected(std::move(address.error()));
    slot = reinterpret_cast<T*>(*address);
    return {};
  }

 private:
  SharedLibrary(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}

  std::string name_;
  void* handle_;
};

// Opens the library named `name` by `soname` and fills `functions` with `resolve(library, functions)`,
// which answers the first symbol it could not find.
template <class Functions, class Resolve>
std::expected<void, std::string> open_library_into(std::string_view name, const char* soname, Functions& functions,
                                                   Resolve resolve) {
  auto library = SharedLibrary::open(name, soname);
  if (!library) return std::unexpected(std::move(library.error()));
  return resolve(*library, functions);
}

// The functions of `Functions` that `resolve` finds in the library named `name` by `soname`, or why
// the library could not be opened or lacks one of them.
template <class Functions, class Resolve>
std::expected<Functions, std::string> open_library_functions(std::string_view name, const char* soname,
                                                             Resolve resolve) {
  Functions functions;
  auto opened = open_library_into(name, soname, functions, resolve);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return functions;
}

// The outcome of an opening without the functions it found.
template <class Functions>
std::expected<void, std::string> load_outcome(const std::expected<Functions, std::string>& loaded) {
  if (!loaded) return std::unexpected(loaded.error());
  return {};
}

// What a forwarding function answers when its library could not be loaded. The operations check the
// load before they call into a library, so this only keeps a stray call from jumping to nowhere:
// -1, an error in each of the forwarded C libraries, for an int; zero or null for other results.
template <class R>
R unloaded_library_result() {
  if constexpr (std::is_same_v<R, int>) {
    return -1;
  } else if constexpr (!std::is_void_v<R>) {
    return R{};
  }
}

// Calls the function in `slot` of the functions that `loaded()` answers (a
// std::expected<Functions, std::string>), or answers unloaded_library_result() when they could not
// be loaded. What each forwarding function does.
template <auto loaded, auto slot, class... Args>
auto call_loaded(Args... args) {
  const auto& functions = loaded();
  using Result = decltype(((*functions).*slot)(args...));
  if (!functions) return unloaded_library_result<Result>();
  return ((*functions).*slot)(args...);
}

}  // namespace vesk::base

// The slot of one function of a library opened when first needed, in a struct of such slots:
// `struct Functions { LIST(VESK_LIBRARY_SLOT) };` for a list macro LIST(X) that names each function
// as X(name).
#define VESK_LIBRARY_SLOT(name) decltype(&::name) name = nullptr;

// Defines `resolver`, which fills the slots of `Functions` for every function that LIST names, each
// looked up by its name after macro expansion (a library whose headers rename their functions, as
// ICU adds its version, is searched for the renamed symbol), and answers the first it lacks.
#define VESK_LIBRARY_RESOLVER(resolver, Functions, LIST)                                               \
  std::expected<void, std::string> resolver(const ::vesk::base::SharedLibrary& library, Functions& functions) { \
    std::expected<void, std::string> resolved;                                                         \
    LIST(VESK_LIBRARY_RESOLVE_ONE)                                                                     \
    return resolved;                                                                                   \
  }
#define VESK_LIBRARY_RESOLVE_ONE(name) \
  if (resolved) resolved = library.resolve(VESK_LIBRARY_SYMBOL(name), functions.name);
#define VESK_LIBRARY_SYMBOL(name) VESK_LIBRARY_QUOTED(name)
#define VESK_LIBRARY_QUOTED(name) #name

// Defines, in the enclosing namespace, what a library opened when first needed is reached through:
// `Functions`, a slot for every function LIST names; `loaded()`, the functions of the library
// opened by `soname` on the first call (errors name it `label`), or why they could not be found;
// and `call<&Functions::name>(args...)`, which calls one of them (call_loaded).
#define VESK_LIBRARY_OPENED_WHEN_NEEDED(Functions, LIST, loaded, call, label, soname)                   \
  struct Functions {                                                                                   \
    LIST(VESK_LIBRARY_SLOT)                                                                            \
  };                                                                                                   \
  VESK_LIBRARY_RESOLVER(resolve_##Functions, Functions, LIST)                                          \
  const std::expected<Functions, std::string>& loaded() {                                             \
    static const auto opened = ::vesk::base::open_library_functions<Functions>(label, soname, resolve_##Functions); \
    return opened;                                                                                     \
  }                                                                                                    \
  template <auto slot, class... Args>                                                                  \
  auto call(Args... args) {                                                                            \
    return ::vesk::base::call_loaded<&loaded, slot>(args...);                                          \
  }
