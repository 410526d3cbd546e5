// AssignFont with any face and size, then a paint that draws the clock in
// that font. Input: the size (4 bytes, little endian), a flag byte (high
// bit: raw UTF-16), then the face.
#include "fuzz/fuzz_control.h"

using namespace tamsk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const int32_t fontSize = in.Int32();
    const uint8_t flags = in.Byte();
    fuzz::Control control(96, 48);
    control.c->put_TimeStampEnable(1);
    BSTR face = fuzz::HostString(in.Rest(), flags & 0x80);
    TAMSK_FUZZ_CHECK(control.c->put_AssignFont(face, fontSize) == S_OK);
    SysFreeString(face);
    control.Paint();
    control.CheckState();
    return 0;
}
