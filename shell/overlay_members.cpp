// The members of the overlays: motion blocks, regions, metadata switches,
// colours and the font. Each takes its leading text, hands it to the rule
// in render/ and maps the result back.
#include "platform/text/text.h"
#include "render/colours.h"
#include "render/metadata.h"
#include "render/motion_grid.h"
#include "render/region.h"
#include "shell/control.h"

namespace tamsk {

namespace {

// The first limit bytes of a host text (never splitting a character).
template <size_t Size>
void LeadingText(BSTR s, char (&buf)[Size]) {
    // Size is deduced from the caller's array. Callers declare their limit plus one, which leaves
    // a byte for the terminating zero.
    CopyToField(buf, Size, HostText(s));
}

}  // namespace

HRESULT CVeltro::put_MotionBlock(BSTR newVal) {
    char text[kMotionBlockTextLimit + 1];
    LeadingText(newVal, text);
    PutMotionBlock(*this, text);
    return S_OK;
}

HRESULT CVeltro::get_MotionBlock(BSTR* pVal) {
    char text[kMotionBlockTextSize];
    // When there is no text to give, pVal is not written here and the host still gets S_OK.
    if (GetMotionBlock(*this, text)) ReturnText(pVal, text);
    return S_OK;
}

HRESULT CVeltro::put_RegionOfInterest(BSTR newVal) {
    char text[kRegionTextLimit + 1];
    LeadingText(newVal, text);
    PutRegionOfInterest(*this, text);
    return S_OK;
}

HRESULT CVeltro::get_RegionOfInterest(BSTR* pVal) {
    char text[kRegionTextSize];
    if (GetRegionOfInterest(*this, text, sizeof text)) ReturnText(pVal, text);
    return S_OK;
}

HRESULT CVeltro::put_TotRegion(LONG newVal) {
    // The host's number is not stored as it comes: MaxRegionIndexFor turns it into the highest
    // index the player keeps.
    player.maxRegionIndex = MaxRegionIndexFor(newVal);
    return S_OK;
}

HRESULT CVeltro::put_MetadataInfo(LONG BoundingBoxstatus, LONG Centriodstatus, LONG newVal) {
    SetMetadataInfo(player, BoundingBoxstatus, Centriodstatus, newVal);
    return S_OK;
}

HRESULT CVeltro::put_SetOBJTEnable(LONG newVal) {
    // This switch belongs to rectEditor, unlike the metadata switches above, which go to player.
    SetObjtEnable(rectEditor, newVal);
    return S_OK;
}

namespace {

// Shared by the colour setters below that fill one triple. rgb points straight at the player's own
// field, so PutColorTriple works on the live colour and there is no copy to store back.
void PutTriple(int32_t rgb[3], BSTR newVal) {
    char text[kColorTextLimit + 1];
    LeadingText(newVal, text);
    PutColorTriple(rgb, text);
}

}  // namespace

HRESULT CVeltro::put_RectColors(BSTR newVal) {
    PutTriple(player.rectColor, newVal);
    return S_OK;
}

HRESULT CVeltro::put_FontColors(BSTR newVal) {
    PutTriple(player.fontColor, newVal);
    return S_OK;
}

HRESULT CVeltro::put_CentriodColors(BSTR newVal) {
    PutTriple(player.centroidColor, newVal);
    return S_OK;
}

HRESULT CVeltro::put_VelocityColors(BSTR newVal) {
    PutTriple(player.velocityColor, newVal);
    return S_OK;
}

HRESULT CVeltro::put_ZoneColors(BSTR newVal) {
    char text[kColorTextLimit + 1];
    LeadingText(newVal, text);
    // Zone colours get the whole player, not one triple, so they cannot go through PutTriple.
    PutZoneColors(player, text);
    return S_OK;
}

HRESULT CVeltro::put_AssignFont(BSTR FontType, LONG newVal) {
    // The font name is passed at full length, without the cut LeadingText makes. The pointer
    // belongs to the string HostText returned, so count on it for this call only.
    AssignOverlayFont(player, HostText(FontType).c_str(), newVal);
    return S_OK;
}

}  // namespace tamsk
