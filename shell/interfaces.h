// The control's automation interface IVeltro, its event interface and the
// identities of the type library TamskLib 1.0.
#pragma once

// tamsk-internal-begin
#include "shell/shell_only.h"
// tamsk-internal-end

#include "platform/com/com.h"

namespace tamsk {

// {0B0A8158-C06E-4064-B46A-8BCE2A27A18E}
inline constexpr IID IID_IVeltro = {0x0B0A8158, 0xC06E, 0x4064, {0xB4, 0x6A, 0x8B, 0xCE, 0x2A, 0x27, 0xA1, 0x8E}};
// {ADF49CC0-A79D-4B1A-BAF5-52C75BB882DA}
inline constexpr IID DIID__IVeltroEvents = {0xADF49CC0, 0xA79D, 0x4B1A, {0xBA, 0xF5, 0x52, 0xC7, 0x5B, 0xB8, 0x82, 0xDA}};
// {891F5642-7F98-4FEF-8C2D-5A942ACB5647}
inline constexpr CLSID CLSID_Veltro = {0x891F5642, 0x7F98, 0x4FEF, {0x8C, 0x2D, 0x5A, 0x94, 0x2A, 0xCB, 0x56, 0x47}};
// {EF102632-BF07-441B-A37F-74EEC58373C2}
inline constexpr GUID LIBID_TamskLib = {0xEF102632, 0xBF07, 0x441B, {0xA3, 0x7F, 0x74, 0xEE, 0xC5, 0x83, 0x73, 0xC2}};

// Event DISPIDs of _IVeltroEvents.
constexpr DISPID DISPID_RectSelected = 1;
// Event ids are numbered apart from the members of IVeltro, so 2 here has nothing to do with the 2
// beside get_Stop.
constexpr DISPID DISPID_RegionCompleted = 2;
// Sinks tell events apart by these numbers alone when Invoke is called, so a published value must
// keep its meaning.
constexpr DISPID DISPID_SendMsgToClient = 3;

// The 47 members, in the order of the interface's function table.
struct IVeltro : IDispatch {
    // The declaration order fixes the function table that compiled clients call through.
    // Inserting, removing or swapping a line shifts the later slots and breaks those clients.
    virtual HRESULT get_Play(BSTR Url, LONG* pVal) = 0;                // 1
    virtual HRESULT get_Stop(LONG TimeOut, LONG* pVal) = 0;            // 2
    // The number at the end of a line counts properties, not table slots: both Audio accessors
    // carry 3. Six properties have such a pair, which is how 41 numbers cover 47 members.
    virtual HRESULT get_Audio(LONG* pVal) = 0;                         // 3
    virtual HRESULT put_Audio(LONG newVal) = 0;                        // 3
    // A property read with arguments: the four inputs come first, and the result goes through the
    // last pointer, as the HRESULT carries only success or failure.
    virtual HRESULT get_ViewPort(LONG x, LONG y, LONG w, LONG h, LONG* pVal) = 0;  // 4
    // Here the setter precedes the getter, unlike Audio above. The order differs from pair to pair
    // and must be kept as it is.
    virtual HRESULT put_UIMode(LONG newVal) = 0;                       // 5
    virtual HRESULT get_UIMode(LONG* pVal) = 0;                        // 5
    virtual HRESULT put_MotionBlock(BSTR newVal) = 0;                  // 6
    // By COM convention a BSTR returned through an out pointer belongs to the caller, who frees it
    // with SysFreeString.
    virtual HRESULT get_MotionBlock(BSTR* pVal) = 0;                   // 6
    virtual HRESULT get_DisplayStatus(LONG* pVal) = 0;                 // 7
    virtual HRESULT put_RegionOfInterest(BSTR newVal) = 0;             // 8
    virtual HRESULT get_RegionOfInterest(BSTR* pVal) = 0;              // 8
    virtual HRESULT get_Version(BSTR* pVal) = 0;                       // 9
    virtual HRESULT put_TotRegion(LONG newVal) = 0;                    // 10
    // A property write with an argument: x comes first, and the assigned value is the last
    // parameter.
    virtual HRESULT put_SetVideoRes(LONG x, LONG newVal) = 0;          // 11
    virtual HRESULT put_TimeOut(LONG newVal) = 0;                      // 12
    virtual HRESULT put_AppMode(LONG newVal) = 0;                      // 13
    virtual HRESULT put_Pause(LONG newVal) = 0;                        // 14
    virtual HRESULT put_ZoneAlign(LONG newVal) = 0;                    // 15
    virtual HRESULT put_ZoneArrowAlign(LONG newVal) = 0;               // 16
    virtual HRESULT put_zoneNo(LONG newVal) = 0;                       // 17
    // A BSTR passed in stays the caller's by COM convention; an implementation that needs it after
    // the call must copy it.
    virtual HRESULT put_PolyArray(BSTR newVal) = 0;                    // 18
    virtual HRESULT get_PolyArray(BSTR* pVal) = 0;                     // 18
    virtual HRESULT put_noOfPoints(BSTR newVal) = 0;                   // 19
    virtual HRESULT get_noOfPoints(BSTR* pVal) = 0;                    // 19
    virtual HRESULT put_AddZone(BSTR newVal) = 0;                      // 20
    virtual HRESULT put_DeleteZone(LONG newVal) = 0;                   // 21
    virtual HRESULT put_isEnabled(LONG newVal) = 0;                    // 22
    virtual HRESULT put_updateZoneName(BSTR newVal) = 0;               // 23
    virtual HRESULT get_checkIsPolyCompleted(LONG* pVal) = 0;          // 24
    virtual HRESULT put_SetOBJTEnable(LONG newVal) = 0;                // 25
    virtual HRESULT put_Repeat(LONG newVal) = 0;                       // 26
    virtual HRESULT put_MetaDataOverlay(LONG newVal) = 0;              // 27
    virtual HRESULT put_TimeStampEnable(LONG newVal) = 0;              // 28
    virtual HRESULT put_ResetMouseFlag(LONG newVal) = 0;               // 29
    virtual HRESULT put_numOfPolygon(LONG newVal) = 0;                 // 30
    virtual HRESULT put_RectColors(BSTR newVal) = 0;                   // 31
    virtual HRESULT put_ZoneColors(BSTR newVal) = 0;                   // 32
    virtual HRESULT put_FontColors(BSTR newVal) = 0;                   // 33
    virtual HRESULT put_CentriodColors(BSTR newVal) = 0;               // 34
    virtual HRESULT put_VelocityColors(BSTR newVal) = 0;               // 35
    // Two arguments precede the assigned value, so all three LONGs are easy to swap without a
    // compiler error.
    virtual HRESULT put_MetadataInfo(LONG BoundingBoxstatus, LONG Centriodstatus, LONG newVal) = 0;  // 36
    virtual HRESULT put_AssignFont(BSTR FontType, LONG newVal) = 0;    // 37
    virtual HRESULT get_SaveJPG(BSTR Url, LONG* pVal) = 0;             // 38
    virtual HRESULT get_SaveAVI(BSTR Url, LONG* pVal) = 0;             // 39
    virtual HRESULT get_StopSaveAVI(LONG Type, LONG* pVal) = 0;        // 40
    virtual HRESULT get_UpDataDisplay(LONG Type, LONG* pVal) = 0;      // 41

protected:
    // Protected and not virtual: nobody can delete the control through this interface, so clients
    // must use Release. A virtual destructor would also add entries to the function table and
    // upset its layout.
    ~IVeltro() = default;
};

}  // namespace tamsk
