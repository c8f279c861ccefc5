# Every dependency is a Debian package (scripts/install-deps). Each becomes an imported target deps::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(vesk_pkg name)
  pkg_check_modules(PC_${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  add_library(deps::${name} ALIAS PkgConfig::PC_${name})
endfunction()

vesk_pkg(zstd libzstd)
vesk_pkg(lz4 liblz4)
vesk_pkg(icu icu-uc icu-i18n)
vesk_pkg(tomlplusplus tomlplusplus)
vesk_pkg(json nlohmann_json)
vesk_pkg(protobuf protobuf)
vesk_pkg(grpc grpc++)
vesk_pkg(ngtcp2 libngtcp2 libngtcp2_crypto_gnutls)
vesk_pkg(gnutls gnutls)
vesk_pkg(openssl libssl libcrypto)
vesk_pkg(keyutils libkeyutils)
vesk_pkg(uuid uuid)
vesk_pkg(uriparser liburiparser)
vesk_pkg(idn2 libidn2)
vesk_pkg(git2 libgit2)
vesk_pkg(fmt fmt)

# C libraries that only some operations need, which libvesk.so opens the first time one of them is
# needed (src/base/shared_library.h) instead of naming them as its dependencies: the components
# compile against their headers alone (deps::<name>_headers), and the library opens each by the
# soname of the shared object its package installs, read here (generated/library_sonames.h).
function(vesk_pkg_headers name)
  add_library(vesk_dep_${name}_headers INTERFACE)
  target_include_directories(vesk_dep_${name}_headers SYSTEM INTERFACE ${PC_${name}_INCLUDE_DIRS})
  target_compile_options(vesk_dep_${name}_headers INTERFACE ${PC_${name}_CFLAGS_OTHER})
  add_library(deps::${name}_headers ALIAS vesk_dep_${name}_headers)
endfunction()

# The soname of lib<library>.so from package <name>, as a C++ constant named <constant>.
function(vesk_soname out name library constant)
  find_library(VESK_LIBRARY_${library} NAMES ${library} HINTS ${PC_${name}_LIBRARY_DIRS} REQUIRED NO_CACHE)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${VESK_LIBRARY_${library}} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  if(failed OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "No soname found in ${VESK_LIBRARY_${library}}")
  endif()
  set(${out} "${${out}}inline constexpr char ${constant}[] = \"${CMAKE_MATCH_1}\";\n" PARENT_SCOPE)
endfunction()

foreach(name git2 ngtcp2 gnutls openssl icu idn2 keyutils lz4 uriparser)
  vesk_pkg_headers(${name})
endforeach()
set(VESK_SONAMES "")
vesk_soname(VESK_SONAMES git2 git2 kLibgit2)
vesk_soname(VESK_SONAMES icu icuuc kLibicuuc)
vesk_soname(VESK_SONAMES idn2 idn2 kLibidn2)
vesk_soname(VESK_SONAMES keyutils keyutils kLibkeyutils)
vesk_soname(VESK_SONAMES uriparser uriparser kLiburiparser)
vesk_soname(VESK_SONAMES lz4 lz4 kLiblz4)
vesk_soname(VESK_SONAMES openssl crypto kLibcrypto)
vesk_soname(VESK_SONAMES gnutls gnutls kGnutls)
vesk_soname(VESK_SONAMES ngtcp2 ngtcp2 kNgtcp2)
vesk_soname(VESK_SONAMES ngtcp2 ngtcp2_crypto_gnutls kNgtcp2CryptoGnutls)
# Written only when it changes, so that a configure run rebuilds nothing.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/library_sonames.h
  CONTENT "// The sonames of the libraries opened when first needed, read from the installed libraries.\n#pragma once\n\nnamespace vesk::sonames {\n\n${VESK_SONAMES}\n}  // namespace vesk::sonames\n")

# xxHash is compiled into the units that hash (its inline form, the same functions) instead of linked
# as a shared library: a library of its own is one more for every process to load and bind, for two
# small functions.
pkg_check_modules(PC_xxhash REQUIRED libxxhash)
add_library(vesk_dep_xxhash INTERFACE)
target_include_directories(vesk_dep_xxhash SYSTEM INTERFACE ${PC_xxhash_INCLUDE_DIRS})
target_compile_definitions(vesk_dep_xxhash INTERFACE XXH_INLINE_ALL)
add_library(deps::xxhash ALIAS vesk_dep_xxhash)

find_package(mimalloc REQUIRED CONFIG)
add_library(deps::mimalloc ALIAS mimalloc)

find_path(VESK_ASIO_INCLUDE asio.hpp REQUIRED)
add_library(vesk_dep_asio INTERFACE)
target_include_directories(vesk_dep_asio SYSTEM INTERFACE ${VESK_ASIO_INCLUDE})
# Coroutine frames are released with operator delete, so they must come from operator new too.
target_compile_definitions(vesk_dep_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
add_library(deps::asio ALIAS vesk_dep_asio)

find_program(VESK_PROTOC protoc REQUIRED)
find_program(VESK_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# BLAKE3: the official C implementation as installed by Debian's librust-blake3-dev, compiled here.
file(GLOB VESK_BLAKE3_DIRS /usr/share/cargo/registry/blake3-*/c)
list(SORT VESK_BLAKE3_DIRS)
list(POP_BACK VESK_BLAKE3_DIRS VESK_BLAKE3_DIR)
if(NOT VESK_BLAKE3_DIR OR NOT EXISTS ${VESK_BLAKE3_DIR}/blake3.c)
  message(FATAL_ERROR "BLAKE3 C sources not found under /usr/share/cargo/registry/blake3-*/c: "
                      "install librust-blake3-dev (scripts/install-deps)")
endif()
add_library(vesk_dep_blake3 STATIC
  ${VESK_BLAKE3_DIR}/blake3.c ${VESK_BLAKE3_DIR}/blake3_dispatch.c ${VESK_BLAKE3_DIR}/blake3_portable.c
  ${VESK_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${VESK_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${VESK_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${VESK_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(vesk_dep_blake3 SYSTEM PUBLIC ${VESK_BLAKE3_DIR})
set_target_properties(vesk_dep_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(deps::blake3 ALIAS vesk_dep_blake3)
