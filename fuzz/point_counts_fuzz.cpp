// noOfPoints put and get, and the pair or multi set loaded and read with
// those counts. Input: the uiMode byte (high bit: raw UTF-16), then
// noOfPoints texts one per line.
#include "fuzz/fuzz_control.h"

using namespace tamsk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr int32_t kModes[] = {9, 12, 0};
    fuzz::Input in{data, size};
    const uint8_t mode = in.Byte();
    fuzz::Control control;
    control.c->put_UIMode(kModes[(mode & 0x7F) % 3]);
    control.PutAndGetLines(in, &CVeltro::put_noOfPoints, &CVeltro::get_noOfPoints, mode & 0x80);
    for (int32_t v : control.c->zonePointCounts) TAMSK_FUZZ_CHECK(v >= 0);
    control.Put(&CVeltro::put_PolyArray, "");
    control.Get(&CVeltro::get_PolyArray);
    control.Paint();
    control.CheckState();
    return 0;
}
