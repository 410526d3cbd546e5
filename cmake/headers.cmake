# The installed headers, <tamsk/NAME.h>, made at configure time into
# ${TAMSK_PUBLIC_INCLUDE_DIR}/tamsk from the tree's headers (see
# public_headers.cmake): what a host includes, in the build tree and
# installed alike.
set(TAMSK_PUBLIC_HEADERS
  host/api/tamsk_host.h:host.h
  shell/interfaces.h:interfaces.h
  platform/com/com.h:com.h
  platform/window/window.h:window.h
  platform/gdi/gdi.h:gdi.h)
set(TAMSK_PUBLIC_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set(public_header_sources)
foreach(pair ${TAMSK_PUBLIC_HEADERS})
  string(REGEX REPLACE ":.*" "" from "${pair}")
  list(APPEND public_header_sources ${PROJECT_SOURCE_DIR}/${from})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${public_header_sources} ${PROJECT_SOURCE_DIR}/cmake/public_headers.cmake)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT_DIR=${TAMSK_PUBLIC_INCLUDE_DIR}
          "-DHEADERS=${TAMSK_PUBLIC_HEADERS}" -P ${PROJECT_SOURCE_DIR}/cmake/public_headers.cmake
  RESULT_VARIABLE public_headers_result)
if(NOT public_headers_result EQUAL 0)
  message(FATAL_ERROR "the installed headers could not be made")
endif()
