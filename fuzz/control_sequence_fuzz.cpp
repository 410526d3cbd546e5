// A random sequence of members and mouse messages on one control: every
// string member with any text, the zone and mouse properties with any
// value, presses, moves and releases through the window's message map,
// paints, a re-made frame buffer, Stop, and the zone editing steps the
// mouse handlers are to take. Input: a program of steps, each
// an opcode byte and its arguments; positions are one byte per axis in a
// 160 x 120 window, or two bytes for the far ones; a text's length is two
// bytes, little endian. The high bit of an opcode asks for the variant of
// its step (32-bit values, raw UTF-16 text, Stop before a new buffer).
#include "fuzz/fuzz_control.h"

using namespace tamsk;

namespace {

using TextPut = HRESULT (CVeltro::*)(BSTR);
using TextGet = HRESULT (CVeltro::*)(BSTR*);
using ValuePut = HRESULT (CVeltro::*)(LONG);

constexpr TextPut kTextPuts[] = {
    &CVeltro::put_PolyArray,     &CVeltro::put_noOfPoints,     &CVeltro::put_AddZone,        &CVeltro::put_updateZoneName,
    &CVeltro::put_MotionBlock,   &CVeltro::put_RegionOfInterest, &CVeltro::put_RectColors,   &CVeltro::put_ZoneColors,
    &CVeltro::put_FontColors,    &CVeltro::put_CentriodColors, &CVeltro::put_VelocityColors,
};
constexpr TextGet kTextGets[] = {&CVeltro::get_PolyArray, &CVeltro::get_noOfPoints, &CVeltro::get_MotionBlock,
                                 &CVeltro::get_RegionOfInterest};
constexpr ValuePut kValuePuts[] = {
    &CVeltro::put_UIMode,     &CVeltro::put_zoneNo,      &CVeltro::put_DeleteZone,     &CVeltro::put_isEnabled,
    &CVeltro::put_numOfPolygon, &CVeltro::put_ZoneAlign, &CVeltro::put_ZoneArrowAlign, &CVeltro::put_ResetMouseFlag,
    &CVeltro::put_TotRegion,  &CVeltro::put_SetOBJTEnable, &CVeltro::put_TimeStampEnable,
};
constexpr UINT kMouse[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, WM_LBUTTONDBLCLK};

template <typename T, size_t N>
constexpr size_t Count(const T (&)[N]) {
    return N;
}

// What the mouse handlers do to a zone set once they edit zones: a press
// starts a drag, a move drags, a release clicks or closes, within the set's
// bounds and on its current zone.
void EditZones(CVeltro* c, uint8_t what, int32_t x, int32_t y) {
    Lock lock(c->controlLock);
    ZoneEditor& set = what & 0x80 ? c->zoneEditorB : c->zoneEditorA;
    ZonePolygon* zone = set.CurrentZone();
    if (!zone || x < set.left || x > set.right || y < set.top || y > set.bottom) return;
    switch (what % 4) {
    case 0:
        zone->BeginDrag(x, y);
        break;
    case 1:
        zone->DragTo(x, y, set.Slots(), set.current);
        break;
    case 2:
        if (set.multiZone) zone->Click(x, y, set.Slots(), set.current);
        else set.PairLeftClick(x, y);
        break;
    default:
        if (set.multiZone) zone->CloseOrTruncate(x, y, set.Slots(), set.current);
        else set.PairRightClick(x, y, c->frameDC);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::Control control;
    CVeltro* c = control.c;
    for (int steps = 0; !in.Empty() && steps < 256; ++steps) {
        const uint8_t op = in.Byte();
        switch ((op & 0x7F) % 13) {
        case 0:  // a mouse message at a near position
        case 1:
        case 2: {
            const UINT msg = kMouse[in.Byte() % Count(kMouse)];
            const int32_t x = in.Byte();
            const int32_t y = in.Byte();
            control.Send(msg, msg == WM_MOUSEMOVE ? 0 : MK_LBUTTON, x, y);
            break;
        }
        case 3: {  // a mouse message anywhere in the 16-bit range
            const UINT msg = kMouse[in.Byte() % Count(kMouse)];
            const int32_t x = in.Int16();
            const int32_t y = in.Int16();
            control.Send(msg, 0, x, y);
            break;
        }
        case 4: {  // a uiMode: the editing ones more often
            static constexpr int32_t kModes[] = {9, 12, 9, 12, 6, 1, 2, 3, 4, 8, 10, 11, 0, 5, 7};
            c->put_UIMode(kModes[in.Byte() % Count(kModes)]);
            break;
        }
        case 5:
        case 6: {  // a value property with a small or a 32-bit value
            const ValuePut member = kValuePuts[in.Byte() % Count(kValuePuts)];
            const int32_t v = op & 0x80 ? in.Int32() : in.Int8();
            TAMSK_FUZZ_CHECK((c->*member)(v) == S_OK);
            break;
        }
        case 7:
        case 8: {  // a string member with a text of up to 65535 bytes
            const TextPut member = kTextPuts[in.Byte() % Count(kTextPuts)];
            const std::string text = in.Take(in.Int16());
            control.Put(member, text, op & 0x80);
            break;
        }
        case 9: {
            const uint8_t which = in.Byte();
            if (which % 6 < Count(kTextGets)) {
                control.Get(kTextGets[which % 6]);
            } else if (which % 6 == 4) {
                LONG complete = -1;
                TAMSK_FUZZ_CHECK(c->get_checkIsPolyCompleted(&complete) == S_OK);
                TAMSK_FUZZ_CHECK(complete == 0 || complete == 1);
            } else {
                BSTR face = fuzz::HostString(in.Take(in.Byte() % 48), false);
                TAMSK_FUZZ_CHECK(c->put_AssignFont(face, in.Int8()) == S_OK);
                SysFreeString(face);
            }
            break;
        }
        case 10:
            control.Paint();
            break;
        case 11:
            if (op & 0x80) {
                // Stop after a playback: the active zone sets are cleared
                // and the frame buffer goes.
                c->player.playing = 1;
                LONG r = 0;
                c->get_Stop(0, &r);
            }
            CreateFrameBuffer(c);  // 0 when the buffer already has the size
            break;
        case 12: {  // a zone editing step at a near position
            const uint8_t what = in.Byte();
            const int32_t x = in.Byte();
            const int32_t y = in.Byte();
            EditZones(c, what, x, y);
            break;
        }
        }
        control.CheckState();
    }
    control.Paint();
    control.CheckState();
    return 0;
}
