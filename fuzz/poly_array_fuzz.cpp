// PolyArray in each format: the pair (uiModes 9, 10, 6, 0), one zone and
// four zones (uiModes 11 and 12, by numOfPolygon), each written and read,
// with the counts, then a paint. Input: the uiMode byte (high bit: raw
// UTF-16), numOfPolygon (a signed byte), the noOfPoints text line, then
// PolyArray texts one per line.
#include "control/exchange_text.h"
#include "fuzz/fuzz_control.h"

using namespace tamsk;

namespace {

// A read gives the exchange area as it left it, whole: its text reads back
// into the same numbers (the one-zone text: zone 1, the stored count, a name).
void ReadBack(fuzz::Control& control) {
    CVeltro* c = control.c;
    BSTR s = nullptr;
    TAMSK_FUZZ_CHECK(c->get_PolyArray(&s) == S_OK);
    const std::string text = BstrToUtf8(s);
    SysFreeString(s);
    const bool multi = c->player.uiMode == 12;
    const bool one = multi && c->numOfPolygon == 1;
    const int n = one ? 33 : multi ? 128 : 64;
    int32_t fields[128] = {};
    TAMSK_FUZZ_CHECK(ReadExchangeInts(text.c_str(), fields, n) == n);
    for (int k = 0; k < n / 32; ++k)
        for (int i = 0; i < 16; ++i) {
            TAMSK_FUZZ_CHECK(fields[32 * k + i] == c->zoneExchange[k].xs[i]);
            TAMSK_FUZZ_CHECK(fields[32 * k + 16 + i] == c->zoneExchange[k].ys[i]);
        }
    if (one) {
        const ZonePolygon* first = c->zoneEditorB.Zone(0);
        TAMSK_FUZZ_CHECK(fields[32] == c->zonePointCounts[0]);  // the stored count, zone or not
        const std::string name = std::string("&") + (first ? first->name : "");
        TAMSK_FUZZ_CHECK(text.size() > name.size() && text.compare(text.size() - name.size(), name.size(), name) == 0);
    }
}

}  // namespace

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
        ReadBack(control);
        control.Get(&CVeltro::get_noOfPoints);
    }
    // What a uiMode-11 write loaded is read in uiMode 12.
    if (control.c->player.uiMode == 11) {
        control.c->put_UIMode(12);
        ReadBack(control);
    }
    control.Paint();
    control.CheckState();
    return 0;
}
