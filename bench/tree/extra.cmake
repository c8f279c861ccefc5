# The library's side of each step runs in vesk_tree_host, a program that loads libvesk.so at run
# time (linked with nothing of the library) so that the load is measured like a host's.
file(GLOB tree_host_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/host/*.cpp)
add_executable(vesk_tree_host ${tree_host_sources})
target_include_directories(vesk_tree_host PRIVATE $<TARGET_PROPERTY:vesk,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(vesk_tree_host PRIVATE VESK_LIBRARY_PATH="$<TARGET_FILE:vesk>")
target_link_libraries(vesk_tree_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(vesk_tree_host vesk)
add_dependencies(vesk_bench_tree vesk_tree_host)
