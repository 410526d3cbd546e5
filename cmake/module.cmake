# The platform layers as one shared library, libtamsk-platform.so.2: hosts,
# the host library and the component module share one message loop, one
# drawing layer and one string allocator through it, as programs and
# modules share the system's libraries elsewhere. It exports the layers'
# interfaces (cmake/exports/libtamsk-platform.so.2.txt) and nothing of the
# standard library's or of its own internals.
# The archive files of those of the given targets that are static libraries.
function(tamsk_archive_files out)
  set(files)
  foreach(part ${ARGN})
    get_target_property(kind ${part} TYPE)
    if(kind STREQUAL "STATIC_LIBRARY")
      list(APPEND files $<TARGET_FILE:${part}>)
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

set(tamsk_platform_parts tamsk_debug tamsk_sync tamsk_text tamsk_com tamsk_gdi tamsk_window tamsk_sound)
tamsk_archive_files(tamsk_platform_files ${tamsk_platform_parts})
file(WRITE ${PROJECT_BINARY_DIR}/module/anchor.cpp "// The entry points live in the shell's library.\n")
add_library(tamsk_platform SHARED ${PROJECT_BINARY_DIR}/module/anchor.cpp)
add_dependencies(tamsk_platform ${tamsk_platform_parts})
target_link_libraries(tamsk_platform PRIVATE
  -Wl,--whole-archive ${tamsk_platform_files} -Wl,--no-whole-archive
  PkgConfig::FONTS PkgConfig::X11 PkgConfig::ALSA Threads::Threads ${CMAKE_DL_LIBS})
include(${PROJECT_SOURCE_DIR}/cmake/exports.cmake)
tamsk_export_only(tamsk_platform libtamsk-platform.so.${PROJECT_VERSION_MAJOR} TAMSK_PLATFORM_${PROJECT_VERSION_MAJOR})
set_target_properties(tamsk_platform PROPERTIES OUTPUT_NAME tamsk-platform
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/module)

# The component module, libtamsk.so: the control's own libraries over the
# shared platform library, exporting exactly the four entry points.
add_library(tamsk_module SHARED ${PROJECT_BINARY_DIR}/module/anchor.cpp)
target_compile_options(tamsk_module PRIVATE -fvisibility=hidden)
# Loaded by its path and asked for its entry points by name: no version node.
tamsk_export_only(tamsk_module libtamsk.so "")
target_link_options(tamsk_module PRIVATE
  -Wl,-u,DllGetClassObject -Wl,-u,DllCanUnloadNow -Wl,-u,DllRegisterServer -Wl,-u,DllUnregisterServer)
# Links the control's own libraries into target over the shared platform
# library (never the platform's static libraries, which would give the
# program a second message loop and drawing layer beside the module's).
function(tamsk_link_control_over_platform target)
  add_dependencies(${target} tamsk_shell tamsk_pipeline tamsk_resources)
  target_link_libraries(${target} PRIVATE
    -Wl,--start-group $<TARGET_FILE:tamsk_shell> $<TARGET_FILE:tamsk_resources> $<TARGET_FILE:tamsk_pipeline>
    -Wl,--end-group
    tamsk_platform PkgConfig::FFMPEG tamsk_libyuv JPEG::JPEG PkgConfig::TURBOJPEG PNG::PNG EXPAT::EXPAT Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
tamsk_link_control_over_platform(tamsk_module)
set_target_properties(tamsk_module PROPERTIES OUTPUT_NAME tamsk
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/module)
