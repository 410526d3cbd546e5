// The module's resources: the registry script, the toolbox picture, the
// version information and the project name, kept as one block in the ELF
// section ".tamsk_resources" of the module (made at build time from the
// files in resources/). The module reads its own block in memory; a host or
// a tool reads it from the module file without loading it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsk {

constexpr uint32_t kRegistryScriptId = 102;  // "REGISTRY": the registry script
constexpr uint32_t kToolboxBitmapId = 101;   // "BITMAP": 16 x 16, 32 bits a pixel, a .bmp file
constexpr uint32_t kProjectNameId = 100;     // "STRING": "tamsk"
constexpr uint32_t kVersionInfoId = 1;       // "VERSION": "Name=value" lines

struct ResourceBlockHeader {
    char magic[8];  // "TAMSKRS"
    uint32_t count;
};
struct ResourceEntry {
    char type[12];
    uint32_t id;
    uint32_t offset;  // from the start of the block
    uint32_t size;
};

// The block linked into this program or module, and one resource of it
// (shell/module.cpp).
const uint8_t* OwnResourceBlock(size_t* size);
bool FindOwnResource(const char* type, uint32_t id, std::string* data);

// The bytes of one resource of a block; false when the block does not
// hold it or is damaged.
bool FindResource(const uint8_t* block, size_t size, const char* type, uint32_t id, std::string* data);
// Reads the block from an ELF file (a module on disk) and finds the resource.
bool ReadModuleResource(const std::string& modulePath, const char* type, uint32_t id, std::string* data);

// One "Name=value" line of the version information, or "".
std::string VersionField(const std::string& versionInfo, const std::string& name);

}  // namespace tamsk
