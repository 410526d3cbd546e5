// The control's framework parts: the embedding interfaces a host relies on
// (view drawing, windowed in-place activation, the control and object
// interfaces, persistence of the extent, quick activation, class info), the
// aggregation plumbing and the state they keep. CVeltro derives from this
// and answers QueryInterface for all of them; the methods are in
// shell/framework.cpp and shell/persistence.cpp.
#pragma once

#include "shell/shell_only.h"

#include "platform/com/ole.h"

namespace tamsk {

class CVeltro;

// 5080 HIMETRIC units: two inches, the extent a new control reports.
constexpr LONG kDefaultExtentHimetric = 5080;
// The view is opaque and paints its whole background.
constexpr DWORD kViewStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;

class ControlFramework : public IViewObjectEx,
                         public IOleInPlaceObjectWindowless,
                         public IOleInPlaceActiveObject,
                         public IOleControl,
                         public IOleObject,
                         public IPersistStreamInit,
                         public ISupportErrorInfo,
                         public ISpecifyPropertyPages,
                         public IQuickActivate,
                         public IPersistStorage,
                         public IDataObject,
                         public IProvideClassInfo2 {
public:
    ControlFramework();
    ~ControlFramework();
    ControlFramework(const ControlFramework&) = delete;
    ControlFramework& operator=(const ControlFramework&) = delete;

    // ---- IViewObject, IViewObject2, IViewObjectEx
    HRESULT Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev, HDC hdcDraw,
                 const RECTL* lprcBounds, const RECTL* lprcWBounds, BOOL (*pfnContinue)(ULONG_PTR),
                 ULONG_PTR dwContinue) override;
    HRESULT GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) override;
    HRESULT Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) override;
    HRESULT Unfreeze(DWORD) override;
    HRESULT SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
    HRESULT GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override;
    HRESULT GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, SIZEL* lpsizel) override;
    HRESULT GetRect(DWORD dwAspect, RECTL* pRect) override;
    HRESULT GetViewStatus(DWORD* pdwStatus) override;
    HRESULT QueryHitPoint(DWORD dwAspect, const RECT* pRectBounds, POINT ptlLoc, LONG lCloseHint,
                          DWORD* pHitResult) override;
    HRESULT QueryHitRect(DWORD dwAspect, const RECT* pRectBounds, const RECT* pRectLoc, LONG lCloseHint,
                         DWORD* pHitResult) override;
    HRESULT GetNaturalExtent(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd, HDC hicTargetDev,
                             DVEXTENTINFO* pExtentInfo, SIZEL* pSizel) override;

    // ---- IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT ContextSensitiveHelp(BOOL) override;
    HRESULT InPlaceDeactivate() override;
    HRESULT UIDeactivate() override;
    HRESULT SetObjectRects(const RECT* lprcPosRect, const RECT* lprcClipRect) override;
    HRESULT ReactivateAndUndo() override;
    HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) override;
    HRESULT GetDropTarget(IDropTarget** ppDropTarget) override;

    // ---- IOleInPlaceActiveObject
    HRESULT TranslateAccelerator(MSG* lpmsg) override;
    HRESULT OnFrameWindowActivate(BOOL) override;
    HRESULT OnDocWindowActivate(BOOL) override;
    HRESULT ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) override;
    HRESULT EnableModeless(BOOL) override;

    // ---- IOleControl
    HRESULT GetControlInfo(CONTROLINFO* pCI) override;
    HRESULT OnMnemonic(MSG* pMsg) override;
    HRESULT OnAmbientPropertyChange(DISPID dispID) override;
    HRESULT FreezeEvents(BOOL bFreeze) override;

    // ---- IOleObject
    HRESULT SetClientSite(IOleClientSite* pClientSite) override;
    HRESULT GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override;
    HRESULT Close(DWORD dwSaveOption) override;
    HRESULT SetMoniker(DWORD, IMoniker*) override;
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
    HRESULT InitFromData(IDataObject*, BOOL, DWORD) override;
    HRESULT GetClipboardData(DWORD, IDataObject** ppDataObject) override;
    HRESULT DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                   const RECT* lprcPosRect) override;
    HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    HRESULT Update() override;
    HRESULT IsUpToDate() override;
    HRESULT GetUserClassID(CLSID* pClsid) override;
    HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
    HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    HRESULT Unadvise(DWORD dwConnection) override;
    HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    HRESULT SetColorScheme(LOGPALETTE*) override;

    // ---- IPersist, IPersistStreamInit, IPersistStorage (persistence.cpp)
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) override;
    HRESULT InitNew() override;
    HRESULT InitNew(IStorage* pStg) override;
    HRESULT Load(IStorage* pStg) override;
    HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
    HRESULT SaveCompleted(IStorage* pStgNew) override;
    HRESULT HandsOffStorage() override;

    // ---- ISupportErrorInfo, ISpecifyPropertyPages, IQuickActivate
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    HRESULT GetPages(CAUUID* pPages) override;
    HRESULT QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) override;
    HRESULT SetContentExtent(SIZEL* pSizel) override;
    HRESULT GetContentExtent(SIZEL* pSizel) override;

    // ---- IDataObject
    HRESULT GetData(FORMATETC*, STGMEDIUM*) override;
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override;
    HRESULT QueryGetData(FORMATETC*) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override;
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override;
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC** ppenumFormatEtc) override;
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD* pdwConnection) override;
    HRESULT DUnadvise(DWORD) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** ppenumAdvise) override;

    // ---- IProvideClassInfo, IProvideClassInfo2
    HRESULT GetClassInfo(ITypeInfo** ppTI) override;
    HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

    // ---- The window's focus and activation messages (WM_SETFOCUS,
    // WM_KILLFOCUS, WM_MOUSEACTIVATE) while in place: the control becomes
    // UI-active and tells its site of the focus. The message then goes on
    // to default processing.
    void OnFocusMessage(UINT msg, WPARAM wParam);

    // ---- Aggregation. The outer object, when there is one, is set once by
    // creation; it is never released by the control (the outer object
    // holds the control, not the reverse).
    IUnknown* outerUnknown = nullptr;
    // The control's own (non-delegating) IUnknown.
    IUnknown* InnerUnknown() { return &inner_; }

    // ---- State of the framework parts (control's thread)
    SIZEL extent{kDefaultExtentHimetric, kDefaultExtentHimetric};
    SIZEL naturalExtent{kDefaultExtentHimetric, kDefaultExtentHimetric};
    const bool windowOnly = true;  // in-place activation always makes a window
    bool inPlaceActive = false;
    bool uiActive = false;
    bool dirty = false;
    int32_t freezeCount = 0;  // FreezeEvents: counted, events are never held back
    IOleClientSite* clientSite = nullptr;
    IOleInPlaceSite* inPlaceSite = nullptr;
    IAdviseSink* viewSink = nullptr;
    DWORD viewSinkAspects = 0, viewSinkFlags = 0;
    static constexpr int kMaxOleSinks = 8;
    IAdviseSink* oleSinks[kMaxOleSinks] = {};  // cookie = slot + 1

private:
    CVeltro* Self();
    HRESULT ActivateInPlaceFor(IOleClientSite* site, HWND hwndParent, const RECT* posRect, bool uiActivate);
    // Whether the client site's container runs rather than being designed
    // (its ambient user mode); true when it does not say.
    bool AmbientUserMode();
    // Tells the client site's control-site interface, when it has one.
    void TellSiteOfFocus(BOOL got);

    struct Inner final : IUnknown {
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        ControlFramework* owner;
    } inner_;
};

// The user-type name and miscellaneous status as the classes root holds
// them for a class (shared with hosts that ask the registry directly).
HRESULT RegistryUserType(REFCLSID clsid, DWORD form, std::string* name);
HRESULT RegistryMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status);

}  // namespace tamsk
