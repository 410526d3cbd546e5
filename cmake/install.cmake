# cmake --install: the viewer and its manual page, the host library
# (libtamsk-host.so.2) over the platform library (libtamsk-platform.so.2),
# the headers a host includes (<tamsk/...>), tamsk.pc and the CMake package
# (find_package(tamsk) gives tamsk::tamsk); the component module, and
# tamsk-regsvr to register it; tamsk-web with its unit file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tamsk-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/host/tamsk-view/tamsk-view.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/samples/sample.mp4 DESTINATION ${CMAKE_INSTALL_DATADIR}/tamsk OPTIONAL)

set_target_properties(tamsk_platform PROPERTIES EXPORT_NAME platform)
install(TARGETS tamsk tamsk_platform EXPORT tamskTargets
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
install(TARGETS tamsk-regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The interface, the events, making a control, its window and the message
# loop, as <tamsk/NAME.h> (cmake/headers.cmake): nothing of the control
# record.
install(DIRECTORY ${TAMSK_PUBLIC_INCLUDE_DIR}/tamsk DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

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

# tamsk-web: the server, and its systemd unit (installed, never enabled
# here: the administrator enables it), and its manual page.
if(TARGET tamsk-web)
  install(TARGETS tamsk-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/host/tamsk-web/tamsk-web.service
    ${PROJECT_BINARY_DIR}/tamsk-web.service @ONLY)
  # Debian 12 keeps units in /lib/systemd/system: its packaging says so.
  set(TAMSK_SYSTEMD_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system CACHE PATH "Where systemd units are installed")
  install(FILES ${PROJECT_BINARY_DIR}/tamsk-web.service DESTINATION ${TAMSK_SYSTEMD_UNIT_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/host/tamsk-web/tamsk-web.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/host/tamsk-regsvr/tamsk-regsvr.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
