# Unity batches: the units of a target compiled a few at a time, each batch one generated unit that
# includes its files. The units of a component, and the test units of an executable, instantiate the
# same coroutine, error and formatting templates (and the test framework's); a batch generates that
# code once instead of once per file, which is where most of a unit's compile time goes.
#
# A generated unit names its files by their path below BASE, an include directory of the target,
# and never by the checkout's absolute path: a compiler cache then serves it to a clone in another
# folder. Batches follow the sorted file list, so a new file shifts only the batches after it.
#
# Files of one batch share their anonymous namespaces and file-static names: helpers of the same name
# in two files of a batch clash, and a helper in a file's anonymous namespace hides a helper of the
# same name from a header for the files after it in the batch, without a word from the compiler. So
# each file gives its own helpers names of their own, and test headers never define a helper twice.
#
# A file named in ALONE compiles on its own: it sees a header whose names clash with those of another
# header that its neighbours see. GROUP names the batches of a second set of files of the same target
# (files below another BASE).
#
# The libraries and the test executables batch sixteen files (the largest batch of a library needs
# about 1.7 GB of compiler memory, that of a test executable about 2.1 GB). SIZE sets a target's
# batch size; VESK_UNITY_BATCH of 1 compiles every file on its own.
#
#   vesk_unity_sources(TARGET BASE source... [SIZE n] [GROUP name] [ALONE source...])
set(VESK_UNITY_BATCH 16 CACHE STRING
  "Units of a target compiled together as one; 1 compiles each on its own")
set(VESK_TEST_UNITY_BATCH 16 CACHE STRING "Units of a test executable compiled together as one")

# Writes the batch units of the sources, SIZE files each, into OUT_DIR and sets OUT_VAR to their paths.
# Each source's VESK_UNITY_BATCH property names the batch that compiles it: an option meant for one
# file has to go to its batch (vesk_unity_batch_options), as the file itself reaches no compiler.
function(vesk_write_unity_batches out_dir base size out_var)
  set(batches "")
  set(content "")
  set(members "")
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH name ${base} ${source})
    string(APPEND content "#include \"${name}\"\n")
    list(APPEND members ${source})
    list(LENGTH members in_batch)
    if(in_batch EQUAL size)
      list(LENGTH batches index)
      file(GENERATE OUTPUT ${out_dir}/batch_${index}.cpp CONTENT "${content}")
      set_source_files_properties(${members} PROPERTIES VESK_UNITY_BATCH ${out_dir}/batch_${index}.cpp)
      list(APPEND batches ${out_dir}/batch_${index}.cpp)
      set(content "")
      set(members "")
    endif()
  endforeach()
  if(members)
    list(LENGTH batches index)
    file(GENERATE OUTPUT ${out_dir}/batch_${index}.cpp CONTENT "${content}")
    set_source_files_properties(${members} PROPERTIES VESK_UNITY_BATCH ${out_dir}/batch_${index}.cpp)
    list(APPEND batches ${out_dir}/batch_${index}.cpp)
  endif()
  set(${out_var} ${batches} PARENT_SCOPE)
endfunction()

# Adds compile OPTIONS to the top-level sources named: to each file, and to the batch that compiles
# it when it is in one, where they reach the batch's other files too.
function(vesk_unity_batch_options)
  cmake_parse_arguments(arg "" "" "SOURCES;OPTIONS" ${ARGN})
  foreach(source IN LISTS arg_SOURCES)
    set_property(SOURCE ${source} DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY COMPILE_OPTIONS ${arg_OPTIONS})
    get_property(batch SOURCE ${source} DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY VESK_UNITY_BATCH)
    if(batch)
      get_property(options SOURCE ${batch} DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
      foreach(option IN LISTS arg_OPTIONS)
        if(NOT option IN_LIST options)
          set_property(SOURCE ${batch} DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY COMPILE_OPTIONS ${option})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

function(vesk_unity_sources target base)
  cmake_parse_arguments(arg "" "SIZE;GROUP" "ALONE" ${ARGN})
  set(sources ${arg_UNPARSED_ARGUMENTS})
  list(LENGTH sources count)
  if(VESK_UNITY_BATCH LESS 2 OR count LESS 2)
    target_sources(${target} PRIVATE ${sources})
    return()
  endif()
  set(alone "")
  foreach(source IN LISTS arg_ALONE)
    if(source IN_LIST sources)
      list(REMOVE_ITEM sources ${source})
      list(APPEND alone ${source})
    endif()
  endforeach()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  if(arg_GROUP)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_${arg_GROUP}_unity)
  endif()
  set(size ${VESK_UNITY_BATCH})
  if(arg_SIZE)
    set(size ${arg_SIZE})
  endif()
  vesk_write_unity_batches(${out_dir} ${base} ${size} batches ${sources})
  # The files stay in the target for editors and file lists; only the batches compile.
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  # To the compiler the files of a batch are headers, and it warns of every type in their anonymous
  # namespaces that a template of a header holds; each file is included once, so none is shared.
  set_source_files_properties(${batches} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS -Wno-subobject-linkage)
  target_sources(${target} PRIVATE ${alone} ${sources} ${batches})
endfunction()
