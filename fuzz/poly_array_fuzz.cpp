// PolyArray in each format: the pair (uiModes 9, 10, 6, 0), one zone and
// four zones (uiModes 11 and 12, by numOfPolygon), each written and read,
// with the counts, then a paint. Input: the uiMode byte (high bit: raw
// UTF-16), numOfPolygon (a signed byte), the noOfPoints text line, then
// PolyArray texts one per line.
#include "fuzz/fuzz_control.h"

using namespace tamsk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr int32_t kModes[] = {9, 12, 11, 10, 6, 0};
    fuzz::Input in{data, size};
    const uint8_t mode = in.Byte();
    const bool raw = mode & 0x80;
    fuzz::Control control;
    control.c->put_UIMode(kModes[(mode & 0x7F) % 6]);
    control.c->put_numOfPolygon(in.Int8());
    control.Put(&CVeltro::put_noOfPoints, in.Line(), raw);
    while (!in.Empty()) {
        control.Put(&CVeltro::put_PolyArray, in.Line(), raw);
        control.CheckState();
        control.Get(&CVeltro::get_PolyArray);
        control.Get(&CVeltro::get_noOfPoints);
    }
    // What a uiMode-11 write loaded is read in uiMode 12.
    if (control.c->player.uiMode == 11) {
        control.c->put_UIMode(12);
        control.Get(&CVeltro::get_PolyArray);
    }
    control.Paint();
    control.CheckState();
    return 0;
}
