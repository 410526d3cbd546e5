/*
 * Describes the control's automation interface, its events and its class as constant tables, and
 * builds the module's one type library object from them. Compile-time checks hold each member row
 * to the signature behind it, so a mismatch stops the build. Callers reach the tables through
 * three accessors, or ask for a COM object: a type info request goes through the library getter,
 * which makes the library on first use. The kept library pointer is shared state under a lock
 * until the release call drops it.
 */
#include "shell/type_library.h"

#include <mutex>

namespace tamsk {

namespace {

// A member that can be read and written has two rows under one DISPID, told apart by these kinds:
// number 3, Audio, has a kGet row and a kPut row.
constexpr INVOKEKIND kGet = INVOKE_PROPERTYGET;
constexpr INVOKEKIND kPut = INVOKE_PROPERTYPUT;

// IVeltro, in the order of its function table. A put's value is unnamed.
constexpr MemberInfo kVeltroMembers[] = {
    {1, kGet, "Play", "property Play", {"Url"}, MemberOf<&IVeltro::get_Play>},
    {2, kGet, "Stop", "property Stop", {"TimeOut"}, MemberOf<&IVeltro::get_Stop>},
    {3, kGet, "Audio", "property Audio", {}, MemberOf<&IVeltro::get_Audio>},
    {3, kPut, "Audio", "property Audio", {}, MemberOf<&IVeltro::put_Audio>},
    {4, kGet, "ViewPort", "property ViewPort", {"x", "y", "w", "h"}, MemberOf<&IVeltro::get_ViewPort>},
    {5, kPut, "UIMode", "property UIMode", {}, MemberOf<&IVeltro::put_UIMode>},
    {5, kGet, "UIMode", "property UIMode", {}, MemberOf<&IVeltro::get_UIMode>},
    {6, kPut, "MotionBlock", "property MotionBlock", {}, MemberOf<&IVeltro::put_MotionBlock>},
    {6, kGet, "MotionBlock", "property MotionBlock", {}, MemberOf<&IVeltro::get_MotionBlock>},
    {7, kGet, "DisplayStatus", "property DisplayStatus", {}, MemberOf<&IVeltro::get_DisplayStatus>},
    {8, kPut, "RegionOfInterest", "property RegionOfInterest", {}, MemberOf<&IVeltro::put_RegionOfInterest>},
    {8, kGet, "RegionOfInterest", "property RegionOfInterest", {}, MemberOf<&IVeltro::get_RegionOfInterest>},
    {9, kGet, "Version", "property Version", {}, MemberOf<&IVeltro::get_Version>},
    {10, kPut, "TotRegion", "property TotRegion", {}, MemberOf<&IVeltro::put_TotRegion>},
    {11, kPut, "SetVideoRes", "property SetVideoRes", {"x"}, MemberOf<&IVeltro::put_SetVideoRes>},
    {12, kPut, "TimeOut", "property Timeout", {}, MemberOf<&IVeltro::put_TimeOut>},
    {13, kPut, "AppMode", "property AppMode", {}, MemberOf<&IVeltro::put_AppMode>},
    {14, kPut, "Pause", "property Pause", {}, MemberOf<&IVeltro::put_Pause>},
    {15, kPut, "ZoneAlign", "property ZoneAlign", {}, MemberOf<&IVeltro::put_ZoneAlign>},
    {16, kPut, "ZoneArrowAlign", "property ZoneArrowAlign", {}, MemberOf<&IVeltro::put_ZoneArrowAlign>},
    {17, kPut, "zoneNo", "property ZoneNo", {}, MemberOf<&IVeltro::put_zoneNo>},
    {18, kPut, "PolyArray", "property PolyArray", {}, MemberOf<&IVeltro::put_PolyArray>},
    {18, kGet, "PolyArray", "property PolyArray", {}, MemberOf<&IVeltro::get_PolyArray>},
    {19, kPut, "noOfPoints", "property noOfPoints", {}, MemberOf<&IVeltro::put_noOfPoints>},
    {19, kGet, "noOfPoints", "property noOfPoints", {}, MemberOf<&IVeltro::get_noOfPoints>},
    {20, kPut, "AddZone", "property AddZone", {}, MemberOf<&IVeltro::put_AddZone>},
    {21, kPut, "DeleteZone", "property DeleteZone", {}, MemberOf<&IVeltro::put_DeleteZone>},
    {22, kPut, "isEnabled", "property isEnabled", {}, MemberOf<&IVeltro::put_isEnabled>},
    {23, kPut, "updateZoneName", "property updateZoneName", {}, MemberOf<&IVeltro::put_updateZoneName>},
    {24, kGet, "checkIsPolyCompleted", "property checkIsPolyCompleted", {},
     MemberOf<&IVeltro::get_checkIsPolyCompleted>},
    {25, kPut, "SetOBJTEnable", "property SetOBJTEnable", {}, MemberOf<&IVeltro::put_SetOBJTEnable>},
    {26, kPut, "Repeat", "property Repeat", {}, MemberOf<&IVeltro::put_Repeat>},
    {27, kPut, "MetaDataOverlay", "property MetaDataOverlay", {}, MemberOf<&IVeltro::put_MetaDataOverlay>},
    {28, kPut, "TimeStampEnable", "property TimeStampEnable", {}, MemberOf<&IVeltro::put_TimeStampEnable>},
    {29, kPut, "ResetMouseFlag", "property ResetMouseFlag", {}, MemberOf<&IVeltro::put_ResetMouseFlag>},
    {30, kPut, "numOfPolygon", "property numOfPolygon", {}, MemberOf<&IVeltro::put_numOfPolygon>},
    {31, kPut, "RectColors", "property RectColors", {}, MemberOf<&IVeltro::put_RectColors>},
    {32, kPut, "ZoneColors", "property ZoneColors", {}, MemberOf<&IVeltro::put_ZoneColors>},
    {33, kPut, "FontColors", "property FontColors", {}, MemberOf<&IVeltro::put_FontColors>},
    {34, kPut, "CentriodColors", "property CentriodColors", {}, MemberOf<&IVeltro::put_CentriodColors>},
    {35, kPut, "VelocityColors", "property VelocityColors", {}, MemberOf<&IVeltro::put_VelocityColors>},
    {36, kPut, "MetadataInfo", "property MetadataInfo", {"BoundingBoxstatus", "Centriodstatus"},
     MemberOf<&IVeltro::put_MetadataInfo>},
    {37, kPut, "AssignFont", "property AssignFont", {"FontType"}, MemberOf<&IVeltro::put_AssignFont>},
    {38, kGet, "SaveJPG", "property SaveJPG", {"Url"}, MemberOf<&IVeltro::get_SaveJPG>},
    {39, kGet, "SaveAVI", "property SaveAVI", {"Url"}, MemberOf<&IVeltro::get_SaveAVI>},
    {40, kGet, "StopSaveAVI", "property StopSaveAVI", {"Type"}, MemberOf<&IVeltro::get_StopSaveAVI>},
    {41, kGet, "UpDataDisplay", "property UpDataDisplay", {"Type"}, MemberOf<&IVeltro::get_UpDataDisplay>},
};

// Events have no IVeltro method behind them, so Declared is given the parameter types alone where
// the rows above name a method.
constexpr MemberInfo kEventMembers[] = {
    {DISPID_RectSelected, INVOKE_FUNC, "RectSelected", "method RectSelected", {"x1", "y1", "x2", "y2"},
     Declared<LONG, LONG, LONG, LONG>},
    {DISPID_RegionCompleted, INVOKE_FUNC, "RegionCompleted", "method RegionCompleted", {"zoneNo", "pVal"},
     Declared<LONG, BSTR>},
    {DISPID_SendMsgToClient, INVOKE_FUNC, "SendMsgToClient", "method SendMsgToClient", {"pVal"}, Declared<BSTR>},
};

// Every row's names fit its signature: a get names all its parameters, a
// put all but its value; gets return a result, puts and events do not.
constexpr bool RowsFit(std::span<const MemberInfo> rows) {
    // Works at compile time, so a row that breaks the rule fails the static_assert below and never
    // reaches a host.
    for (const MemberInfo& m : rows) {
        // The names fill the array from the front, so the first null ends the count; the bound
        // stops a row that uses all kMaxMemberParams places.
        int named = 0;
        while (named < kMaxMemberParams && m.paramNames[named]) ++named;
        // MetadataInfo names two parameters and its value is the third: 3 - 1 = 2 fits. ViewPort
        // is a get with four names, so its signature must count exactly four.
        bool put = m.kind == INVOKE_PROPERTYPUT;
        if (named != m.sig.paramCount - (put ? 1 : 0)) return false;
        // Fails both ways: a get without a result, and a put or event that has one.
        if ((m.kind == INVOKE_PROPERTYGET) != (m.sig.retval != VT_EMPTY)) return false;
    }
    return true;
}
// 41 DISPIDs, six of them with both a get and a put, give 47 rows. A new member must change this
// number too.
static_assert(std::size(kVeltroMembers) == 47);
static_assert(RowsFit(kVeltroMembers) && RowsFit(kEventMembers));

// The numbers match the places in kTypes: 0 is IVeltro, the default interface, and 1 is
// _IVeltroEvents, the default one the class calls out through.
constexpr ImplTypeInfo kVeltroImplTypes[] = {
    {0, IMPLTYPEFLAG_FDEFAULT},
    {1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};

// The order is fixed: the accessors below, GetVeltroTypeInfo and kVeltroImplTypes all go by
// position, so a new type belongs at the end.
constexpr TypeTable kTypes[] = {
    {"IVeltro", IID_IVeltro, "Norvik Interface", TypeForm::DualInterface,
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, "pVal", kVeltroMembers, {}},
    {"_IVeltroEvents", DIID__IVeltroEvents, "_IVeltroEvents Interface", TypeForm::DispInterface,
     TYPEFLAG_FDISPATCHABLE, "pVal", kEventMembers, {}},
    {"Veltro", CLSID_Veltro, "Norvik Class", TypeForm::CoClass, TYPEFLAG_FCANCREATE, "pVal", {}, kVeltroImplTypes},
};

constexpr LibraryTable kTamskLib = {"TamskLib", LIBID_TamskLib, 1, 0, 0x409, "Norvik 1.0 Type Library", kTypes};

}  // namespace

// These three return references to constant data that lives as long as the module, so a caller has
// nothing to release.
const LibraryTable& TamskLibTable() { return kTamskLib; }
const TypeTable& VeltroInterfaceTable() { return kTypes[0]; }
const TypeTable& VeltroEventsTable() { return kTypes[1]; }

namespace {
// Guards g_lib while it is made, handed out and dropped.
std::mutex g_libLock;
ITypeLib* g_lib = nullptr;  // the module's own reference
}  // namespace

// On failure the caller gets null in out, and g_lib stays null, so the next call tries to build
// the library again.
HRESULT GetTamskTypeLib(ITypeLib** out) {
    if (!out) return E_POINTER;
    // Made once; the reference taken here lasts as long as the module.
    std::lock_guard<std::mutex> g(g_libLock);
    // The pointer is set back to null on failure, so that nothing left in it can pass for a
    // library later.
    if (!g_lib && FAILED(CreateTableTypeLib(kTamskLib, &g_lib))) g_lib = nullptr;
    *out = g_lib;
    // Whatever stopped the creation, the caller sees this one code.
    if (!g_lib) return E_OUTOFMEMORY;
    // This is the caller's reference, taken under the lock so that ReleaseTamskTypeLib cannot drop
    // the module's own in between.
    g_lib->AddRef();
    return S_OK;
}

// Does nothing if the library was never made. A GetTamskTypeLib call after this one would build a
// new library.
void ReleaseTamskTypeLib() {
    std::lock_guard<std::mutex> g(g_libLock);
    if (g_lib) g_lib->Release();
    g_lib = nullptr;
}

// Borrows the library for one lookup; out is null whenever the library could not be had.
HRESULT GetVeltroTypeInfo(ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ITypeLib* lib = nullptr;
    HRESULT hr = GetTamskTypeLib(&lib);
    if (FAILED(hr)) return hr;
    // Index 0 is IVeltro's place in kTypes.
    hr = lib->GetTypeInfo(0, out);
    // Gives back the reference from GetTamskTypeLib on success and failure alike.
    lib->Release();
    return hr;
}

}  // namespace tamsk
