/*
 * Runs an in-place control on its own thread and turns its members, events, paints and stream
 * state into JSON text and JPEG pictures for a page. Post queues requests under the host's mutex
 * and wakes the thread through an eventfd; Run takes the queue in one swap, serves it through
 * Thread, then looks for a new paint to encode. Stream state takes another path: debug lines enter
 * at FeedStates and, like the control thread's own State calls, change a host's state under the
 * registry's lock. Teardown runs in a fixed order: stop the control, disconnect the events,
 * release the interfaces, then report done.
 */
#include "host/tamsk-web/control_host.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "host/common/control_site.h"
#include "host/common/create_control.h"
#include "host/tamsk-web/request.h"
#include "host/tamsk-web/rules.h"
#include "platform/com/com.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/ole.h"
#include "platform/com/typeinfo.h"
#include "platform/debug/debug.h"
#include "platform/window/window.h"
#include "shell/interfaces.h"

namespace tamsk::web {

namespace {

using nlohmann::json;

// Raised as Run begins and lowered just before Link.done, so a count read inside done no longer
// includes the thread that is ending.
std::atomic<int> g_running{0};

// Every live host, for the debug channel's lines; the capture is installed
// with the first.
std::mutex g_hostsMutex;
// Pointers not owned here: Start inserts a host and its destructor erases it. The mutex also
// guards each host's state_, which is changed from the control thread and from whichever thread
// writes a debug line.
std::set<ControlHost*> g_hosts;
std::once_flag g_captureOnce;

constexpr const char* kProgId = "Tamsk.Veltro";
// Limit for width and height alike, applied both when a host is built and on a later resize.
constexpr int32_t kMaxSide = 4096;
constexpr int kJpegQuality = 80;
static_assert(kMaxArgs == kMaxMemberParams + 1, "a call carries a member's parameters and its value");

// Null for a code outside the table; HresultText then falls back to the number.
const char* HresultName(HRESULT hr) {
    struct Row {
        HRESULT hr;
        const char* name;
    };
    static const Row kRows[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_POINTER, "E_POINTER"},
        {E_FAIL, "E_FAIL"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE"},
        {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
        {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND"},
        {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
        {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
        {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
        {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
        {DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
        {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
        {DISP_E_BADINDEX, "DISP_E_BADINDEX"},
        {DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL"},
        {TYPE_E_ELEMENTNOTFOUND, "TYPE_E_ELEMENTNOTFOUND"},
    };
    for (const Row& r : kRows)
        if (r.hr == hr) return r.name;
    return nullptr;
}

std::string HresultText(HRESULT hr) {
    if (const char* n = HresultName(hr)) return n;
    char buf[16];
    // Eight hex digits, zero-padded: E_ABORT, which has no row above, becomes "0x80004004". That
    // is ten characters and the terminator, within the 16 of buf.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

std::u16string Utf16(const std::string& s) {
    // The BSTR is a temporary, copied up to its first zero character and freed here; a null one
    // gives an empty string.
    BSTR b = Utf8ToBstr(s);
    std::u16string out = b ? std::u16string(b) : std::u16string();
    SysFreeString(b);
    return out;
}

// A page's argument as a variant; false for arrays and objects.
bool ToVariant(const json& j, VARIANT* v) {
    // Starts as VT_EMPTY, which is also what a JSON null stays. When false is returned nothing has
    // been allocated, so the caller has nothing to clear.
    VariantInit(v);
    if (j.is_null()) return true;
    if (j.is_boolean()) {
        v->vt = VT_BOOL;
        v->boolVal = j.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (j.is_number_integer() && !j.is_number_unsigned() && j.get<int64_t>() >= INT32_MIN &&
               j.get<int64_t>() <= INT32_MAX) {
        // Reached by signed values such as -5. The test for unsigned comes before the range check
        // because the library counts unsigned numbers as integers too, and 18446744073709551615
        // read as int64_t would turn into -1 and pass as in range.
        v->vt = VT_I4;
        v->lVal = static_cast<int32_t>(j.get<int64_t>());
    } else if (j.is_number_unsigned() && j.get<uint64_t>() <= INT32_MAX) {
        // The JSON parser stores non-negative integers as unsigned, so an ordinary 5 comes through
        // here.
        v->vt = VT_I4;
        v->lVal = static_cast<int32_t>(j.get<int64_t>());
    } else if (j.is_number()) {
        // Fractions, and integers that do not fit 32 bits: 3000000000 is above INT32_MAX
        // (2147483647) and goes to the control as the double 3000000000.0.
        v->vt = VT_R8;
        v->dblVal = j.get<double>();
    } else if (j.is_string()) {
        v->vt = VT_BSTR;
        // The variant owns this string from here on; Invoke frees it with VariantClear.
        v->bstrVal = Utf8ToBstr(j.get<std::string>());
    } else {
        return false;
    }
    return true;
}

// Reads v without taking it over; clearing it stays with the caller.
json FromVariant(const VARIANT& v) {
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return nullptr;
    case VT_I4:
    case VT_INT: return v.lVal;
    case VT_BOOL: return v.boolVal != VARIANT_FALSE;
    case VT_BSTR: return BstrToUtf8(v.bstrVal);
    default: {
        // Types without a case of their own travel as text, so a double of 2.5 reaches the page as
        // a string and not as a number. A value that cannot be converted becomes null.
        VARIANT text;
        VariantInit(&text);
        json out = nullptr;
        if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR))) out = BstrToUtf8(text.bstrVal);
        VariantClear(&text);
        return out;
    }
    }
}

const char* TypeName(VARTYPE vt) {
    // The mask drops the by-reference and array flags: VT_BYREF | VT_I4 is told as "long", the
    // same as a plain VT_I4.
    switch (vt & VT_TYPEMASK) {
    case VT_I4: return "long";
    case VT_BSTR: return "string";
    case VT_BOOL: return "boolean";
    case VT_VARIANT: return "variant";
    default: return "other";
    }
}

double WallMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Calls each(fd, names, count) for every function the type describes, with
// its names (the member's, then its parameters') for the call only.
template <class Each>
HRESULT ForEachFunction(ITypeInfo* info, Each each) {
    TYPEATTR* attr = nullptr;
    HRESULT hr = info->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* fd = nullptr;
        // A function that cannot be read is skipped and the rest are still told; a failure of the
        // whole is reported only when the type's attributes cannot be had.
        if (FAILED(info->GetFuncDesc(i, &fd)) || !fd) continue;
        BSTR names[kMaxMemberParams + 2] = {};
        UINT count = 0;
        info->GetNames(fd->memid, names, kMaxMemberParams + 2, &count);
        each(*fd, names, count);
        // GetNames hands its strings to the caller, so they are freed after each call, and a
        // callback that wants to keep a name must copy it.
        for (UINT k = 0; k < count; ++k) SysFreeString(names[k]);
        info->ReleaseFuncDesc(fd);
    }
    info->ReleaseTypeAttr(attr);
    return S_OK;
}

// One event's number and its name in UTF-8, looked up by EventForwarder for each event that
// arrives.
struct EventName {
    DISPID dispid;
    std::string name;
};

// The control's events as its own type description names them: those of
// its class's default source interface. Empty when it describes none.
std::vector<EventName> ReadEventNames(IUnknown* control) {
    // The way leads from the control to its coclass, from there to the interface marked as default
    // source, and over that interface's functions. A step that fails ends in an empty list, and
    // events are then told by number.
    std::vector<EventName> out;
    IProvideClassInfo* provider = nullptr;
    if (FAILED(control->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider))) || !provider)
        return out;
    ITypeInfo* coclass = nullptr;
    ITypeInfo* events = nullptr;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(provider->GetClassInfo(&coclass)) && coclass && SUCCEEDED(coclass->GetTypeAttr(&attr))) {
        for (UINT i = 0; i < attr->cImplTypes && !events; ++i) {
            int32_t flags = 0;
            HREFTYPE ref = 0;
            // Both bits must be set. With default as 1 and source as 2 the mask is 3; a source
            // that is not the default gives 2 & 3 = 2 and is passed over. The search ends at the
            // first match whose type information could be fetched.
            constexpr int32_t kDefaultSource = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
            if (SUCCEEDED(coclass->GetImplTypeFlags(i, &flags)) && (flags & kDefaultSource) == kDefaultSource &&
                SUCCEEDED(coclass->GetRefTypeOfImplType(i, &ref)) && FAILED(coclass->GetRefTypeInfo(ref, &events)))
                events = nullptr;
        }
        coclass->ReleaseTypeAttr(attr);
    }
    if (events) {
        ForEachFunction(events, [&](const FUNCDESC& fd, BSTR* names, UINT count) {
            if (count) out.push_back({fd.memid, BstrToUtf8(names[0])});
        });
        events->Release();
    }
    if (coclass) coclass->Release();
    provider->Release();
    return out;
}

// Forwards the control's events to the page as {"event", "args"}.
class EventForwarder final : public DispatchSink<DIID__IVeltroEvents> {
public:
    // Keeps bare pointers to the link, the names and the host. Run lets go of the sink before its
    // Thread, which holds the names, goes out of scope.
    EventForwarder(const Link* link, const std::vector<EventName>* names, ControlHost* host)
        : link_(link), names_(names), host_(host) {}
    HRESULT Invoke(DISPID dispid, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        // The event's name from its declaration, its arguments in declared
        // order (they arrive last to first).
        std::string name = std::to_string(dispid);
        // An event without a known name keeps its number as text, so dispid 7 goes out as "7".
        for (const EventName& e : *names_)
            if (e.dispid == dispid) name = e.name;
        json args = json::array();
        // The index is lowered before use: with two arguments it reads rgvarg[1], the first
        // declared, then rgvarg[0]. Null params give an empty list.
        for (UINT i = params ? params->cArgs : 0; i-- > 0;) args.push_back(FromVariant(params->rgvarg[i]));
        json msg = {{"event", name}, {"args", args}};
        // Sent before the check below, so the page gets the notice first and then the state it
        // leads to.
        link_->text(JsonText(msg));
        // The control gives up on an address with this notice.
        if (name == "SendMsgToClient" && args.size() == 1 && args[0] == "FileErr") host_->StateGaveUp();
        return S_OK;
    }

private:
    const Link* link_;
    const std::vector<EventName>* names_;
    ControlHost* host_;
};

// The members as the control's type description tells them.
json DescribeMembers(IDispatch* target, HRESULT* hr) {
    json out = json::array();
    ITypeInfo* info = nullptr;
    *hr = target->GetTypeInfo(0, 0, &info);
    if (FAILED(*hr) || !info) return out;
    *hr = ForEachFunction(info, [&](const FUNCDESC& fd, BSTR* names, UINT count) {
        json params = json::array();
        for (int16_t p = 0; p < fd.cParams; ++p) {
            const ELEMDESC& e = fd.lprgelemdescParam[p];
            // names[0] is the member itself, which shifts parameter p to names[p + 1]. A parameter
            // beyond the names returned gets an empty one.
            std::string pname = static_cast<UINT>(p + 1) < count ? BstrToUtf8(names[p + 1]) : "";
            // Type information commonly leaves a put's last parameter, the new value, unnamed. A
            // put with an index and a value and the names {member, "index"} is told as "index",
            // "value".
            if (fd.invkind == INVOKE_PROPERTYPUT && p == fd.cParams - 1 && pname.empty()) pname = "value";
            params.push_back({{"name", pname}, {"type", TypeName(e.tdesc.vt)}});
        }
        // Whatever is neither a plain get nor a plain put is told as "call", INVOKE_PROPERTYPUTREF
        // included. A property that can be read and written appears twice, once for each kind.
        const char* kind = fd.invkind == INVOKE_PROPERTYGET   ? "get"
                           : fd.invkind == INVOKE_PROPERTYPUT ? "put"
                                                              : "call";
        out.push_back({{"name", count ? BstrToUtf8(names[0]) : ""},
                       {"kind", kind},
                       {"dispid", fd.memid},
                       {"params", params},
                       {"returns", TypeName(fd.elemdescFunc.tdesc.vt)}});
    });
    info->Release();
    return out;
}

// One kind of mouse event from the page and the window message it becomes. Button 0 is the left
// and 2 the right, as the messages beside them show.
struct MouseRow {
    const char* type;
    int button;  // -1: any
    UINT msg;
};
constexpr MouseRow kMouse[] = {
    {"down", 0, WM_LBUTTONDOWN}, {"up", 0, WM_LBUTTONUP},   {"down", 2, WM_RBUTTONDOWN},
    {"up", 2, WM_RBUTTONUP},     {"dblclick", 0, WM_LBUTTONDBLCLK}, {"move", -1, WM_MOUSEMOVE},
};

// Everything one control thread owns: the control's interfaces, the module
// that made it, and the site it is in place in.
struct Thread {
    // This pointer and the three after it each hold one reference, taken in Make and given up in
    // Release; those not yet obtained stay null, so Release also cleans up after a Make that
    // failed halfway.
    IUnknown* unknown = nullptr;
    IVeltro* control = nullptr;
    IOleObject* ole = nullptr;
    IOleInPlaceObject* inPlace = nullptr;
    ControlModule module;
    // Belongs to Run, on whose stack it lives; it has to outlast the control's use of it, which
    // ends in Release.
    ControlSite* site = nullptr;
    // Zero until the control is active in place; Run takes a nonzero value as the sign that Make
    // succeeded.
    HWND window = 0;
    std::vector<EventName> events;
    const Link* link = nullptr;
    ControlHost* host = nullptr;
    PlayPolicy policy;
    // Looked up once by Run. Invoke compares these numbers and not the names, so whichever
    // spelling the control accepts for a member meets the same checks.
    DISPID saveJpg = DISPID_UNKNOWN, saveAvi = DISPID_UNKNOWN, play = DISPID_UNKNOWN, stop = DISPID_UNKNOWN;
    tjhandle jpeg = nullptr;
    // The present count last seen, the paint still owed to the page, and the time at which that
    // paint was noticed; Picture alone changes the three.
    uint32_t presents = 0;
    bool dirty = false;
    double paintMs = 0;

    void Reply(const json& id, const json& result) { link->text(JsonText(json{{"id", id}, {"result", result}})); }
    void Fail(const json& id, const std::string& error, const std::string& message, HRESULT scode = S_OK) {
        json msg = {{"id", id}, {"error", error}, {"message", message}};
        // S_OK stands for "no inner code", and the field is then left out of the message.
        if (scode != S_OK) msg["scode"] = HresultText(scode);
        link->text(JsonText(msg));
    }

    DISPID IdOf(const std::string& name, HRESULT* hr) {
        std::u16string wide = Utf16(name);
        const OLECHAR* names[1] = {wide.c_str()};
        DISPID id = DISPID_UNKNOWN;
        *hr = control->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
        return id;
    }

    void Invoke(const Request& req) {
        const json& id = req.id;
        const std::string& name = req.name;
        // A copy, because the checks below replace the page's path or address with the resolved
        // one before the call.
        json args = req.args;
        HRESULT hr;
        DISPID member = IdOf(name, &hr);
        if (FAILED(hr)) return Fail(id, HresultText(hr), "no member named " + name);
        // The two members that write files take only paths inside the
        // data directory, resolved here.
        if ((member == saveJpg || member == saveAvi) && !args.empty()) {
            if (!args[0].is_string()) return Fail(id, "DISP_E_TYPEMISMATCH", "the path must be a string");
            std::string path = args[0].get<std::string>();
            // An empty path to this member is passed on as it is, without being resolved; for the
            // other file-writing member an empty path still goes through ConfinePath.
            bool stopRecording = member == saveAvi && path.empty();
            if (!stopRecording) {
                std::string resolved;
                std::string why = ConfinePath(policy.dataDir, path, member == saveAvi, &resolved);
                if (!why.empty()) return Fail(id, "E_ACCESSDENIED", why);
                args[0] = resolved;
            }
        }
        // What a page may play: network cameras, files only where allowed.
        if (member == play && !args.empty()) {
            if (!args[0].is_string()) return Fail(id, "DISP_E_TYPEMISMATCH", "the address must be a string");
            std::string playable;
            std::string why = CheckPlayAddress(args[0].get<std::string>(), policy.filesDir, policy.allowLoopback,
                                               &playable);
            if (!why.empty()) return Fail(id, "E_ACCESSDENIED", why);
            args[0] = playable;
            // Told before the call is made: StateLine ignores lines while the state is idle, so
            // lines written during the call itself would otherwise be lost.
            host->StatePlay(playable);
        }
        // The loop below has no bound of its own. It relies on a request carrying at most kMaxArgs
        // arguments, the number the static_assert at the top ties to this array's size.
        VARIANT vars[kMaxMemberParams + 1];
        UINT count = 0;
        bool ok = true;
        for (const json& a : args) {
            if (!ToVariant(a, &vars[count])) {
                ok = false;
                break;
            }
            ++count;
        }
        if (ok) {
            uint16_t kind = req.op == Op::Put   ? DISPATCH_PROPERTYPUT
                            : req.op == Op::Get ? DISPATCH_PROPERTYGET
                                                : DISPATCH_METHOD;
            VARIANT result;
            VariantInit(&result);
            EXCEPINFO excep{};
            UINT argPos = 0;
            hr = DispatchCall(control, member, kind, vars, count, &result, &excep, &argPos);
            // Only a stop that succeeded changes the state, and the page hears of the new state
            // before the reply to its call.
            if (member == stop && SUCCEEDED(hr)) host->StateStop();
            if (SUCCEEDED(hr)) {
                Reply(id, FromVariant(result));
            } else {
                // The control's own description of the error is preferred; without one the page
                // reads the member's name followed by "failed".
                std::string message = excep.bstrDescription ? BstrToUtf8(excep.bstrDescription) : "";
                if (message.empty()) message = name + " failed";
                Fail(id, HresultText(hr), message, hr == DISP_E_EXCEPTION ? excep.scode : S_OK);
            }
            VariantClear(&result);
            ClearExcepInfo(&excep);
        } else {
            Fail(id, "DISP_E_TYPEMISMATCH", "arguments must be numbers, strings, booleans or null");
        }
        // Clears just the variants that were filled. For the arguments ["a", {}] the object ends
        // the loop with count at 1, and the one string is freed.
        for (UINT i = 0; i < count; ++i) VariantClear(&vars[i]);
    }

    // A button the window has no message for (the middle one) is dropped.
    void Mouse(const Request& req) {
        UINT msg = 0;
        for (const MouseRow& r : kMouse)
            if (req.type == r.type && (r.button < 0 || r.button == req.button)) msg = r.msg;
        // For example "down" with button 1 matches no row. "move" matches with whatever button it
        // carries, since its row holds -1.
        if (!msg) return;
        // The page's bits are 1 for left, 2 for right and 4 for middle, so 5 becomes MK_LBUTTON |
        // MK_MBUTTON. The message is queued, not run here; the Pump that follows each request in
        // Run delivers it.
        WPARAM keys = ((req.buttons & 1) ? MK_LBUTTON : 0) | ((req.buttons & 2) ? MK_RBUTTON : 0) |
                      ((req.buttons & 4) ? MK_MBUTTON : 0) | (req.shift ? MK_SHIFT : 0) |
                      (req.ctrl ? MK_CONTROL : 0);
        // Client coordinates, 16 bits each as the message carries them.
        PostMessage(window, msg, keys,
                    MAKELPARAM(static_cast<uint32_t>(req.x) & 0xFFFF, static_cast<uint32_t>(req.y) & 0xFFFF));
    }

    void Resize(const Request& req) {
        const json& id = req.id;
        // Out-of-range sizes are pulled in, not refused: 5000 by 0 becomes 4096 by 1.
        int w = std::clamp(req.width, 1, kMaxSide), h = std::clamp(req.height, 1, kMaxSide);
        RECT r{0, 0, w, h};
        // The site learns the rectangle first, so a control that asks its site during
        // SetObjectRects finds the new one.
        site->SetPosition(r);
        if (FAILED(inPlace->SetObjectRects(&r, &r))) return Fail(id, "E_FAIL", "the window could not be resized");
        control->get_UpDataDisplay(1, nullptr);
        Reply(id, nullptr);
    }

    // Makes the control from the module and puts it in place, headless, in
    // the site's rectangle. False with the reason in *error.
    bool Make(const std::string& modulePath, const std::string& fallbackModule, std::string* error) {
        if (FAILED(CreateHostControl(kProgId, modulePath, fallbackModule, "tamsk-web", IID_IUnknown,
                                     reinterpret_cast<void**>(&unknown), &module, error)))
            return false;
        // A failure here or below leaves the references already taken in place; Run calls Release
        // whether or not Make succeeded.
        if (FAILED(unknown->QueryInterface(IID_IVeltro, reinterpret_cast<void**>(&control))) ||
            FAILED(unknown->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole))) ||
            FAILED(unknown->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
            *error = "the control lacks the interfaces of an in-place control";
            return false;
        }
        // The order matters: the control needs its client site before it can be activated in
        // place, and it is asked for its window once it is active.
        if (FAILED(ole->SetClientSite(site)) ||
            FAILED(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, 0, nullptr)) ||
            FAILED(inPlace->GetWindow(&window)) || !window) {
            *error = "the control's window could not be made";
            return false;
        }
        events = ReadEventNames(unknown);
        return true;
    }

    // Whether the control still has its window.
    bool HasWindow() {
        // Asks the control again, since the window member keeps the handle from Make even after
        // the window is gone. Run ends its loop on false.
        HWND now = 0;
        return SUCCEEDED(inPlace->GetWindow(&now)) && now;
    }

    // Deactivates the control (its window goes), lets go of every interface
    // and, once no control of it lives, of its module.
    void Release(MessageLoop& loop) {
        // Deactivation comes while the site is still set, and the pump then lets messages left by
        // the teardown run while the interfaces are held and the module's code is loaded.
        if (inPlace) inPlace->InPlaceDeactivate();
        if (ole) ole->SetClientSite(nullptr);
        loop.Pump();
        for (IUnknown* i : {static_cast<IUnknown*>(inPlace), static_cast<IUnknown*>(ole),
                            static_cast<IUnknown*>(control), unknown})
            if (i) i->Release();
        // Cleared before the module may go, as no pointer into it may be used afterwards.
        inPlace = nullptr;
        ole = nullptr;
        control = nullptr;
        unknown = nullptr;
        window = 0;
        // Other pages' controls may still live: the module then stays.
        UnloadControlModule(&module);
    }

    // Every operation but Mouse answers with exactly one reply or failure carrying the request's
    // id; mouse input gets no answer.
    void Serve(const Request& req) {
        switch (req.op) {
        case Op::Get:
        case Op::Put:
        case Op::Call: return Invoke(req);
        case Op::Mouse: return Mouse(req);
        case Op::Size: return Resize(req);
        case Op::Members: {
            HRESULT hr;
            json members = DescribeMembers(control, &hr);
            if (FAILED(hr)) return Fail(req.id, HresultText(hr), "no type description");
            return Reply(req.id, members);
        }
        }
    }

    // Mirrors the surface when it was presented and the way is free.
    void Picture(std::atomic<bool>& busy) {
        uint32_t now = GetWindowPresentCount(window);
        // Compared for inequality, not order, so a counter that wraps around still shows a new
        // paint. Several presents between two looks count as one, and the time is that of the
        // look.
        if (now != presents) {
            presents = now;
            dirty = true;
            paintMs = WallMs();
        }
        if (!dirty || busy.load()) return;
        HDC dc = GetWindowSurface(window);
        SurfacePixels px{};
        // Leaves dirty set, as a failed encoding below does, so the next round of the loop tries
        // again.
        if (!dc || !GetSurfacePixels(dc, &px) || px.width <= 0 || px.height <= 0) return;
        // Null tells the encoder to allocate the buffer itself, which is why it is given back with
        // tjFree.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(jpeg, px.bits, px.width, px.pitch, px.height, TJPF_BGR, &out, &size, TJSAMP_420,
                        kJpegQuality, TJFLAG_FASTDCT) != 0) {
            if (out) tjFree(out);
            return;
        }
        // Eight bytes of time, then the JPEG: 20000 bytes of picture make a message of 20008.
        std::vector<uint8_t> msg(8 + size);
        std::memcpy(msg.data(), &paintMs, 8);
        std::memcpy(msg.data() + 8, out, size);
        tjFree(out);
        dirty = false;
        // Set before the picture is handed over. PictureSent may run on another thread before the
        // call returns, and setting the flag afterwards would undo its clearing and hold back all
        // later pictures.
        busy = true;
        link->picture(std::move(msg));
    }
};

}  // namespace

// Holding the lock over the whole walk keeps a host from being erased while it is used. StateLine
// may call Link.text under this lock, so that callback must not write a debug line or call a State
// method: the mutex is not recursive.
void FeedStates(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_hostsMutex);
    for (ControlHost* h : g_hosts) h->StateLine(line);
}

ControlHost::ControlHost(int32_t width, int32_t height, PlayPolicy policy, ModuleChoice modules, Link link)
    : width_(std::clamp(width, 1, kMaxSide)),
      height_(std::clamp(height, 1, kMaxSide)),
      policy_(std::move(policy)),
      module_(std::move(modules.given)),
      fallbackModule_(std::move(modules.fallback)),
      link_(std::move(link)) {}

// The thread is joined before the wake-up descriptor it polls is closed. The destructor must not
// run on the control thread, Link.done included, because a thread cannot join itself.
ControlHost::~ControlHost() {
    Stop();
    Join();
    {
        std::lock_guard<std::mutex> lock(g_hostsMutex);
        g_hosts.erase(this);
    }
    if (wakeFd_ >= 0) close(wakeFd_);
}

int ControlHost::Running() { return g_running.load(); }

void ControlHost::SendState() {
    const StreamStatus& st = state_.Status();
    // Carries the full state each time, not just what changed, so a page needs no earlier message
    // to read it.
    json state = {{"state", StreamStateName(st.state)}, {"cause", st.cause},          {"codec", st.codec},
                  {"width", st.width},                  {"height", st.height},        {"fps", st.fps},
                  {"url", HideUrlPassword(state_.Url())}};
    if (link_.text) link_.text(JsonText(json{{"state", state}}));
}

void ControlHost::StateLine(const std::string& line) {
    // Lines are ignored while idle, and a line for which the reader returns false sends nothing.
    if (state_.Status().state != StreamState::Idle && state_.Line(line)) SendState();
}

void ControlHost::StatePlay(const std::string& url) {
    std::lock_guard<std::mutex> lock(g_hostsMutex);
    // A Play while one plays changes nothing in the control either.
    if (state_.Status().state != StreamState::Idle) return;
    state_.Start(url);
    SendState();
}

void ControlHost::StateStop() {
    std::lock_guard<std::mutex> lock(g_hostsMutex);
    // A second stop, or one with nothing playing, sends no message.
    if (state_.Status().state == StreamState::Idle) return;
    state_.Stop();
    SendState();
}

void ControlHost::StateGaveUp() {
    std::lock_guard<std::mutex> lock(g_hostsMutex);
    if (state_.Status().state != StreamState::Idle && state_.GaveUp()) SendState();
}

bool ControlHost::Start() {
    // Made before the thread, which polls it from its first round. Non-blocking, so neither Wake
    // nor the read in Run can hang on it.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return false;
    // Installed once for the process, however many hosts start.
    std::call_once(g_captureOnce, [] { SetDebugCapture(FeedStates); });
    {
        std::lock_guard<std::mutex> lock(g_hostsMutex);
        // Registered before the thread starts, so the host is in place for the first debug line
        // about its stream. If the thread cannot be made, the destructor removes it.
        g_hosts.insert(this);
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        return false;
    }
    return true;
}

void ControlHost::Wake() {
    uint64_t one = 1;
    // An eventfd adds the writes up, so several wakes before the thread looks become one. A failed
    // write is ignored; with a full counter the descriptor is readable anyway.
    if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

bool ControlHost::Post(Request request, size_t bytes, size_t maxBytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The limit itself is allowed: with 900 bytes waiting and a maximum of 1000, a message of
        // 100 is taken and one of 200 refused.
        if (requestBytes_ + bytes > maxBytes) return false;
        requestBytes_ += bytes;
        requests_.push_back(std::move(request));
    }
    // Outside the lock, so the woken thread does not run straight into a mutex still held here.
    Wake();
    return true;
}

void ControlHost::PictureSent() {
    // Cleared before the wake, so the woken loop finds the way free; the same order holds for
    // stop_ in Stop.
    pictureBusy_ = false;
    Wake();
}

void ControlHost::Stop() {
    stop_ = true;
    Wake();
}

void ControlHost::Join() {
    // Does nothing for a host that was never started or is already joined.
    if (thread_.joinable()) thread_.join();
}

void ControlHost::Run() {
    ++g_running;
    pthread_setname_np(pthread_self(), "tamsk-web-ctl");
    MessageLoop& loop = MessageLoop::ForCurrentThread();
    // Declared before Thread and released from the control further down, so the site outlives the
    // control's use of it.
    ControlSite site(0, RECT{0, 0, width_, height_});
    Thread t;
    t.link = &link_;
    t.host = this;
    t.policy = policy_;
    t.site = &site;
    t.jpeg = tjInitCompress();
    std::string error = t.jpeg ? "" : "no JPEG encoder";
    if (t.jpeg && t.Make(module_, fallbackModule_, &error)) {
        HRESULT hr;
        t.saveJpg = t.IdOf("SaveJPG", &hr);
        t.saveAvi = t.IdOf("SaveAVI", &hr);
        t.play = t.IdOf("Play", &hr);
        t.stop = t.IdOf("Stop", &hr);
    } else {
        link_.text(JsonText(json{{"fatal", "the control could not be made: " + error}}));
    }
    // False after any failure in Make: the loop is then skipped, and the cleanup and Link.done
    // still run.
    const bool made = t.window != 0;
    EventForwarder* sink = made ? new EventForwarder(&link_, &t.events, this) : nullptr;
    // Without a connection point the control still runs and serves requests; its events just do
    // not reach the page.
    IConnectionPoint* point = sink ? FindEventsPoint(t.unknown, DIID__IVeltroEvents) : nullptr;
    DWORD cookie = 0;
    if (point) point->Advise(sink, &cookie);

    while (!stop_.load() && made) {
        loop.Pump();
        std::deque<Request> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Swapping keeps the lock for a moment only, so Post does not wait while requests are
            // served. The byte count restarts at zero, as it covers waiting requests and not those
            // in the batch.
            batch.swap(requests_);
            requestBytes_ = 0;
        }
        for (const Request& r : batch) {
            t.Serve(r);
            // Pumped after each request, so a posted mouse message takes effect before the next
            // request reads or changes the control.
            loop.Pump();
        }
        // A control that lost its window ends the thread without a call to Stop; the owner learns
        // of it through Link.done.
        if (!t.HasWindow()) break;
        t.Picture(pictureBusy_);
        // Sleeps until a wake, a message for the loop or 200 ms, so the present count and the
        // window are looked at again even when neither descriptor stirs.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {loop.Fd(), POLLIN, 0}};
        // A paint seen while a picture was on its way is sent once the way
        // is free; PictureSent wakes this loop for it.
        poll(fds, 2, 200);
        if (fds[0].revents & POLLIN) {
            // One read takes the counter back to zero; left unread, the descriptor would stay
            // ready and the loop would spin.
            uint64_t n;
            (void)!read(wakeFd_, &n, sizeof n);
        }
    }

    // Stopped while the sink is still connected, so events raised by stopping, or by the pump
    // after it, can still reach the page.
    if (t.control && made) {
        t.control->get_Stop(0, nullptr);
        loop.Pump();
    }
    if (point) {
        if (cookie) point->Unadvise(cookie);
        point->Release();
    }
    // Gives up Run's own reference, after Unadvise has ended the connection.
    if (sink) sink->Release();
    t.Release(loop);
    if (t.jpeg) tjDestroy(t.jpeg);
    // Lowered ahead of done, which comes last because the owner may take it as leave to join.
    --g_running;
    if (link_.done) link_.done();
}

}  // namespace tamsk::web
