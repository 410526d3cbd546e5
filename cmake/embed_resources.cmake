# Writes OUT, a C++ file that places the module's resources in the ELF
# section ".tamsk_resources" as one block:
#   "TAMSKRS" NUL, u32 count, count x {char type[12], u32 id, u32 offset, u32 size}, data
# RESOURCES is a list of TYPE:ID:FILE entries.
set(decls "")
set(entries "")
set(inits "")
set(n 0)
foreach(item ${RESOURCES})
  string(REPLACE ":" ";" parts "${item}")
  list(GET parts 0 type)
  list(GET parts 1 id)
  list(GET parts 2 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND decls "    uint8_t d${n}[${size}];\n")
  string(APPEND entries "        {\"${type}\", ${id}, offsetof(Block, d${n}), ${size}},\n")
  string(APPEND inits "    {${bytes}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.part" "// Made by cmake/embed_resources.cmake from resources/: do not edit.
#include <cstddef>
#include <cstdint>

#include \"shell/resources.h\"

namespace tamsk {
namespace {
struct Block {
    ResourceBlockHeader header;
    ResourceEntry entries[${n}];
${decls}};
__attribute__((section(\".tamsk_resources\"), used)) const Block kBlock = {
    {{'T', 'A', 'M', 'S', 'K', 'R', 'S', 0}, ${n}},
    {
${entries}    },
${inits}};
}  // namespace

const uint8_t* OwnResourceBlock(size_t* size) {
    *size = sizeof kBlock;
    return reinterpret_cast<const uint8_t*>(&kBlock);
}

}  // namespace tamsk
")
file(RENAME "${OUT}.part" "${OUT}")
