/*
 * Records the events a control fires and connects the recorder to it. Once ConnectEvents has
 * passed a sink to the control's connection point, each Invoke adds an entry to calls, which
 * Messages and Count search afterwards. The cookie from ConnectEvents is what DisconnectEvents
 * needs.
 */
#include "tests/support/event_sink.h"

#include "shell/interfaces.h"

namespace tamsk::testing {

HRESULT RecordingSink::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // With offerEvents_ false the sink denies the event interface, so a test can see how the
    // connection point treats such an object.
    if (riid == IID_IUnknown || riid == IID_IDispatch || (offerEvents_ && riid == DIID__IVeltroEvents)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG RecordingSink::Release() {
    // Kept in a local, since refs_ is gone after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

HRESULT RecordingSink::GetTypeInfoCount(UINT* n) {
    if (n) *n = 0;
    return S_OK;
}

HRESULT RecordingSink::Invoke(DISPID dispid, REFIID riid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    SinkCall call;
    call.dispid = dispid;
    call.iidNull = riid == IID_NULL;
    call.lcid = lcid;
    call.flags = flags;
    call.outPointersNull = !result && !excep && !argErr;
    if (params) {
        call.cArgs = params->cArgs;
        call.cNamedArgs = params->cNamedArgs;
        call.namedArgsNull = params->rgdispidNamedArgs == nullptr;
        // Only the first two entries are kept, as vt has two places. Dispatch arguments are stored
        // last first, so vt[0] belongs to the final parameter.
        for (UINT i = 0; i < params->cArgs && i < 2; ++i) {
            const VARIANT& v = params->rgvarg[i];
            call.vt[i] = v.vt;
            if (v.vt == VT_BSTR) call.text = BstrToUtf8(v.bstrVal);
            if (v.vt == VT_I4) call.zone = v.lVal;
        }
    }
    call.thread = std::this_thread::get_id();
    calls.push_back(call);
    // Recorded first, so the hook finds its own call in calls.
    if (onInvoke) onInvoke(calls.back());
    return invokeResult;
}

std::vector<std::string> RecordingSink::Messages() const {
    std::vector<std::string> out;
    for (const SinkCall& c : calls)
        if (c.dispid == DISPID_SendMsgToClient) out.push_back(c.text);
    return out;
}

int RecordingSink::Count(const std::string& message) const {
    int n = 0;
    for (const std::string& m : Messages())
        if (m == message) ++n;
    return n;
}

namespace {
// The caller must release the returned point; null means that the control offers none.
IConnectionPoint* EventsPoint(CVeltro* control) {
    IConnectionPointContainer* cpc = nullptr;
    if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc))) || !cpc)
        return nullptr;
    IConnectionPoint* cp = nullptr;
    cpc->FindConnectionPoint(DIID__IVeltroEvents, &cp);
    cpc->Release();
    return cp;
}
}  // namespace

DWORD ConnectEvents(CVeltro* control, IUnknown* sink, HRESULT* hr) {
    IConnectionPoint* cp = EventsPoint(control);
    if (!cp) {
        if (hr) *hr = E_NOINTERFACE;
        return 0;
    }
    DWORD cookie = 0;
    HRESULT r = cp->Advise(sink, &cookie);
    // Drops only the local reference; the connection lasts until Unadvise is given the cookie.
    cp->Release();
    if (hr) *hr = r;
    return cookie;
}

HRESULT DisconnectEvents(CVeltro* control, DWORD cookie) {
    IConnectionPoint* cp = EventsPoint(control);
    if (!cp) return E_NOINTERFACE;
    HRESULT r = cp->Unadvise(cookie);
    cp->Release();
    return r;
}

}  // namespace tamsk::testing
