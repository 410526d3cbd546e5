// AddZone names, appended to a multi set that a PolyArray write started (or
// not), each selected and drawn. Input: a flag byte (bit 0: start the set
// first; high bit: raw UTF-16), then names one per line.
#include "fuzz/fuzz_control.h"

using namespace tamsk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t flags = in.Byte();
    fuzz::Control control;
    control.c->put_UIMode(12);
    if (flags & 1) control.Put(&CVeltro::put_PolyArray, "");
    while (!in.Empty()) {
        control.Put(&CVeltro::put_AddZone, in.Line(), flags & 0x80);
        TAMSK_FUZZ_CHECK(std::strlen(control.c->newZoneName) <= 35);
        control.c->put_zoneNo(control.c->zoneEditorB.count - 1);
        control.CheckState();
    }
    control.Get(&CVeltro::get_PolyArray);
    control.Paint();
    control.CheckState();
    return 0;
}
