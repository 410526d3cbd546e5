// The embedding interfaces a host uses to place a control in its window,
// draw it, save it and learn about it, plus the class factory and the
// stream and storage interfaces persistence runs over. Our own definitions,
// written from the published contracts: the methods keep their published
// order, names and result codes. Structures a host passes through but this
// control never reads are declared only.
#pragma once

#include "platform/com/com.h"
#include "platform/com/typeinfo.h"
#include "platform/gdi/gdi.h"
#include "platform/window/window.h"

namespace tamsk {

using ULONG_PTR = uintptr_t;
using OLE_COLOR = DWORD;
using CLIPFORMAT = WORD;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using HRGN = void*;
using HACCEL = void*;
using HMENU = void*;
using HPALETTE = void*;

// Extents passed through GetExtent and SetExtent are in HIMETRIC units, hundredths of a
// millimetre, so 2540 is one inch, or 96 pixels at 96 dpi. IOleInPlaceSite::Scroll takes the same
// type in pixels, so the type alone does not tell the unit.
struct SIZEL {
    LONG cx, cy;
};
struct RECTL {
    LONG left, top, right, bottom;
};
struct POINTL {
    LONG x, y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
// A union with a single member, which keeps the familiar x.QuadPart spelling. The signed form is
// for seek moves, which may be negative; ULARGE_INTEGER is for sizes and positions.
union LARGE_INTEGER {
    int64_t QuadPart;
};
union ULARGE_INTEGER {
    uint64_t QuadPart;
};
// Two halves of one 64-bit count. Join them by shifting, high << 32 | low, after widening the high
// half: high 1 and low 5 make 4294967301.
struct FILETIME {
    DWORD dwLowDateTime, dwHighDateTime;
};
struct CAUUID {
    ULONG cElems;
    GUID* pElems;  // allocated with CoTaskMemAlloc, freed by the caller
};

// Declared only: the control never looks inside these.
struct DVTARGETDEVICE;
struct LOGPALETTE;
struct STGMEDIUM;
struct FORMATETC;
struct OLEVERB;
// An incomplete type can be passed on as a pointer and nothing more. Calling AddRef or Release
// through it, or converting it to IUnknown*, does not compile until a definition is in scope.
struct IMoniker;
struct IBindCtx;
struct IDropTarget;
struct IEnumFORMATETC;
struct IEnumSTATDATA;
struct IEnumOLEVERB;
struct IEnumSTATSTG;
struct IOleContainer;
struct IPropertyNotifySink;
// Defined in full further down, as IDataObject is. The early declaration is needed because
// IOleInPlaceUIWindow names this type before its definition, while its own ResizeBorder takes an
// IOleInPlaceUIWindow.
struct IOleInPlaceActiveObject;
struct IDataObject;
using SNB = OLECHAR**;

// Task memory: what one side allocates and the other frees.
void* CoTaskMemAlloc(size_t size);
// Frees what crosses the interface boundary, such as STATSTG::pwcsName, CAUUID::pElems and the
// string from GetUserType. Memory from new or malloc must not be mixed with this pair.
void CoTaskMemFree(void* p);

struct OLEINPLACEFRAMEINFO {
    // The caller of GetWindowContext sets this to sizeof(OLEINPLACEFRAMEINFO) before the call, so
    // that the site knows how much it may fill.
    UINT cb;
    BOOL fMDIApp;
    HWND hwndFrame;
    HACCEL haccel;
    UINT cAccelEntries;
};

// ---- Constants
constexpr DWORD DVASPECT_THUMBNAIL = 2;
// Aspects are single bits, so IViewObject::SetAdvise can watch several in one mask (2 | 4 = 6). A
// Draw or GetExtent call names just one.
constexpr DWORD DVASPECT_ICON = 4;
constexpr DWORD DVASPECT_DOCPRINT = 8;

// These flags are ORed into the one DWORD that GetMiscStatus returns; all five together give
// 0x20191.
constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
// Asks the host to call SetClientSite before InitNew or Load, so that the control can already read
// the site's ambient properties while it loads.
constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

constexpr DWORD USERCLASSTYPE_FULL = 1;
constexpr DWORD USERCLASSTYPE_SHORT = 2;
constexpr DWORD USERCLASSTYPE_APPNAME = 3;

// Verbs from zero upward belong to the object; the negative ones are predefined and mean the same
// for all objects. A range check in DoVerb therefore has to treat the argument as signed.
constexpr LONG OLEIVERB_PRIMARY = 0;
constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_OPEN = -2;
constexpr LONG OLEIVERB_HIDE = -3;
constexpr LONG OLEIVERB_UIACTIVATE = -4;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
constexpr LONG OLEIVERB_DISCARDUNDOSTATE = -6;

constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

// Flags for GetViewStatus. A solid background is a stronger statement about an opaque view, so the
// second bit is reported together with the first: 1 | 2 = 3.
constexpr DWORD VIEWSTATUS_OPAQUE = 1;
constexpr DWORD VIEWSTATUS_SOLIDBKGND = 2;
constexpr DWORD HITRESULT_OUTSIDE = 0;
// The published enumeration also has 1 (transparent) and 2 (close), so a nonzero result is not yet
// a hit. Compare with this value.
constexpr DWORD HITRESULT_HIT = 3;
constexpr DWORD DVEXTENT_CONTENT = 0;

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

// The top bit marks failure, the next part the facility and the low 16 bits the code: 0x80040003
// is a failure, facility 4, code 3. Facility 4 codes have their meaning per interface, so read
// them together with the method that returned them.
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = MakeHr(0x80040003);
constexpr HRESULT OLE_E_NOCONNECTION = MakeHr(0x80040004);
constexpr HRESULT OLE_E_NOTRUNNING = MakeHr(0x80040005);
constexpr HRESULT OLE_E_BLANK = MakeHr(0x80040007);
constexpr HRESULT OLE_E_INVALIDRECT = MakeHr(0x8004000D);
constexpr HRESULT OLE_E_NOEXTENT = MakeHr(0x80040012);
constexpr HRESULT OLEOBJ_E_NOVERBS = MakeHr(0x80040180);
// The top bit is clear in this code, in the next one (0x00040182) and in OLE_S_USEREG, so
// SUCCEEDED accepts all three. A caller that cares must compare with the exact value.
constexpr HRESULT OLEOBJ_S_INVALIDVERB = MakeHr(0x00040181);
constexpr HRESULT OLEOBJ_S_CANNOT_DOVERB_NOW = MakeHr(0x00040181 + 1);
// Returned by methods such as GetUserType or GetMiscStatus to send the caller to the registry for
// the answer. It counts as success although the out parameter may hold nothing useful.
constexpr HRESULT OLE_S_USEREG = MakeHr(0x00040000);
constexpr HRESULT DV_E_DVASPECT = MakeHr(0x8004006B);
constexpr HRESULT DV_E_LINDEX = MakeHr(0x80040068);
constexpr HRESULT DATA_E_FORMATETC = MakeHr(0x80040064);
constexpr HRESULT VIEW_E_DRAW = MakeHr(0x80040140);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
constexpr HRESULT REGDB_E_KEYMISSING = MakeHr(0x80040152);
constexpr HRESULT REGDB_E_READREGDB = MakeHr(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHr(0x80040151);
// Facility 3 codes. The low half often repeats a system error number: 0x80030002 is error 2, file
// not found, and 0x80030057 is error 87, invalid parameter.
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHr(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = MakeHr(0x80030002);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHr(0x80030005);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHr(0x80030009);
constexpr HRESULT STG_E_READFAULT = MakeHr(0x8003001E);
constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHr(0x80030050);
constexpr HRESULT STG_E_INVALIDPARAMETER = MakeHr(0x80030057);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHr(0x80030070);
constexpr HRESULT STG_E_INVALIDNAME = MakeHr(0x800300FC);
constexpr HRESULT STG_E_INVALIDHEADER = MakeHr(0x800300FB);
// Carries the same error number 5 as STG_E_ACCESSDENIED but under facility 7 instead of 3, so a
// test for one does not catch the other.
constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
constexpr HRESULT E_HANDLE = MakeHr(0x80070006);

// Storage modes.
constexpr DWORD STGM_READ = 0x0;
// The access modes are numbers, not independent bits: READ is 0, so masking with it gives zero
// whatever the mode, and READWRITE is 2, not READ | WRITE, which is 1. Separate the access part
// from the other flags and compare it as a value.
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
// Combines with access and sharing: READWRITE | SHARE_EXCLUSIVE | CREATE is 0x1012.
// STGM_FAILIFTHERE is zero, so it means no more than the absence of this bit.
constexpr DWORD STGM_CREATE = 0x1000;
constexpr DWORD STGM_FAILIFTHERE = 0x0;
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
// The move is added to the stream's size, so it is normally zero or negative: -4 on a 10-byte
// stream lands at position 6.
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
// Lets Stat skip allocating the name, which leaves the caller nothing to free. With
// STATFLAG_DEFAULT the caller owns pwcsName.
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;

struct STATSTG {
    LPOLESTR pwcsName;  // CoTaskMemAlloc'ed; null with STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    // The order here is modified, created, accessed, while IStorage::SetElementTimes takes
    // created, accessed, modified. Copying times from one to the other has to go by name, not by
    // position.
    FILETIME mtime, ctime, atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// ---- Interface ids (the published values)
#define TAMSK_OLE_IID(name, d1, d2, d3, ...) inline constexpr IID name = {d1, d2, d3, {__VA_ARGS__}}
// The macro takes three integers and then the last eight bytes one by one through its variadic
// part. Many ids share the tail C0 ... 46 and differ in the first number alone, so a slip there
// silently names another interface.
TAMSK_OLE_IID(IID_IClassFactory, 0x00000001, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IPersist, 0x0000010C, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
// IPersistStreamInit below starts with the same methods in the same order as the published
// IPersistStream and adds InitNew at the end, so one pointer can serve both ids.
TAMSK_OLE_IID(IID_IPersistStream, 0x00000109, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IPersistStreamInit, 0x7FD52380, 0x4E07, 0x101B, 0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13);
TAMSK_OLE_IID(IID_IPersistStorage, 0x0000010A, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);
// Deriving IStream from ISequentialStream does not make QueryInterface answer both ids. An
// implementation has to list the base's id too, and the same holds for the other derived
// interfaces.
TAMSK_OLE_IID(IID_IStream, 0x0000000C, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IStorage, 0x0000000B, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IViewObject, 0x0000010D, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IViewObject2, 0x00000127, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IViewObjectEx, 0x3AF24292, 0x0C96, 0x11CE, 0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8);
TAMSK_OLE_IID(IID_IOleWindow, 0x00000114, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IOleInPlaceObject, 0x00000113, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IOleInPlaceObjectWindowless, 0x1C2056CC, 0x5EF4, 0x101B, 0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E,
              0x3B, 0x29);
TAMSK_OLE_IID(IID_IOleInPlaceActiveObject, 0x00000117, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
// Differs from IID_IOleControlSite, IID_IProvideClassInfo and IID_ISpecifyPropertyPages only in
// the last hex digit of the first number, so these four are easily swapped.
TAMSK_OLE_IID(IID_IOleControl, 0xB196B288, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
TAMSK_OLE_IID(IID_IOleObject, 0x00000112, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);
TAMSK_OLE_IID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
              0x07);
TAMSK_OLE_IID(IID_IQuickActivate, 0xCF51ED10, 0x62FE, 0x11CF, 0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36);
TAMSK_OLE_IID(IID_IDataObject, 0x0000010E, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IProvideClassInfo, 0xB196B283, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
TAMSK_OLE_IID(IID_IProvideClassInfo2, 0xA6BC3AC0, 0xDBAA, 0x11CE, 0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
TAMSK_OLE_IID(IID_IOleClientSite, 0x00000118, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IOleInPlaceSite, 0x00000119, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
TAMSK_OLE_IID(IID_IOleControlSite, 0xB196B289, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
TAMSK_OLE_IID(IID_IAdviseSink, 0x0000010F, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
#undef TAMSK_OLE_IID

// ---- Streams and storages
struct ISequentialStream : IUnknown {
    // Can succeed with fewer bytes than asked: 8 requested with 5 left gives a count of 5. A
    // loader must check the count and not just the result code.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

protected:
    // Protected, so deleting through an interface pointer does not compile and lifetime goes
    // through Release. It is not declared virtual because a virtual destructor would take slots in
    // the method table and shift the published order of what follows. The other interfaces here
    // repeat the pattern.
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    // The position in the table is the binary contract: with three IUnknown methods, then Read and
    // Write, Seek is the sixth entry. Adding, removing or reordering methods breaks callers built
    // separately. A move of 0 from STREAM_SEEK_CUR changes nothing and reports the current
    // position.
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                           ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    // The clone shares the bytes but has its own seek position, so reading through one does not
    // move the other.
    virtual HRESULT Clone(IStream** ppstm) = 0;

protected:
    ~IStream() = default;
};

struct IStorage : IUnknown {
    virtual HRESULT CreateStream(LPCOLESTR pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                 IStream** ppstm) = 0;
    // Here a reserved pointer comes before the mode, whereas CreateStream has the mode second and
    // both reserved values after it. Arguments cannot be carried over from one call to the other.
    virtual HRESULT OpenStream(LPCOLESTR pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                               IStream** ppstm) = 0;
    virtual HRESULT CreateStorage(LPCOLESTR pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                  IStorage** ppstg) = 0;
    virtual HRESULT OpenStorage(LPCOLESTR pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                DWORD reserved, IStorage** ppstg) = 0;
    virtual HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) = 0;
    virtual HRESULT MoveElementTo(LPCOLESTR pwcsName, IStorage* pstgDest, LPCOLESTR pwcsNewName,
                                  DWORD grfFlags) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) = 0;
    virtual HRESULT DestroyElement(LPCOLESTR pwcsName) = 0;
    virtual HRESULT RenameElement(LPCOLESTR pwcsOldName, LPCOLESTR pwcsNewName) = 0;
    virtual HRESULT SetElementTimes(LPCOLESTR pwcsName, const FILETIME* pctime, const FILETIME* patime,
                                    const FILETIME* pmtime) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    // Changes just the bits selected by the mask: new = (old & ~mask) | (bits & mask). With old
    // 1100, mask 0110 and bits 0010 in binary the result is 1010.
    virtual HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

protected:
    ~IStorage() = default;
};

// ---- Persistence
struct IPersist : IUnknown {
    // A class that implements both IPersistStreamInit and IPersistStorage contains two IPersist
    // bases. One override of GetClassID serves both, but a cast to IPersist* or IUnknown* is
    // ambiguous and must go through a chosen branch.
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistStreamInit : IPersist {
    // Answers through two success codes: S_OK means changed since the last save, S_FALSE
    // unchanged. SUCCEEDED is true for both.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* pStm) = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) = 0;
    // An alternative to Load, for an object that starts with default state. A host calls one of
    // the two, before it uses the object.
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};

struct IPersistStorage : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT InitNew(IStorage* pStg) = 0;
    virtual HRESULT Load(IStorage* pStg) = 0;
    // Starts a phase in which the object must not write to its storage; SaveCompleted ends it.
    // fSameAsLoad tells whether the target is the storage the object was loaded from, in which
    // case unchanged parts need not be written again.
    virtual HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) = 0;
    virtual HRESULT SaveCompleted(IStorage* pStgNew) = 0;
    // The object releases the storage pointers it holds, including streams opened from them, and
    // gets a storage back through SaveCompleted.
    virtual HRESULT HandsOffStorage() = 0;

protected:
    ~IPersistStorage() = default;
};

// ---- The site's side (what a host implements)
struct IAdviseSink : IUnknown {
    // The sink's methods return void, so a sender cannot learn that a notification failed.
    virtual void OnDataChange(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) = 0;
    virtual void OnViewChange(DWORD dwAspect, LONG lindex) = 0;
    virtual void OnRename(IMoniker* pmk) = 0;
    virtual void OnSave() = 0;
    virtual void OnClose() = 0;

protected:
    ~IAdviseSink() = default;
};

struct IOleClientSite : IUnknown {
    virtual HRESULT SaveObject() = 0;
    virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
    virtual HRESULT GetContainer(IOleContainer** ppContainer) = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(BOOL fShow) = 0;
    virtual HRESULT RequestNewObjectLayout() = 0;

protected:
    ~IOleClientSite() = default;
};

struct IOleWindow : IUnknown {
    virtual HRESULT GetWindow(HWND* phwnd) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL fEnterMode) = 0;

protected:
    ~IOleWindow() = default;
};

using BORDERWIDTHS = RECT;
struct OLEMENUGROUPWIDTHS {
    // Shared between both sides of a merged menu bar: the container fills entries 0, 2 and 4, the
    // object 1, 3 and 5. Each entry counts the menus in that group.
    LONG width[6];
};

struct IOleInPlaceUIWindow : IOleWindow {
    virtual HRESULT GetBorder(RECT* lprectBorder) = 0;
    // BORDERWIDTHS is a RECT by type, but its fields are the widths of four strips, not corners:
    // {0, 30, 0, 0} asks for 30 pixels along the top.
    virtual HRESULT RequestBorderSpace(const BORDERWIDTHS* pborderwidths) = 0;
    virtual HRESULT SetBorderSpace(const BORDERWIDTHS* pborderwidths) = 0;
    virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR pszObjName) = 0;

protected:
    ~IOleInPlaceUIWindow() = default;
};

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
    virtual HRESULT InsertMenus(HMENU hmenuShared, OLEMENUGROUPWIDTHS* lpMenuWidths) = 0;
    virtual HRESULT SetMenu(HMENU hmenuShared, void* holemenu, HWND hwndActiveObject) = 0;
    virtual HRESULT RemoveMenus(HMENU hmenuShared) = 0;
    virtual HRESULT SetStatusText(LPCOLESTR pszStatusText) = 0;
    virtual HRESULT EnableModeless(BOOL fEnable) = 0;
    virtual HRESULT TranslateAccelerator(MSG* lpmsg, WORD wID) = 0;

protected:
    ~IOleInPlaceFrame() = default;
};

// On this platform a site's window (GetWindow) is the X window id of the
// host's window that the control's window becomes a child of, or 0 for an
// offscreen (headless) window.
struct IOleInPlaceSite : IOleWindow {
    // The first step of activation: then come OnInPlaceActivate and, if the object takes over the
    // user interface, OnUIActivate. Deactivation runs in reverse. S_FALSE is a refusal although it
    // is a success code, so compare with S_OK.
    virtual HRESULT CanInPlaceActivate() = 0;
    virtual HRESULT OnInPlaceActivate() = 0;
    virtual HRESULT OnUIActivate() = 0;
    // The frame and document pointers come back with references that the caller releases. *ppDoc
    // may be null, when the document window is the frame itself.
    virtual HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, RECT* lprcPosRect,
                                     RECT* lprcClipRect, OLEINPLACEFRAMEINFO* lpFrameInfo) = 0;
    virtual HRESULT Scroll(SIZEL scrollExtant) = 0;
    virtual HRESULT OnUIDeactivate(BOOL fUndoable) = 0;
    virtual HRESULT OnInPlaceDeactivate() = 0;
    virtual HRESULT DiscardUndoState() = 0;
    virtual HRESULT DeactivateAndUndo() = 0;
    // The site usually answers by calling SetObjectRects on the object, possibly before this call
    // returns, so the object's state must be consistent beforehand.
    virtual HRESULT OnPosRectChange(const RECT* lprcPosRect) = 0;

protected:
    ~IOleInPlaceSite() = default;
};

struct POINTF {
    float x, y;
};

// What a control tells the site of a control: here, that it got or lost
// the keyboard focus.
struct IOleControlSite : IUnknown {
    virtual HRESULT OnControlInfoChanged() = 0;
    virtual HRESULT LockInPlaceActive(BOOL fLock) = 0;
    virtual HRESULT GetExtendedControl(IDispatch** ppDisp) = 0;
    // Converts in either direction: dwFlags decides which of the two points is input and which is
    // output, so neither may be treated as read-only.
    virtual HRESULT TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) = 0;
    virtual HRESULT TranslateAccelerator(MSG* pMsg, DWORD grfModifiers) = 0;
    virtual HRESULT OnFocus(BOOL fGotFocus) = 0;
    virtual HRESULT ShowPropertyFrame() = 0;

protected:
    ~IOleControlSite() = default;
};

// The ambient property a client site answers through its IDispatch: FALSE
// while its container is being designed, not run.
constexpr DISPID DISPID_AMBIENT_USERMODE = -709;

// ---- The control's side
struct IViewObject : IUnknown {
    // lprcWBounds matters when hdcDraw is a metafile and is null otherwise. pfnContinue may be
    // null; if given, it is called with dwContinue during long drawing, and FALSE from it asks to
    // stop.
    virtual HRESULT Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev,
                         HDC hdcDraw, const RECTL* lprcBounds, const RECTL* lprcWBounds,
                         BOOL (*pfnContinue)(ULONG_PTR), ULONG_PTR dwContinue) = 0;
    virtual HRESULT GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                                HDC hicTargetDev, LOGPALETTE** ppColorSet) = 0;
    // The value stored in *pdwFreeze identifies this freeze and has to be handed to Unfreeze to
    // end it.
    virtual HRESULT Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) = 0;
    virtual HRESULT Unfreeze(DWORD dwFreeze) = 0;
    // Holds one sink, unlike IOleObject::Advise, which gives out a connection number for each. A
    // new sink replaces the former one and null removes it.
    virtual HRESULT SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) = 0;
    virtual HRESULT GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) = 0;

protected:
    ~IViewObject() = default;
};

struct IViewObject2 : IViewObject {
    virtual HRESULT GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, SIZEL* lpsizel) = 0;

protected:
    ~IViewObject2() = default;
};

struct DVEXTENTINFO {
    // Set by the caller to sizeof(DVEXTENTINFO). sizelProposed is in HIMETRIC like the other
    // extents.
    ULONG cb;
    DWORD dwExtentMode;
    SIZEL sizelProposed;
};

struct IViewObjectEx : IViewObject2 {
    virtual HRESULT GetRect(DWORD dwAspect, RECTL* pRect) = 0;
    virtual HRESULT GetViewStatus(DWORD* pdwStatus) = 0;
    virtual HRESULT QueryHitPoint(DWORD dwAspect, const RECT* pRectBounds, POINT ptlLoc, LONG lCloseHint,
                                  DWORD* pHitResult) = 0;
    virtual HRESULT QueryHitRect(DWORD dwAspect, const RECT* pRectBounds, const RECT* pRectLoc, LONG lCloseHint,
                                 DWORD* pHitResult) = 0;
    virtual HRESULT GetNaturalExtent(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd, HDC hicTargetDev,
                                     DVEXTENTINFO* pExtentInfo, SIZEL* pSizel) = 0;

protected:
    ~IViewObjectEx() = default;
};

struct IOleInPlaceObject : IOleWindow {
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT UIDeactivate() = 0;
    // What shows is the intersection of the two rectangles: position {0, 0, 200, 100} with clip
    // {0, 0, 150, 100} leaves 150 by 100 visible. The control's size still comes from the position
    // rectangle, so clipping must not rescale it.
    virtual HRESULT SetObjectRects(const RECT* lprcPosRect, const RECT* lprcClipRect) = 0;
    virtual HRESULT ReactivateAndUndo() = 0;

protected:
    ~IOleInPlaceObject() = default;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
    // S_FALSE means the message was not handled and the site should apply its default; *plResult
    // counts only when it was handled.
    virtual HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) = 0;
    virtual HRESULT GetDropTarget(IDropTarget** ppDropTarget) = 0;

protected:
    ~IOleInPlaceObjectWindowless() = default;
};

struct IOleInPlaceActiveObject : IOleWindow {
    // S_OK means the key was consumed, S_FALSE that the caller should go on processing it. The
    // frame and the control site have methods of this name with other parameters and their own
    // roles.
    virtual HRESULT TranslateAccelerator(MSG* lpmsg) = 0;
    virtual HRESULT OnFrameWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT OnDocWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT ResizeBorder(const RECT* prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) = 0;
    virtual HRESULT EnableModeless(BOOL fEnable) = 0;

protected:
    ~IOleInPlaceActiveObject() = default;
};

struct CONTROLINFO {
    ULONG cb;
    HACCEL hAccel;
    WORD cAccel;
    DWORD dwFlags;
};

struct IOleControl : IUnknown {
    virtual HRESULT GetControlInfo(CONTROLINFO* pCI) = 0;
    virtual HRESULT OnMnemonic(MSG* pMsg) = 0;
    // Takes the id of the changed property, such as DISPID_AMBIENT_USERMODE (-709), or
    // DISPID_UNKNOWN when several may have changed, so a handler must treat that id as a reason to
    // read them all again.
    virtual HRESULT OnAmbientPropertyChange(DISPID dispID) = 0;
    // Calls nest: after two with TRUE, events resume at the second FALSE. A plain flag would
    // resume too early.
    virtual HRESULT FreezeEvents(BOOL bFreeze) = 0;

protected:
    ~IOleControl() = default;
};

struct IOleObject : IUnknown {
    // The object takes a reference on the new site and releases the former one; null detaches it.
    // As the site normally holds the object too, this call is what breaks the cycle at shutdown.
    virtual HRESULT SetClientSite(IOleClientSite* pClientSite) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** ppClientSite) = 0;
    virtual HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) = 0;
    virtual HRESULT Close(DWORD dwSaveOption) = 0;
    virtual HRESULT SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) = 0;
    virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
    virtual HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) = 0;
    virtual HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) = 0;
    virtual HRESULT DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                           const RECT* lprcPosRect) = 0;
    virtual HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT IsUpToDate() = 0;
    virtual HRESULT GetUserClassID(CLSID* pClsid) = 0;
    // The string is allocated with CoTaskMemAlloc and belongs to the caller. dwFormOfType is one
    // of the USERCLASSTYPE values, a choice and not a mask.
    virtual HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
    virtual HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
    virtual HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
    virtual HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
    virtual HRESULT Unadvise(DWORD dwConnection) = 0;
    virtual HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
    virtual HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
    virtual HRESULT SetColorScheme(LOGPALETTE* pLogpal) = 0;

protected:
    ~IOleObject() = default;
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pPages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

struct QACONTAINER {
    // Set by the host to the structure's size. The interface pointers after it are lent for the
    // duration of QuickActivate, so the control must add a reference to whatever it keeps.
    ULONG cbSize;
    IOleClientSite* pClientSite;
    IAdviseSink* pAdviseSink;
    IPropertyNotifySink* pPropertyNotifySink;
    IUnknown* pUnkEventSink;
    DWORD dwAmbientFlags;
    OLE_COLOR colorFore;
    OLE_COLOR colorBack;
    void* pFont;
    void* pUndoMgr;
    DWORD dwAppearance;
    LONG lcid;
    HPALETTE hpal;
    void* pBindHost;
    void* pOleControlSite;
    void* pServiceProvider;
};

struct QACONTROL {
    ULONG cbSize;
    DWORD dwMiscStatus;
    DWORD dwViewStatus;
    // Filled in by the control. The host keeps both cookies to end the event and property
    // connections later.
    DWORD dwEventCookie;
    DWORD dwPropNotifyCookie;
    DWORD dwPointerActivationPolicy;
};

struct IQuickActivate : IUnknown {
    // Replaces a series of separate setup calls (site, sinks, ambient values, status) with one
    // exchange: the host fills the first structure and the control the second.
    virtual HRESULT QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) = 0;
    virtual HRESULT SetContentExtent(SIZEL* pSizel) = 0;
    virtual HRESULT GetContentExtent(SIZEL* pSizel) = 0;

protected:
    ~IQuickActivate() = default;
};

struct IDataObject : IUnknown {
    virtual HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* pformatetc) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) = 0;
    virtual HRESULT SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) = 0;
    virtual HRESULT EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) = 0;
    virtual HRESULT DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
    virtual HRESULT DUnadvise(DWORD dwConnection) = 0;
    virtual HRESULT EnumDAdvise(IEnumSTATDATA** ppenumAdvise) = 0;

protected:
    ~IDataObject() = default;
};

struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;

protected:
    ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;

protected:
    ~IProvideClassInfo2() = default;
};

struct IClassFactory : IUnknown {
    // A non-null pUnkOuter asks for aggregation, and then riid must be IID_IUnknown, because the
    // outer object needs the inner one's own IUnknown. A class that cannot be aggregated has to
    // refuse it.
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    // Locks are counted, so each TRUE needs its FALSE. While a lock is held, DllCanUnloadNow must
    // not answer S_OK, even if no object is alive.
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

// The four entry points of a component module, as a host finds them.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

}  // namespace tamsk
