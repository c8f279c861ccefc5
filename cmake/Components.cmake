# The sources of one of the library's archives. Its C++ units compile in batches; its C units and
# generated message code (.pb.cc) one by one: each message file defines the same file-static tables.
# The generated service stubs (.grpc.pb.cc) give each of their file-static names the service's own
# name, and each pays for the whole gRPC headers, so they compile in batches of their own.
function(vesk_library_sources target)
  set(batched ${ARGN})
  list(FILTER batched INCLUDE REGEX "\\.cpp$")
  set(stubs ${ARGN})
  list(FILTER stubs INCLUDE REGEX "\\.grpc\\.pb\\.cc$")
  set(single ${ARGN})
  list(FILTER single EXCLUDE REGEX "\\.cpp$|\\.grpc\\.pb\\.cc$")
  target_sources(${target} PRIVATE ${single})
  if(batched)
    vesk_unity_sources(${target} ${CMAKE_SOURCE_DIR}/src ${batched} ALONE ${VESK_LIBRARY_ALONE})
  endif()
  if(stubs)
    vesk_unity_sources(${target} ${CMAKE_BINARY_DIR}/generated ${stubs} GROUP stubs)
  endif()
endfunction()

# One static PIC library per component folder, linked whole into libvesk.so.
set(VESK_COMPONENTS "" CACHE INTERNAL "")

function(vesk_component name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp ${CMAKE_SOURCE_DIR}/src/${name}/*.c)
  # The units that speak gRPC or protobuf go to the remote parts instead (vesk_remote_parts below).
  set(remote ${sources})
  list(FILTER remote INCLUDE REGEX "${VESK_REMOTE_SOURCES_REGEX}")
  list(FILTER sources EXCLUDE REGEX "${VESK_REMOTE_SOURCES_REGEX}")
  # How libvesk.so opens the module is compiled into libvesk.so alone (vesk_shared_library), how the
  # module calls back into the library into the module alone (vesk_remote_module).
  list(FILTER sources EXCLUDE REGEX "/src/transport/remote/(remote_module_loader|library_calls)\\.cpp$")
  if(name STREQUAL "proto")
    vesk_generate_protos(proto_sources)
    list(APPEND remote ${proto_sources})
  endif()
  set_property(GLOBAL APPEND PROPERTY VESK_REMOTE_SOURCE_LIST ${remote})
  if(sources)
    add_library(vesk_${name} STATIC)
    vesk_library_sources(vesk_${name} ${sources})
    target_include_directories(vesk_${name} PUBLIC
      ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(vesk_${name} PUBLIC ${ARG_DEPS})
    # The base component lies below the error headers.
    if(name STREQUAL "base")
      vesk_precompile(vesk_${name} RUNTIME)
    else()
      vesk_precompile(vesk_${name} RUNTIME ERRORS)
    endif()
  else()
    add_library(vesk_${name} INTERFACE)
    target_include_directories(vesk_${name} INTERFACE
      ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(vesk_${name} INTERFACE ${ARG_DEPS})
  endif()
  # A program linked with the component archives gets the remote parts with them; libvesk.so and its
  # remote module (VESK_REMOTE_SPLIT) link them apart.
  if(remote)
    target_link_libraries(vesk_${name} INTERFACE $<$<NOT:$<BOOL:$<TARGET_PROPERTY:VESK_REMOTE_SPLIT>>>:vesk_remote_parts>)
  endif()
  set(VESK_COMPONENTS ${VESK_COMPONENTS} ${name} CACHE INTERNAL "")
endfunction()

# The units that speak gRPC or protobuf, and the generated message and service code: one static PIC
# library. Programs linked with the component archives (the tests, the benchmarks) link it with them;
# libvesk.so does not, and the remote module holds it (vesk_remote_module).
function(vesk_remote_parts)
  get_property(sources GLOBAL PROPERTY VESK_REMOTE_SOURCE_LIST)
  add_library(vesk_remote_parts STATIC)
  set_target_properties(vesk_remote_parts PROPERTIES VESK_REMOTE_SPLIT ON)
  vesk_library_sources(vesk_remote_parts ${sources})
  # It compiles against the components' headers and usage requirements without linking their
  # archives: in the remote module those symbols come from libvesk.so.
  target_include_directories(vesk_remote_parts PUBLIC
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_BINARY_DIR}/generated)
  target_include_directories(vesk_remote_parts PRIVATE $<TARGET_PROPERTY:vesk_api,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(vesk_remote_parts PRIVATE $<TARGET_PROPERTY:vesk_api,INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(vesk_remote_parts PRIVATE $<TARGET_PROPERTY:vesk_api,INTERFACE_COMPILE_OPTIONS>)
  target_link_libraries(vesk_remote_parts PUBLIC deps::grpc deps::protobuf deps::openssl)
  # A program linked with the archives links the components the parts use with them.
  target_link_libraries(vesk_remote_parts INTERFACE
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:VESK_REMOTE_SPLIT>>>:vesk_notification>)
  vesk_precompile(vesk_remote_parts RUNTIME ERRORS)
  vesk_without_vptr_check(vesk_remote_parts)
endfunction()

# UndefinedBehaviorSanitizer's vptr check names the type information of each class whose member the
# code calls. The remote module cannot reach that of the library's classes, which lives in libvesk.so
# and is not exported, so the units of the module are built without that one check; every other check
# stays on, and the library's own units keep it.
function(vesk_without_vptr_check target)
  if(VESK_SANITIZE MATCHES "undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()

# Generates C++ sources for src/proto/**.proto (messages and gRPC stubs) at build time.
function(vesk_generate_protos out_var)
  file(GLOB_RECURSE protos CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/proto/*.proto)
  set(generated "")
  set(out_dir ${CMAKE_BINARY_DIR}/generated)
  foreach(proto ${protos})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src/proto ${proto})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(outs ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.pb.h
             ${out_dir}/${stem}.grpc.pb.cc ${out_dir}/${stem}.grpc.pb.h)
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${VESK_PROTOC} -I ${CMAKE_SOURCE_DIR}/src/proto
              --cpp_out=${out_dir} --grpc_out=${out_dir}
              --plugin=protoc-gen-grpc=${VESK_GRPC_CPP_PLUGIN} ${proto}
      DEPENDS ${proto}
      COMMENT "Generating code for ${rel}")
    list(APPEND generated ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.grpc.pb.cc)
  endforeach()
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()

# Loading a library binds thousands of symbols, and the loader looks for each one through the loaded
# objects in the order of their dependency lists. Most of those the remote module binds belong to
# gRPC, OpenSSL's libcrypto and protobuf, whose own code refers to its own exported names through that
# search too; named first, they are found after a few objects instead of behind some forty (loading
# them takes about a sixth less).
function(vesk_first_loaded target)
  set(first_loaded "")
  foreach(library ${ARGN})
    find_library(VESK_FIRST_LOADED_${library} NAMES ${library} REQUIRED NO_CACHE)
    list(APPEND first_loaded ${VESK_FIRST_LOADED_${library}})
  endforeach()
  list(JOIN first_loaded "," first_loaded)
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,${first_loaded},--pop-state")
endfunction()

# libvesk.so: the api component and what it uses; only vesk_* symbols exported.
function(vesk_shared_library)
  # Written only when missing, so that a configure run does not relink the library.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vesk_empty.c CONTENT "")
  add_library(vesk SHARED ${CMAKE_BINARY_DIR}/vesk_empty.c)
  # The exports live in the api component; it pulls in what it uses from the others.
  target_link_libraries(vesk PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vesk_api>")
  # The units that speak gRPC and protobuf are not linked in: the library opens them as its remote
  # module when a call first needs them (vesk_remote_module).
  set(loader ${CMAKE_SOURCE_DIR}/src/transport/remote/remote_module_loader.cpp)
  target_sources(vesk PRIVATE ${loader})
  set_source_files_properties(${loader} PROPERTIES
    COMPILE_DEFINITIONS "VESK_REMOTE_MODULE_FILE=\"libvesk-remote.so.${PROJECT_VERSION}\"")
  set_target_properties(vesk PROPERTIES VESK_REMOTE_SPLIT ON)
  # The library's own references to the names it exports (the C functions) bind inside it: direct
  # calls, and no host symbol of the same name takes their place.
  target_link_options(vesk PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/vesk.map -Wl,--no-undefined -Wl,-Bsymbolic)
  # lld otherwise lays every unit's static initialiser beside that unit's code, spread over the whole
  # text: loading the library then faulted in a page for each of them (about 60 of its 130 faults).
  # Kept apart, the initialisers share a few pages, as GNU ld places them, and code the compiler marks
  # as seldom run (.text.unlikely) leaves the pages of the code around it.
  if(VESK_HAVE_LLD)
    target_link_options(vesk PRIVATE -Wl,-z,keep-text-section-prefix)
  endif()
  set_target_properties(vesk PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION 0
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/vesk.map)
  target_include_directories(vesk PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
endfunction()

# The remote module: the remote parts as a module beside libvesk.so, named with the library's
# version, linked against gRPC and protobuf. It names nothing of libvesk.so: what it calls of the
# library comes in the table the library hands it when it opens the module, through which the
# module's definitions of those functions forward (src/transport/remote/library_table.h). It exports
# only the entry point the library looks up.
function(vesk_remote_module)
  add_library(vesk_remote MODULE ${CMAKE_SOURCE_DIR}/src/transport/remote/library_calls.cpp)
  set_target_properties(vesk_remote PROPERTIES VESK_REMOTE_SPLIT ON PREFIX "lib" OUTPUT_NAME vesk-remote
    SUFFIX ".so.${PROJECT_VERSION}" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_include_directories(vesk_remote PRIVATE $<TARGET_PROPERTY:vesk_api,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(vesk_remote PRIVATE $<TARGET_PROPERTY:vesk_api,INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(vesk_remote PRIVATE $<TARGET_PROPERTY:vesk_api,INTERFACE_COMPILE_OPTIONS>)
  # The classes the module constructs or derives from whose code touches nothing but the object it
  # runs on are compiled into it as well: the runtime's semaphore and wake-up (under its channels and
  # locks), the error texts of trace frames, the gRPC channel's record and the storage client's base
  # class. Their sources are the components' unity batch members, so the module includes them.
  set(units base/runtime/notify base/runtime/semaphore error_set/shared_text storage/storage_client
    transport/grpc/grpc_channel_record)
  list(TRANSFORM units REPLACE "(.+)" "#include \"\\1.cpp\"\n")
  list(JOIN units "" units)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vesk_remote_units.cpp CONTENT "${units}")
  target_sources(vesk_remote PRIVATE ${CMAKE_BINARY_DIR}/vesk_remote_units.cpp)
  vesk_without_vptr_check(vesk_remote)
  target_link_libraries(vesk_remote PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vesk_remote_parts>" deps::fmt
    Threads::Threads)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vesk_remote.map
    CONTENT "{\n  global:\n    vesk_remote_module_table;\n  local:\n    *;\n};\n")
  target_link_options(vesk_remote PRIVATE -Wl,--version-script=${CMAKE_BINARY_DIR}/vesk_remote.map
    -Wl,--no-undefined)
  vesk_first_loaded(vesk_remote grpc crypto protobuf grpc++)
  if(VESK_HAVE_LLD)
    target_link_options(vesk_remote PRIVATE -Wl,-z,keep-text-section-prefix)
  endif()
endfunction()
