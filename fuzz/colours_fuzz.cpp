// The five colour puts, then a paint that uses them. Input: the member
// byte (low bits: which colour the first line goes to, the next line to the
// next member; high bit: raw UTF-16), the uiMode byte, then texts one per
// line.
#include "fuzz/fuzz_control.h"

using namespace tamsk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Put = HRESULT (CVeltro::*)(BSTR);
    static constexpr Put kPuts[] = {&CVeltro::put_RectColors, &CVeltro::put_ZoneColors, &CVeltro::put_FontColors,
                                    &CVeltro::put_CentriodColors, &CVeltro::put_VelocityColors};
    fuzz::Input in{data, size};
    const uint8_t first = in.Byte();
    fuzz::Control control;
    control.c->put_UIMode(in.Byte() % 13);
    control.c->put_TimeStampEnable(1);
    for (unsigned i = first & 0x7F; !in.Empty(); ++i) control.Put(kPuts[i % 5], in.Line(), first & 0x80);
    control.Paint();
    control.CheckState();
    return 0;
}
