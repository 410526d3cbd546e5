#include "platform/gdi/pixel_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tamsk {

namespace {

// Every block has this record kPixelAlignment bytes before its pixels, so
// that a block knows how it was made.
struct BlockHeader {
    void* base;         // what malloc or mmap returned
    size_t mapLength;   // 0 for a heap block; the whole mapping otherwise
    uint64_t magic;
};
constexpr uint64_t kMagic = 0x706978656c6d656dULL;
static_assert(sizeof(BlockHeader) <= kPixelAlignment);

std::atomic<bool> g_guard{false};

size_t PaddedSize(size_t bytes) { return ((bytes + kPixelAlignment - 1) & ~(kPixelAlignment - 1)) + kPixelTailPadding; }

BlockHeader* HeaderOf(uint8_t* pixels) { return reinterpret_cast<BlockHeader*>(pixels - kPixelAlignment); }

uint8_t* GuardedBlock(size_t padded) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t usable = ((padded + kPixelAlignment + page - 1) / page) * page;
    size_t length = usable + page;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    uint8_t* guard = static_cast<uint8_t*>(base) + usable;
    if (mprotect(guard, page, PROT_NONE) != 0) {
        munmap(base, length);
        return nullptr;
    }
    // padded is a multiple of the alignment, so the pixels stay aligned.
    uint8_t* pixels = guard - padded;
    *HeaderOf(pixels) = {base, length, kMagic};
    return pixels;
}

}  // namespace

uint8_t* AllocPixelMemory(size_t bytes) {
    if (bytes == 0 || bytes > (SIZE_MAX >> 2)) return nullptr;
    size_t padded = PaddedSize(bytes);
    if (g_guard.load(std::memory_order_relaxed)) return GuardedBlock(padded);
    // The pixels start on a page of their own, as the drawing layer's other
    // pixel buffers do: block copies between buffers aligned alike run at
    // memory speed. The page before them holds the block's record.
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* base = nullptr;
    if (posix_memalign(&base, page, page + padded) != 0) return nullptr;
    std::memset(static_cast<uint8_t*>(base) + page - kPixelAlignment, 0, kPixelAlignment + padded);
    uint8_t* pixels = static_cast<uint8_t*>(base) + page;
    *HeaderOf(pixels) = {base, 0, kMagic};
    return pixels;
}

void FreePixelMemory(uint8_t* pixels) {
    if (!pixels) return;
    BlockHeader h = *HeaderOf(pixels);
    if (h.magic != kMagic) std::abort();  // not a block of ours
    HeaderOf(pixels)->magic = 0;
    if (h.mapLength)
        munmap(h.base, h.mapLength);
    else
        std::free(h.base);
}

void SetPixelMemoryGuard(bool on) { g_guard.store(on, std::memory_order_relaxed); }

}  // namespace tamsk
