// The members of the zone sets. Each takes its text or value, hands it to
// the rule in zones/zone_exchange and returns what the rule built.
#include "shell/control.h"
#include "zones/zone_exchange.h"

namespace tamsk {

// The HostText temporary lives until the end of the statement, so the text pointer is good only
// during the call. The other text puts here rely on the same.
HRESULT CVeltro::put_PolyArray(BSTR newVal) {
    PutPolyArray(*this, HostText(newVal).c_str());
    return S_OK;
}

// The text is built in a fixed buffer on the stack, with its size passed along, and ReturnText
// then hands it to the caller.
HRESULT CVeltro::get_PolyArray(BSTR* pVal) {
    char text[kPolyArrayTextSize];
    GetPolyArray(*this, text, sizeof text);
    ReturnText(pVal, text);
    return S_OK;
}

HRESULT CVeltro::put_noOfPoints(BSTR newVal) {
    PutPointCounts(*this, HostText(newVal).c_str());
    return S_OK;
}

HRESULT CVeltro::get_noOfPoints(BSTR* pVal) {
    char text[kPointCountsTextSize];
    GetPointCounts(*this, text, sizeof text);
    ReturnText(pVal, text);
    return S_OK;
}

// Stored as given, with no range check here and no call into the zone rules.
HRESULT CVeltro::put_numOfPolygon(LONG newVal) {
    numOfPolygon = newVal;
    return S_OK;
}

HRESULT CVeltro::put_zoneNo(LONG newVal) {
    PutZoneNo(*this, newVal);
    return S_OK;
}

HRESULT CVeltro::put_AddZone(BSTR newVal) {
    PutAddZone(*this, HostText(newVal).c_str());
    return S_OK;
}

// S_OK comes back whatever number was given.
HRESULT CVeltro::put_DeleteZone(LONG newVal) {
    PutDeleteZone(*this, newVal);
    return S_OK;
}

HRESULT CVeltro::put_isEnabled(LONG newVal) {
    PutZoneEnabled(*this, newVal);
    return S_OK;
}

HRESULT CVeltro::put_updateZoneName(BSTR newVal) {
    PutZoneRename(*this, HostText(newVal).c_str());
    return S_OK;
}

// A null pVal is passed over and still answers S_OK.
HRESULT CVeltro::get_checkIsPolyCompleted(LONG* pVal) {
    if (pVal) *pVal = CurrentZoneComplete(*this);
    return S_OK;
}

HRESULT CVeltro::put_ZoneAlign(LONG newVal) {
    PutZoneAlign(*this, newVal);
    return S_OK;
}

HRESULT CVeltro::put_ZoneArrowAlign(LONG newVal) {
    PutZoneArrowAlign(*this, newVal);
    return S_OK;
}

}  // namespace tamsk
