// updateZoneName texts on a multi set of four zones, then a read and a
// paint with the names. Input: a flag byte (high bit: raw UTF-16), then
// texts one per line.
#include "fuzz/fuzz_control.h"

using namespace tamsk;

namespace {

// Four small squares with their counts and names, as a host writes them.
std::string FourZones() {
    std::string s;
    for (int k = 0; k < 4; ++k) {
        const int32_t x = 5 + 38 * k;
        const int32_t xs[4] = {x, x + 30, x + 30, x}, ys[4] = {5, 5, 35, 35};
        for (int i = 0; i < 16; ++i) s += std::to_string(i < 4 ? xs[i] : -1) + "&";
        for (int i = 0; i < 16; ++i) s += std::to_string(i < 4 ? ys[i] : -1) + "&";
    }
    return s + "4&4&4&4&one&two&three&four";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t flags = in.Byte();
    fuzz::Control control;
    control.c->put_UIMode(12);
    control.c->put_numOfPolygon(4);
    control.Put(&CVeltro::put_PolyArray, FourZones());
    TAMSK_FUZZ_CHECK(control.c->zoneEditorB.count == 4);
    while (!in.Empty()) {
        control.Put(&CVeltro::put_updateZoneName, in.Line(), flags & 0x80);
        for (int i = 0; i < 4; ++i) TAMSK_FUZZ_CHECK(std::strlen(control.c->zoneEditorB.Zone(i)->name) <= 63);
        control.CheckState();
    }
    control.c->put_numOfPolygon(1);
    control.Get(&CVeltro::get_PolyArray);
    control.Paint();
    control.CheckState();
    return 0;
}
