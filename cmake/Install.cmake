include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
install(TARGETS vesk EXPORT vesk-targets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The remote module lies beside the library, which opens it from there.
install(TARGETS vesk_remote LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/vesk DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set(VESK_SANITIZE_LIBS "")
if(VESK_SANITIZE)
  set(VESK_SANITIZE_LIBS "-fsanitize=${VESK_SANITIZE}")
endif()
# The pkg-config file finds the prefix relative to itself, so the tree can be installed anywhere.
file(RELATIVE_PATH VESK_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(${CMAKE_SOURCE_DIR}/cmake/vesk.pc.in ${CMAKE_BINARY_DIR}/vesk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vesk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The CMake package beside it: find_package(vesk) gives the imported target vesk::vesk.
if(VESK_SANITIZE)
  target_link_options(vesk INTERFACE -fsanitize=${VESK_SANITIZE})
endif()
set(VESK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vesk)
install(EXPORT vesk-targets NAMESPACE vesk:: DESTINATION ${VESK_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vesk-config.cmake.in
  ${CMAKE_BINARY_DIR}/vesk-config.cmake INSTALL_DESTINATION ${VESK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vesk-config-version.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vesk-config.cmake ${CMAKE_BINARY_DIR}/vesk-config-version.cmake
  DESTINATION ${VESK_CMAKE_DIR})
