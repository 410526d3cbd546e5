# What each installed shared library exports is the list kept for it in
# cmake/exports/FILE.txt, one name a line as `nm -D --defined-only -C`
# prints it (without its version): the version script that lets exactly
# these out is made from that list, and the test exports.check compares the
# built library with it. A name the list does not give stays inside; one
# the library's users need and the list lacks fails their link.

# Makes the version script for the list of file (libNAME.so.N) under the
# version node node (none when node is ""), and links target with it.
function(tamsk_export_only target file node)
  set(list ${PROJECT_SOURCE_DIR}/cmake/exports/${file}.txt)
  set(script ${PROJECT_BINARY_DIR}/exports/${file}.ver)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} names)
  set(cxx_names "")
  set(c_names "")
  set(node_space "")
  if(node)
    set(node_space " ")
  endif()
  foreach(name ${names})
    if(name MATCHES "^#" OR name STREQUAL "")
      continue()
    endif()
    if(name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      string(APPEND c_names "    ${name};\n")
    else()
      string(APPEND cxx_names "      \"${name}\";\n")
    endif()
  endforeach()
  set(text "/* Made from cmake/exports/${file}.txt. */\n${node}${node_space}{\n  global:\n")
  if(cxx_names)
    string(APPEND text "    extern \"C++\" {\n${cxx_names}    };\n")
  endif()
  string(APPEND text "${c_names}  local:\n    *;\n};\n")
  file(WRITE ${script}.new "${text}")
  file(COPY_FILE ${script}.new ${script} ONLY_IF_DIFFERENT)
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
