/*
 * Finds named resources in a block made of a header, a table of entries and the data they point
 * to. FindResource does the search for a block already in memory; ReadModuleResource first locates
 * the block's section in an ELF file and then hands it over. Counts, offsets and sizes are checked
 * before use, and a failed check gives false.
 */
#include "shell/resources.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace tamsk {

bool FindResource(const uint8_t* block, size_t size, const char* type, uint32_t id, std::string* data) {
    ResourceBlockHeader header;
    if (!block || size < sizeof header) return false;
    std::memcpy(&header, block, sizeof header);
    if (std::memcmp(header.magic, "TAMSKRS", 8) != 0) return false;
    // Dividing avoids the overflow that count times entry size could cause. With a 12-byte header
    // and 24-byte entries, a 60-byte block has room for 2, so a count of 3 is refused.
    if (header.count > (size - sizeof header) / sizeof(ResourceEntry)) return false;
    for (uint32_t i = 0; i < header.count; ++i) {
        ResourceEntry e;
        // Copied out because the block need not be aligned for ResourceEntry.
        std::memcpy(&e, block + sizeof header + i * sizeof e, sizeof e);
        if (e.id != id || std::strncmp(e.type, type, sizeof e.type) != 0) continue;
        // Written as a subtraction because offset plus size could wrap around in 32 bits.
        if (e.offset > size || e.size > size - e.offset) return false;
        data->assign(reinterpret_cast<const char*>(block) + e.offset, e.size);
        return true;
    }
    return false;
}

namespace {

bool ReadAt(std::ifstream& in, uint64_t offset, void* out, size_t n) {
    // An earlier short read leaves the stream failed, and seeking would then do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount()) == n;
}

}  // namespace

bool ReadModuleResource(const std::string& modulePath, const char* type, uint32_t id, std::string* data) {
    std::ifstream in(modulePath, std::ios::binary);
    Elf64_Ehdr eh;
    if (!in || !ReadAt(in, 0, &eh, sizeof eh)) return false;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) return false;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(in, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return false;
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    // Caps the allocation, since the size comes from the file.
    if (names.sh_size > (1u << 20)) return false;
    std::string table(names.sh_size, '\0');
    if (!ReadAt(in, names.sh_offset, table.data(), table.size())) return false;
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_name >= table.size() || std::strcmp(table.c_str() + s.sh_name, ".tamsk_resources") != 0) continue;
        if (s.sh_size > (64u << 20)) return false;
        std::vector<uint8_t> block(s.sh_size);
        if (!ReadAt(in, s.sh_offset, block.data(), block.size())) return false;
        return FindResource(block.data(), block.size(), type, id, data);
    }
    return false;
}

std::string VersionField(const std::string& versionInfo, const std::string& name) {
    size_t p = 0;
    while (p < versionInfo.size()) {
        size_t end = versionInfo.find('\n', p);
        if (end == std::string::npos) end = versionInfo.size();
        std::string line = versionInfo.substr(p, end - p);
        // Including the '=' keeps "File" from matching a line such as "FileVersion=1".
        if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
        p = end + 1;
    }
    return "";
}

}  // namespace tamsk
