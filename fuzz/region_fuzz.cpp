// RegionOfInterest put and get in each uiMode (regions, the rectangle
// editor, the pair's reset), with TotRegion, then a paint. Input: the
// uiMode byte (high bit: raw UTF-16), the TotRegion byte, then texts one
// per line.
#include "fuzz/fuzz_control.h"

using namespace tamsk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t mode = in.Byte();
    fuzz::Control control;
    control.c->put_UIMode(mode % 13);
    control.c->put_TotRegion(in.Int8());
    control.PutAndGetLines(in, &CVeltro::put_RegionOfInterest, &CVeltro::get_RegionOfInterest, mode & 0x80);
    control.Paint();
    control.CheckState();
    return 0;
}
