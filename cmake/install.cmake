# Install rules: the public header, the shared library (libzq_quelda.so.1 ->
# libzq_quelda.so.1.0.0), the command-line programs, the demo model, a
# pkg-config file and a CMake package exporting zq_quelda::zq_quelda.
# Only the shared library is installed; the static archive and the internal
# headers stay in the build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZQ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zq_quelda)
set(ZQ_INSTALL_MODELDIR ${CMAKE_INSTALL_DATADIR}/zq_quelda)

set_target_properties(zq_quelda PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

# Installed programs find the library and the demo model relative to their
# own folder, so an installed tree still works after it is moved as a whole.
file(RELATIVE_PATH ZQ_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH ZQ_BIN_TO_MODEL ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/zq_quelda/demo.zq)
set(ZQ_INSTALL_RPATH "$ORIGIN/${ZQ_BIN_TO_LIB}")

install(TARGETS zq_quelda EXPORT zq_quelda_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zq_quelda.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/models/demo.zq DESTINATION ${ZQ_INSTALL_MODELDIR})

# CMake package: find_package(zq_quelda) gives the imported target
# zq_quelda::zq_quelda; any 1.x satisfies a request for 1.0.
install(EXPORT zq_quelda_targets NAMESPACE zq_quelda:: FILE zq_quelda-targets.cmake
  DESTINATION ${ZQ_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zq_quelda-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/zq_quelda-config.cmake
  INSTALL_DESTINATION ${ZQ_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zq_quelda-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zq_quelda-config.cmake
  ${PROJECT_BINARY_DIR}/package/zq_quelda-config-version.cmake
  DESTINATION ${ZQ_INSTALL_CMAKEDIR})

# pkg-config file, written at install time so that its paths follow the
# prefix given to `cmake --install --prefix`.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ZQ_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ZQ_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(ZQ_PC_FILE ${PROJECT_BINARY_DIR}/package/zq_quelda.pc)
install(CODE "
  set(ZQ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(ZQ_PC_LIBDIR [[${ZQ_PC_LIBDIR}]])
  set(ZQ_PC_INCLUDEDIR [[${ZQ_PC_INCLUDEDIR}]])
  set(ZQ_PC_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/zq_quelda.pc.in]] [[${ZQ_PC_FILE}]] @ONLY)
")
install(FILES ${ZQ_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
