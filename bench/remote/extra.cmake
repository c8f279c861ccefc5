# The remote benchmark generates the tree benchmark's trees, runs its steps the same way (one
# process each), and starts the loopback server.
target_sources(vesk_bench_remote PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tree/trees.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tree/child_process.cpp)
add_dependencies(vesk_bench_remote vesk_loopback_server vesk_tree_host)
target_compile_definitions(vesk_bench_remote PRIVATE
  VESK_LOOPBACK_SERVER="$<TARGET_FILE:vesk_loopback_server>" VESK_TREE_HOST="$<TARGET_FILE:vesk_tree_host>")
target_link_libraries(vesk_bench_remote PRIVATE deps::xxhash)
