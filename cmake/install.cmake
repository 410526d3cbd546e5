# cmake --install: the viewer and its manual page, the host library
# (libtamsk-host.so), the headers a host includes, tamsk.pc and the CMake
# package (find_package(tamsk) gives tamsk::tamsk); the component module
# with its platform library, and tamsk-regsvr to register it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tamsk-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/host/tamsk-view/tamsk-view.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/samples/sample.mp4 DESTINATION ${CMAKE_INSTALL_DATADIR}/tamsk OPTIONAL)

install(TARGETS tamsk EXPORT tamskTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The component module goes into a directory of its own, ${libdir}/tamsk:
# it is loaded by the path the registry holds, never found by the linker,
# so it stays off the linker's path (where -ltamsk would take it for a
# library to link). libtamsk-platform.so is a library that hosts link, as
# tamsk-view does (its RUNPATH is $ORIGIN/../${libdir}), so it goes into
# ${libdir} itself. The module finds it there through a RUNPATH of
# $ORIGIN/.., relative to where the module lies: the installed files work
# under whatever prefix (or DESTDIR) they were put in, and moved as a whole.
# In a host that linked the platform library already, the loader matches
# the module's need by its soname and the module shares the host's copy.
set_target_properties(tamsk_module PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS tamsk_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tamsk)
install(TARGETS tamsk_platform LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tamsk-regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The interface, the events, making a control, its window and the message
# loop: nothing of the control record.
set(tamsk_host_headers
  host/api/tamsk_host.h
  shell/interfaces.h shell/shell_only.h
  platform/com/com.h
  platform/window/window.h
  platform/gdi/gdi.h)
foreach(h ${tamsk_host_headers})
  get_filename_component(dir ${h} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tamsk/${dir})
endforeach()

set(tamsk_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tamsk)
install(EXPORT tamskTargets NAMESPACE tamsk:: DESTINATION ${tamsk_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tamskConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tamskConfig.cmake INSTALL_DESTINATION ${tamsk_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tamskConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tamskConfig.cmake ${PROJECT_BINARY_DIR}/tamskConfigVersion.cmake
  DESTINATION ${tamsk_cmake_dir})

# The prefix is found from where the file lies, so that the prefix given
# to cmake --install holds.
file(RELATIVE_PATH TAMSK_PC_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tamsk.pc.in ${PROJECT_BINARY_DIR}/tamsk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tamsk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
