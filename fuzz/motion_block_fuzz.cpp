// MotionBlock put and get in every uiMode, then a paint. Input: the uiMode
// byte (its high bit: the text as raw UTF-16), then texts one per line.
#include "fuzz/fuzz_control.h"

using namespace tamsk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t mode = in.Byte();
    fuzz::Control control;
    control.c->put_UIMode(mode % 13);
    control.PutAndGetLines(in, &CVeltro::put_MotionBlock, &CVeltro::get_MotionBlock, mode & 0x80);
    control.Paint();
    control.CheckState();
    return 0;
}
