# One static PIC library per component folder, linked whole into libvesk.so.
set(VESK_COMPONENTS "" CACHE INTERNAL "")

function(vesk_component name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp ${CMAKE_SOURCE_DIR}/src/${name}/*.c)
  if(name STREQUAL "proto")
    vesk_generate_protos(proto_sources)
    list(APPEND sources ${proto_sources})
  endif()
  if(sources)
    add_library(vesk_${name} STATIC)
    # The component's C++ units compile in batches; its C units and generated message code (.pb.cc)
    # one by one: each message file defines the same file-static tables. The generated service stubs
    # (.grpc.pb.cc) give each of their file-static names the service's own name, and each pays for the
    # whole gRPC headers, so they compile in batches of their own.
    set(batched ${sources})
    list(FILTER batched INCLUDE REGEX "\\.cpp$")
    set(stubs ${sources})
    list(FILTER stubs INCLUDE REGEX "\\.grpc\\.pb\\.cc$")
    set(single ${sources})
    list(FILTER single EXCLUDE REGEX "\\.cpp$|\\.grpc\\.pb\\.cc$")
    target_sources(vesk_${name} PRIVATE ${single})
    vesk_unity_sources(vesk_${name} ${CMAKE_SOURCE_DIR}/src ${batched} ALONE ${VESK_LIBRARY_ALONE})
    if(stubs)
      vesk_unity_sources(vesk_${name} ${CMAKE_BINARY_DIR}/generated ${stubs} GROUP stubs)
    endif()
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
  set(VESK_COMPONENTS ${VESK_COMPONENTS} ${name} CACHE INTERNAL "")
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

# libvesk.so: the api component and what it uses; only vesk_* symbols exported.
function(vesk_shared_library)
  # Written only when missing, so that a configure run does not relink the library.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vesk_empty.c CONTENT "")
  add_library(vesk SHARED ${CMAKE_BINARY_DIR}/vesk_empty.c)
  # The exports live in the api component; it pulls in what it uses from the others.
  target_link_libraries(vesk PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vesk_api>")
  target_link_options(vesk PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/vesk.map -Wl,--no-undefined)
  # lld otherwise lays every unit's static initialiser beside that unit's code, spread over the whole
  # text: loading the library then faulted in a page for each of them (about 60 of its 130 faults).
  # Kept apart, the initialisers share a few pages, as GNU ld places them, and code the compiler marks
  # as seldom run (.text.unlikely) leaves the pages of the code around it.
  if(VESK_HAVE_LLD)
    target_link_options(vesk PRIVATE -Wl,-z,keep-text-section-prefix)
  endif()
  # Loading the library binds about 16,000 symbols, and the loader looks for each one through the
  # loaded objects in the order of their dependency lists. Most of them belong to gRPC, OpenSSL's
  # libcrypto and protobuf, whose own code refers to its own exported names through that search too;
  # named first, they are found after a few objects instead of behind some forty (the load of the
  # library takes about a sixth less).
  set(first_loaded "")
  foreach(library grpc crypto protobuf grpc++)
    find_library(VESK_FIRST_LOADED_${library} NAMES ${library} REQUIRED NO_CACHE)
    list(APPEND first_loaded ${VESK_FIRST_LOADED_${library}})
  endforeach()
  list(JOIN first_loaded "," first_loaded)
  target_link_options(vesk PRIVATE "LINKER:--push-state,--no-as-needed,${first_loaded},--pop-state")
  set_target_properties(vesk PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION 0
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/vesk.map)
  target_include_directories(vesk PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
endfunction()
