// An event sink for tests: a dispatch object that answers for the control's
// event interface and records every call it receives.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/control.h"

namespace tamsk::testing {

struct SinkCall {
    DISPID dispid = 0;
    bool iidNull = false;
    LCID lcid = 0;
    uint16_t flags = 0;
    UINT cArgs = 0;
    UINT cNamedArgs = 0;
    bool namedArgsNull = false;
    bool outPointersNull = false;  // result, exception and argument-error
    VARTYPE vt[2] = {VT_EMPTY, VT_EMPTY};
    std::string text;  // the VT_BSTR argument
    LONG zone = 0;     // the VT_I4 argument
    std::thread::id thread;
};

class RecordingSink final : public IDispatch {
public:
    // Starts with one reference, owned by the creator.
    explicit RecordingSink(bool offerEvents = true) : offerEvents_(offerEvents) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* n) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;

    ULONG Refs() const { return refs_.load(); }
    // Texts of the SendMsgToClient calls received so far.
    std::vector<std::string> Messages() const;
    int Count(const std::string& message) const;

    std::vector<SinkCall> calls;
    HRESULT invokeResult = S_OK;
    // Runs inside Invoke, after the call was recorded.
    std::function<void(const SinkCall&)> onInvoke;

private:
    ~RecordingSink() = default;
    bool offerEvents_;
    std::atomic<ULONG> refs_{1};
};

// Connects sink to the control's _IVeltroEvents point; returns the cookie
// (0 when it failed) and stores the point's HRESULT in *hr when given.
DWORD ConnectEvents(CVeltro* control, IUnknown* sink, HRESULT* hr = nullptr);
HRESULT DisconnectEvents(CVeltro* control, DWORD cookie);

}  // namespace tamsk::testing
