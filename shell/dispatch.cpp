// IDispatch of the control: late binding through the type library's table
// of IVeltro members.
#include "shell/control.h"
#include "shell/type_library.h"

namespace tamsk {

// Serves late-bound calls from a single type description and the IVeltro member table.
// GetIDsOfNames turns names into DISPIDs, and Invoke takes a DISPID to run the member. Both read
// the same table, so their ids agree.
HRESULT CVeltro::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

HRESULT CVeltro::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    // Index 0 is the sole valid one, matching the count of 1.
    if (iTInfo != 0) return DISP_E_BADINDEX;
    return GetVeltroTypeInfo(ppTInfo);
}

HRESULT CVeltro::GetIDsOfNames(REFIID riid, const OLECHAR** names, UINT cNames, LCID, DISPID* dispids) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return TableGetIDsOfNames(VeltroInterfaceTable(), names, cNames, dispids);
}

HRESULT CVeltro::Invoke(DISPID dispid, REFIID riid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) {
    // The table describes IVeltro members, hence the cast to that base.
    return TableDispatchInvoke(VeltroInterfaceTable(), static_cast<IVeltro*>(this), dispid, riid, flags, params,
                               result, excep, argErr);
}

}  // namespace tamsk
