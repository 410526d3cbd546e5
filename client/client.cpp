// The C interface: one control per handle, run on a thread of the library's
// own. Calls are handed to that thread as tasks and their callers wait for
// the answer; the control's events, the debug channel's lines and the
// states read from them are queued for the host, which drains the queue on
// whatever thread it likes.
// The interface's functions are the library's only visible names.
#pragma GCC visibility push(default)
#include "include/tamsk/tamsk.h"
#pragma GCC visibility pop

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <libyuv/convert_argb.h>

#include "client/log_line.h"
#include "media/library_log.h"
#include "media/stream_state.h"
#include "platform/debug/debug.h"
#include "platform/window/double_click.h"
#include "platform/window/window.h"
#include "shell/control.h"
#include "shell/type_library.h"

using namespace tamsk;

namespace {

constexpr int32_t kStartWidth = 640, kStartHeight = 480;
// Events beyond this many wait are dropped (log lines of a host that never
// drains must not grow without end).
constexpr size_t kMaxQueued = 4096;
// How often observed members are read while nothing else happens.
constexpr int kObservePollMs = 100;
// How often an attach looks for its window.
constexpr int kAttachPollMs = 20;
constexpr int kMaxRenderSide = 16384;
// How long a caller spins for its answer before it sleeps.
constexpr int kSpinUs = 50;
// How long the control's thread stays awake for the next call after it
// answered one (calls tend to come in bursts: a get after a set, a render
// and its input).
constexpr int kServeSpinUs = 50;

thread_local int32_t lastHresult = 0;

// ---- The members, from the interface's table.

struct MemberTable {
    std::vector<tamsk_member> rows;
    MemberTable() {
        for (const MemberInfo& m : VeltroInterfaceTable().members) {
            tamsk_member r{};
            r.name = m.name;
            r.dispid = m.dispid;
            bool put = m.kind == INVOKE_PROPERTYPUT;
            r.kind = put ? TAMSK_MEMBER_PUT : TAMSK_MEMBER_GET;
            int before = put ? m.sig.paramCount - 1 : m.sig.paramCount;
            VARTYPE value = put ? m.sig.params[m.sig.paramCount - 1] : m.sig.retval;
            r.type = value == VT_I4 ? TAMSK_TYPE_INT : value == VT_BSTR ? TAMSK_TYPE_STRING : TAMSK_TYPE_NONE;
            r.param_count = before;
            for (int k = 0; k < before && k < TAMSK_MAX_PARAMS; ++k) {
                r.param_types[k] = m.sig.params[k] == VT_I4 ? TAMSK_TYPE_INT : TAMSK_TYPE_STRING;
                r.param_names[k] = m.paramNames[k];
            }
            rows.push_back(r);
        }
        IndexNames();
    }
    // The member of that name taking count arguments (value included for
    // a put); a get before a put. Null when none; *named tells whether the
    // name exists at all.
    const tamsk_member* Find(const char* name, int count, bool* named) const {
        *named = false;
        char key[kMaxNameLength];
        size_t n = 0;
        for (; name[n]; ++n) {
            if (n == sizeof key) return nullptr;  // longer than any member's
            key[n] = Lower(name[n]);
        }
        auto at = byName.find(std::string_view(key, n));
        if (at == byName.end()) return nullptr;
        *named = true;
        const tamsk_member* put = nullptr;
        for (uint16_t k : at->second) {
            const tamsk_member& r = rows[k];
            int takes = r.param_count + (r.kind == TAMSK_MEMBER_PUT ? 1 : 0);
            if (takes != count) continue;
            if (r.kind == TAMSK_MEMBER_GET) return &r;
            if (!put) put = &r;
        }
        return put;
    }

private:
    static constexpr size_t kMaxNameLength = 64;
    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    // Lower-case name to the rows that carry it, in table order; built
    // once, so a call by name costs one hash of the name.
    std::unordered_map<std::string, std::vector<uint16_t>, Hash, std::equal_to<>> byName;

    void IndexNames() {
        for (size_t k = 0; k < rows.size(); ++k) {
            std::string key;
            for (const char* c = rows[k].name; *c; ++c) key += Lower(*c);
            if (key.size() <= kMaxNameLength) byName[key].push_back(static_cast<uint16_t>(k));
        }
    }
};

const MemberTable& Members() {
    static const MemberTable table;
    return table;
}

// ---- Events as they wait in the queue.

struct QueuedEvent {
    int32_t kind = TAMSK_EVENT_NONE;
    uint64_t id = 0;
    std::vector<std::string> args;
    int64_t number = 0;
    int32_t width = 0, height = 0;
    double rate = 0;
};

int StateCode(StreamState s) {
    switch (s) {
        case StreamState::Idle: return TAMSK_STATE_IDLE;
        case StreamState::Connecting: return TAMSK_STATE_OPENING;
        case StreamState::Playing: return TAMSK_STATE_PLAYING;
        case StreamState::Retrying: return TAMSK_STATE_RETRYING;
        case StreamState::Failed: return TAMSK_STATE_FAILED;
        case StreamState::Ended: return TAMSK_STATE_ENDED;
    }
    return TAMSK_STATE_IDLE;
}

const char* StateName(StreamState s) {
    return s == StreamState::Connecting ? "opening" : StreamStateName(s);
}

// One call handed to the control's thread; shared so that a caller that
// gave up waiting leaves nothing dangling behind.
struct Call {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> answered{false};  // done, readable without the lock
    bool abandoned = false;
    std::function<int(Call&)> fn;
    int rc = 0;
    int32_t hr = 0;
    tamsk_value result{};
    bool resultTaken = false;
    // A text result no caller took (it stopped waiting) is freed here.
    ~Call() {
        if (!resultTaken && result.type == TAMSK_TYPE_STRING) std::free(const_cast<char*>(result.s));
    }
};

struct Observation {
    uint64_t id;
    const tamsk_member* member;
    bool known = false;
    int32_t i = 0;
    std::string s;
};

class EventSink;

}  // namespace

struct tamsk_handle {
    // ---- Any thread.
    std::thread thread;
    std::thread::id threadId;
    int taskFd = -1;   // eventfd: tasks or events for the control's thread
    int hostFd = -1;   // eventfd: readable while events wait for the host
    std::atomic<bool> quit{false};

    std::mutex taskMutex;
    std::deque<std::shared_ptr<Call>> tasks;
    // Calls in tasks, readable without the lock.
    std::atomic<int> queued{0};
    // The control's thread is awake and looks at the tasks before it sleeps
    // again: a caller then needs no write to taskFd.
    std::atomic<bool> serving{true};

    std::mutex eventMutex;
    std::condition_variable eventCv;
    std::deque<QueuedEvent> events;
    bool frameQueued = false;
    bool wakePending = false;  // events came since the last wakeup call
    // The event last handed out: its texts live here until the next one.
    QueuedEvent current;
    std::atomic<int> logLevel{TAMSK_LOG_OFF};
    int debugToken = 0;

    // The address Play was last given (for the state and for hiding its
    // password in log lines), under eventMutex with the reader.
    StreamStateReader reader;
    std::string playUrl, playUrlHidden;

    std::mutex wakeMutex;
    tamsk_wakeup_fn wakeFn = nullptr;
    void* wakeData = nullptr;

    // ---- The control's thread only.
    CVeltro* control = nullptr;
    EventSink* sink = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    HWND hwnd = 0;
    int32_t width = kStartWidth, height = kStartHeight;
    bool renderPainted = false;  // the window's surface holds a paint at this size
    uint32_t presents = 0;
    int64_t framesTold = 0;
    unsigned long attachXid = 0;      // the host's window, once asked
    bool attached = false;            // the control's window is in it
    std::chrono::steady_clock::time_point attachDeadline;
    std::vector<Observation> observations;
    DoubleClickTracker clicks;
    bool innerCalls = false;  // calls came from the wakeup callback: look again

    void Push(QueuedEvent e);
};

namespace {

void WriteFd(int fd) {
    uint64_t one = 1;
    ssize_t r = write(fd, &one, sizeof one);
    (void)r;
}

void DrainFd(int fd) {
    uint64_t v;
    ssize_t r = read(fd, &v, sizeof v);
    (void)r;
}

// The control's two events, as a dispatch sink receives them.
class EventSink final : public IDispatch {
public:
    explicit EventSink(tamsk_handle* h) : h_(h) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IVeltroEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (!params) return E_INVALIDARG;
        QueuedEvent e;
        if (id == DISPID_SendMsgToClient && params->cArgs >= 1 && params->rgvarg[0].vt == VT_BSTR) {
            e.kind = TAMSK_EVENT_MESSAGE;
            std::string text = BstrToUtf8(params->rgvarg[0].bstrVal);
            e.args = {text};
            h_->Push(std::move(e));
            if (text == "FileErr") {
                std::lock_guard<std::mutex> g(h_->eventMutex);
                if (h_->reader.GaveUp()) PushStateLocked();
            }
            return S_OK;
        }
        // The zone number comes first in the array, the text second.
        if (id == DISPID_RegionCompleted && params->cArgs >= 2) {
            e.kind = TAMSK_EVENT_REGION_COMPLETED;
            e.number = params->rgvarg[0].vt == VT_I4 ? params->rgvarg[0].lVal : 0;
            std::string text = params->rgvarg[1].vt == VT_BSTR ? BstrToUtf8(params->rgvarg[1].bstrVal) : "";
            e.args = {text, std::to_string(e.number)};
            h_->Push(std::move(e));
            return S_OK;
        }
        return S_OK;
    }
    // eventMutex held.
    void PushStateLocked();

private:
    ~EventSink() = default;
    tamsk_handle* h_;
    std::atomic<ULONG> refs_{1};
};

QueuedEvent StateEvent(const StreamStatus& s) {
    QueuedEvent e;
    e.kind = TAMSK_EVENT_STATE;
    e.number = StateCode(s.state);
    if (s.state == StreamState::Playing) {
        e.width = s.width;
        e.height = s.height;
        e.rate = s.fps;
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", s.fps);
        e.args = {StateName(s.state), s.codec, std::to_string(s.width) + "x" + std::to_string(s.height), rate};
    } else {
        e.args = {StateName(s.state), s.cause};
    }
    return e;
}

// eventMutex held: the queue's side of Push.
void PushLocked(tamsk_handle* h, QueuedEvent e) {
    if (h->events.size() >= kMaxQueued) return;
    if (e.kind == TAMSK_EVENT_FRAME) {
        if (h->frameQueued) return;
        h->frameQueued = true;
    }
    if (h->events.empty()) WriteFd(h->hostFd);
    h->events.push_back(std::move(e));
    h->wakePending = true;
    h->eventCv.notify_all();
}

void EventSink::PushStateLocked() { PushLocked(h_, StateEvent(h_->reader.Status())); }

// A debug line (any thread, the channel's lock held): the state it may
// change, and a log event when its level is asked for.
void OnDebugLine(tamsk_handle* h, const std::string& line) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(h->eventMutex);
        if (h->reader.Line(line)) {
            PushLocked(h, StateEvent(h->reader.Status()));
            wake = true;
        }
        int min = h->logLevel.load();
        if (min < TAMSK_LOG_OFF) {
            client::LogLine l = client::ClassifyLogLine(client::ReplaceAll(line, h->playUrl, h->playUrlHidden));
            if (l.level >= min) {
                QueuedEvent e;
                e.kind = TAMSK_EVENT_LOG;
                e.number = l.level;
                e.args = {l.text, l.source};
                PushLocked(h, std::move(e));
                wake = true;
            }
        }
    }
    // The library's thread calls the host's wakeup.
    if (wake) WriteFd(h->taskFd);
}

// ---- Member calls on the control's thread.

int ErrorOf(HRESULT hr, const EXCEPINFO& ex) {
    if (hr == DISP_E_EXCEPTION) {
        lastHresult = ex.scode;
        return TAMSK_ERROR_MEMBER_FAILED;
    }
    lastHresult = hr;
    if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE) return TAMSK_ERROR_WRONG_TYPE;
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME) return TAMSK_ERROR_NO_SUCH_MEMBER;
    if (hr == E_OUTOFMEMORY) return TAMSK_ERROR_NO_MEMORY;
    if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_PARAMNOTFOUND ||
        hr == E_INVALIDARG)
        return TAMSK_ERROR_INVALID_ARGUMENT;
    return TAMSK_ERROR_MEMBER_FAILED;
}

// The argument texts are copied before the call leaves its caller's thread.
struct Args {
    std::vector<int32_t> types;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

// Invokes m with args on the control (control's thread). *out gets the
// result; a string result is a new malloc'd text.
int InvokeMember(tamsk_handle* h, const tamsk_member& m, const Args& a, tamsk_value* out, HRESULT* hrOut) {
    const size_t n = a.types.size();
    VARIANT v[TAMSK_MAX_PARAMS + 1];
    for (size_t k = 0; k < n; ++k) {
        VariantInit(&v[k]);
        if (a.types[k] == TAMSK_TYPE_INT) {
            v[k].vt = VT_I4;
            v[k].lVal = a.ints[k];
        } else {
            v[k].vt = VT_BSTR;
            v[k].bstrVal = Utf8ToBstr(a.texts[k]);
        }
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO ex{};
    UINT argPos = 0;
    uint16_t kind = m.kind == TAMSK_MEMBER_PUT ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    HRESULT hr = DispatchCall(static_cast<IVeltro*>(h->control), m.dispid, kind, v, static_cast<UINT>(n), &result,
                              &ex, &argPos);
    for (size_t k = 0; k < n; ++k) VariantClear(&v[k]);
    *hrOut = hr;
    int rc;
    if (FAILED(hr)) {
        rc = ErrorOf(hr, ex);
    } else {
        lastHresult = hr;
        rc = hr == S_FALSE ? 1 : 0;
        if (out) {
            *out = tamsk_value{};
            if (m.kind == TAMSK_MEMBER_GET && m.type == TAMSK_TYPE_INT) {
                out->type = TAMSK_TYPE_INT;
                out->i = result.vt == VT_I4 ? result.lVal : 0;
            } else if (m.kind == TAMSK_MEMBER_GET && m.type == TAMSK_TYPE_STRING) {
                std::string text = result.vt == VT_BSTR ? BstrToUtf8(result.bstrVal) : "";
                char* copy = static_cast<char*>(std::malloc(text.size() + 1));
                if (!copy) {
                    rc = TAMSK_ERROR_NO_MEMORY;
                } else {
                    std::memcpy(copy, text.c_str(), text.size() + 1);
                    out->type = TAMSK_TYPE_STRING;
                    out->s = copy;
                }
            }
        }
    }
    ClearExcepInfo(&ex);
    VariantClear(&result);
    return rc;
}

// Play and Stop also tell the state reader what was asked.
void NoteStreamCall(tamsk_handle* h, const tamsk_member& m, const Args& a) {
    static const int playId = [] {
        bool named;
        const tamsk_member* p = Members().Find("Play", 1, &named);
        return p ? p->dispid : -1;
    }();
    static const int stopId = [] {
        bool named;
        const tamsk_member* p = Members().Find("Stop", 1, &named);
        return p ? p->dispid : -1;
    }();
    std::lock_guard<std::mutex> g(h->eventMutex);
    if (m.dispid == playId && m.kind == TAMSK_MEMBER_GET && !a.texts.empty()) {
        // A second Play while one plays is ignored by the control.
        StreamState s = h->reader.Status().state;
        if (s != StreamState::Idle) return;
        const std::string& url = a.texts[0];
        h->playUrl = url;
        h->playUrlHidden = HideUrlPassword(url);
        h->reader.Start(url);
        PushLocked(h, StateEvent(h->reader.Status()));
    } else if (m.dispid == stopId && m.kind == TAMSK_MEMBER_GET) {
        if (h->reader.Status().state == StreamState::Idle) return;
        h->reader.Stop();
        PushLocked(h, StateEvent(h->reader.Status()));
    }
}

// ---- Observation (control's thread).

void CheckObservations(tamsk_handle* h) {
    for (Observation& o : h->observations) {
        Args none;
        tamsk_value v{};
        HRESULT hr;
        int32_t saved = lastHresult;
        int rc = InvokeMember(h, *o.member, none, &v, &hr);
        lastHresult = saved;
        if (rc < 0) continue;
        bool changed;
        QueuedEvent e;
        e.kind = TAMSK_EVENT_PROPERTY;
        e.id = o.id;
        if (v.type == TAMSK_TYPE_STRING) {
            std::string s = v.s;
            tamsk_free(v.s);
            changed = !o.known || s != o.s;
            o.s = s;
            e.args = {o.member->name, s};
        } else {
            changed = !o.known || v.i != o.i;
            o.i = v.i;
            e.number = v.i;
            e.args = {o.member->name, std::to_string(v.i)};
        }
        o.known = true;
        if (changed) h->Push(std::move(e));
    }
}

// ---- The window (control's thread).

void UseHeadlessWindow(tamsk_handle* h) {
    h->control->Deactivate();
    h->hwnd = h->control->ActivateInPlace(h->width, h->height, 0);
    h->renderPainted = false;
    h->presents = h->hwnd ? GetWindowPresentCount(h->hwnd) : 0;
}

void RebuildFrameBuffer(tamsk_handle* h) {
    LONG unused = 0;
    h->control->get_UpDataDisplay(1, &unused);
}

void TryAttach(tamsk_handle* h) {
    if (!h->attachXid || h->attached) return;
    int32_t w = 0, hgt = 0;
    if (WatchX11WindowSize(h->attachXid) && GetX11WatchedSize(h->attachXid, &w, &hgt)) {
        h->control->Deactivate();
        HWND hwnd = h->control->ActivateInPlace(w, hgt, h->attachXid, 0, 0);
        if (hwnd) {
            h->hwnd = hwnd;
            h->width = w;
            h->height = hgt;
            h->attached = true;
            RebuildFrameBuffer(h);
            QueuedEvent e;
            e.kind = TAMSK_EVENT_WINDOW;
            e.number = 1;
            e.width = w;
            e.height = hgt;
            h->Push(std::move(e));
            return;
        }
        UseHeadlessWindow(h);
    }
    if (std::chrono::steady_clock::now() < h->attachDeadline) return;
    h->attachXid = 0;
    QueuedEvent e;
    e.kind = TAMSK_EVENT_WINDOW;
    e.number = IsX11DisplayLost() ? TAMSK_ERROR_NO_DISPLAY : TAMSK_ERROR_INVALID_ARGUMENT;
    h->Push(std::move(e));
}

// The host's window changed size, or went away.
void FollowWindow(tamsk_handle* h) {
    if (!h->attached) return;
    int32_t w = 0, hgt = 0;
    if (!GetX11WatchedSize(h->attachXid, &w, &hgt) || !IsWindow(h->hwnd)) {
        h->attached = false;
        h->attachXid = 0;
        UseHeadlessWindow(h);
        QueuedEvent e;
        e.kind = TAMSK_EVENT_WINDOW;
        e.number = 0;
        h->Push(std::move(e));
        return;
    }
    if (w == h->width && hgt == h->height) return;
    h->width = w;
    h->height = hgt;
    h->control->MoveControlWindow(RECT{0, 0, w, hgt});
    RebuildFrameBuffer(h);
}

void NoteFrames(tamsk_handle* h) {
    if (h->attached || !h->hwnd) return;
    uint32_t n = GetWindowPresentCount(h->hwnd);
    if (n == h->presents) return;
    h->framesTold += static_cast<uint32_t>(n - h->presents);
    h->presents = n;
    h->renderPainted = true;
    QueuedEvent e;
    e.kind = TAMSK_EVENT_FRAME;
    e.number = h->framesTold;
    e.width = h->width;
    e.height = h->height;
    h->Push(std::move(e));
}

// After every task and every batch of messages.
void AfterActivity(tamsk_handle* h) {
    if (!h->control) return;
    if (h->attachXid && !h->attached) TryAttach(h);
    FollowWindow(h);
    NoteFrames(h);
    CheckObservations(h);
    bool wake;
    {
        std::lock_guard<std::mutex> g(h->eventMutex);
        wake = h->wakePending;
        h->wakePending = false;
    }
    if (!wake) return;
    tamsk_wakeup_fn fn;
    void* data;
    {
        std::lock_guard<std::mutex> g(h->wakeMutex);
        fn = h->wakeFn;
        data = h->wakeData;
    }
    if (fn) fn(data);
}

// Runs the calls waiting; true when there were any.
bool RunTasks(tamsk_handle* h) {
    for (bool ran = false;; ran = true) {
        std::shared_ptr<Call> c;
        {
            std::lock_guard<std::mutex> g(h->taskMutex);
            if (h->tasks.empty()) return ran;
            c = h->tasks.front();
            h->tasks.pop_front();
            h->queued.fetch_sub(1);
        }
        int32_t hr = 0;
        lastHresult = 0;
        int rc = c->fn(*c);
        hr = lastHresult;
        std::lock_guard<std::mutex> g(c->m);
        c->rc = rc;
        c->hr = hr;
        c->done = true;
        c->answered = true;
        c->fn = nullptr;
        c->cv.notify_all();
    }
}

bool StartControl(tamsk_handle* h) {
    h->control = CVeltro::Create();
    if (!h->control) return false;
    h->hwnd = h->control->ActivateInPlace(h->width, h->height, 0);
    if (!h->hwnd) return false;
    h->presents = GetWindowPresentCount(h->hwnd);
    h->sink = new (std::nothrow) EventSink(h);
    if (!h->sink) return false;
    IConnectionPointContainer* container = h->control->events.Container();
    if (FAILED(container->FindConnectionPoint(DIID__IVeltroEvents, &h->point)) || !h->point) return false;
    if (FAILED(h->point->Advise(h->sink, &h->cookie))) return false;
    return true;
}

void StopControl(tamsk_handle* h) {
    if (h->point) {
        if (h->cookie) h->point->Unadvise(h->cookie);
        h->point->Release();
        h->point = nullptr;
    }
    if (h->control) {
        h->control->get_Stop(0, nullptr);
        h->control->Deactivate();
        h->control->Release();
        h->control = nullptr;
    }
    if (h->sink) {
        h->sink->Release();
        h->sink = nullptr;
    }
    h->hwnd = 0;
}

// Stays awake a little for the next call, to spare its caller the wakeup
// of a sleeping thread. Messages wait meanwhile, at most kServeSpinUs.
void AwaitNextCall(tamsk_handle* h) {
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(kServeSpinUs);
    while (h->queued.load(std::memory_order_relaxed) == 0 && !h->quit.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
}

void ThreadMain(tamsk_handle* h, std::promise<bool>* started) {
    MessageLoop& loop = MessageLoop::ForCurrentThread();
    bool ok = StartControl(h);
    started->set_value(ok);
    if (!ok) {
        StopControl(h);
        return;
    }
    bool answered = false;
    while (!h->quit.load()) {
        int timeout = -1;
        if (!h->observations.empty()) timeout = kObservePollMs;
        if (h->attachXid && !h->attached) timeout = kAttachPollMs;
        if (answered) AwaitNextCall(h);
        pollfd fds[2] = {{h->taskFd, POLLIN, 0}, {loop.Fd(), POLLIN, 0}};
        // Whoever queues a call after this store writes taskFd; a call queued
        // before it is seen here, so the thread never sleeps on one.
        h->serving.store(false);
        if (h->queued.load() > 0 || h->innerCalls || h->quit.load()) {
            h->serving.store(true);
        } else {
            int r = poll(fds, 2, timeout);
            h->serving.store(true);
            if (r < 0) continue;
            if (fds[0].revents & POLLIN) DrainFd(h->taskFd);
        }
        h->innerCalls = false;
        answered = RunTasks(h);
        loop.Pump();
        AfterActivity(h);
    }
    RunTasks(h);
    StopControl(h);
    loop.Pump();
}

// Hands fn to the control's thread and waits for it; on that thread, runs
// it at once.
int Marshal(tamsk_handle* h, std::function<int(Call&)> fn, std::shared_ptr<Call>* keep = nullptr) {
    auto c = std::make_shared<Call>();
    if (std::this_thread::get_id() == h->threadId) {
        // From the wakeup callback: at once. The loop looks at what the call
        // changed once the callback has returned.
        lastHresult = 0;
        int rc = fn(*c);
        h->innerCalls = true;
        if (keep) *keep = c;
        return rc;
    }
    c->fn = std::move(fn);
    {
        std::lock_guard<std::mutex> g(h->taskMutex);
        h->tasks.push_back(c);
        h->queued.fetch_add(1);
    }
    if (!h->serving.load()) WriteFd(h->taskFd);
    // Most answers come within a few microseconds: a short spin spares the
    // caller a sleep and a wakeup.
    auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
    while (!c->answered.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spinEnd)
        std::this_thread::yield();
    std::unique_lock<std::mutex> lock(c->m);
    if (!c->cv.wait_for(lock, std::chrono::milliseconds(TAMSK_MAX_WAIT_MS), [&] { return c->done; })) {
        c->abandoned = true;
        return TAMSK_ERROR_TIMEOUT;
    }
    lastHresult = c->hr;
    if (keep) *keep = c;
    return c->rc;
}

int CallMember(tamsk_handle* h, const char* name, const tamsk_value* args, int count, tamsk_value* result,
               int wantType) {
    if (result) *result = tamsk_value{};
    if (!h || !name || count < 0 || count > TAMSK_MAX_PARAMS + 1 || (count > 0 && !args))
        return TAMSK_ERROR_INVALID_ARGUMENT;
    bool named = false;
    const tamsk_member* m = Members().Find(name, count, &named);
    if (!m) {
        lastHresult = DISP_E_MEMBERNOTFOUND;
        return named ? TAMSK_ERROR_INVALID_ARGUMENT : TAMSK_ERROR_NO_SUCH_MEMBER;
    }
    if (wantType != TAMSK_TYPE_NONE && m->type != wantType) {
        lastHresult = DISP_E_TYPEMISMATCH;
        return TAMSK_ERROR_WRONG_TYPE;
    }
    auto a = std::make_shared<Args>();
    for (int k = 0; k < count; ++k) {
        int32_t want = k < m->param_count ? m->param_types[k] : m->type;
        if (args[k].type != want) {
            lastHresult = DISP_E_TYPEMISMATCH;
            return TAMSK_ERROR_WRONG_TYPE;
        }
        if (want == TAMSK_TYPE_STRING && !args[k].s) return TAMSK_ERROR_INVALID_ARGUMENT;
        a->types.push_back(want);
        a->ints.push_back(args[k].i);
        a->texts.push_back(want == TAMSK_TYPE_STRING ? args[k].s : "");
    }
    std::shared_ptr<Call> c;
    int rc = Marshal(
        h,
        [h, m, a](Call& call) {
            NoteStreamCall(h, *m, *a);
            HRESULT hr;
            return InvokeMember(h, *m, *a, &call.result, &hr);
        },
        &c);
    if (rc >= 0 && c && result) {
        *result = c->result;
        c->resultTaken = true;
    }
    return rc;
}

}  // namespace

void tamsk_handle::Push(QueuedEvent e) {
    std::lock_guard<std::mutex> g(eventMutex);
    PushLocked(this, std::move(e));
}

// ---- The interface

extern "C" {

uint32_t tamsk_api_version(void) { return TAMSK_API_VERSION; }

int tamsk_keep_ffmpeg_log(void) { return tamsk::KeepMediaLibraryLog() ? TAMSK_OK : TAMSK_ERROR_INVALID_ARGUMENT; }

const char* tamsk_error_string(int error) {
    switch (error) {
        case TAMSK_OK: return "success";
        case TAMSK_ERROR_NO_MEMORY: return "out of memory";
        case TAMSK_ERROR_INVALID_ARGUMENT: return "invalid argument";
        case TAMSK_ERROR_NO_SUCH_MEMBER: return "no such member";
        case TAMSK_ERROR_WRONG_TYPE: return "wrong type";
        case TAMSK_ERROR_NOT_ATTACHED: return "not attached to a window";
        case TAMSK_ERROR_MEMBER_FAILED: return "the member failed";
        case TAMSK_ERROR_TIMEOUT: return "the control did not answer in time";
        case TAMSK_ERROR_ATTACHED: return "attached to a window";
        case TAMSK_ERROR_NO_DISPLAY: return "no X display";
        case TAMSK_ERROR_WRONG_THREAD: return "not allowed on the library's own thread";
        case TAMSK_ERROR_START_FAILED: return "the control could not be started";
        default: return error > 0 ? "success" : "unknown error";
    }
}

int32_t tamsk_last_hresult(void) { return lastHresult; }

void tamsk_free(const void* memory) { std::free(const_cast<void*>(memory)); }

tamsk_handle* tamsk_create(void) {
    auto* h = new (std::nothrow) tamsk_handle();
    if (!h) return nullptr;
    h->taskFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    h->hostFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (h->taskFd < 0 || h->hostFd < 0) {
        if (h->taskFd >= 0) close(h->taskFd);
        if (h->hostFd >= 0) close(h->hostFd);
        delete h;
        return nullptr;
    }
    h->debugToken = AddDebugCapture([h](const std::string& line) { OnDebugLine(h, line); });
    std::promise<bool> started;
    std::future<bool> ok = started.get_future();
    h->thread = std::thread(ThreadMain, h, &started);
    h->threadId = h->thread.get_id();
    if (!ok.get()) {
        h->quit = true;
        h->thread.join();
        RemoveDebugCapture(h->debugToken);
        close(h->taskFd);
        close(h->hostFd);
        delete h;
        return nullptr;
    }
    return h;
}

int tamsk_destroy(tamsk_handle* h) {
    if (!h) return TAMSK_OK;
    if (std::this_thread::get_id() == h->threadId) return TAMSK_ERROR_WRONG_THREAD;
    h->quit = true;
    WriteFd(h->taskFd);
    h->thread.join();
    RemoveDebugCapture(h->debugToken);
    // Callers that gave up waiting left their calls behind: answer them.
    for (auto& c : h->tasks) {
        std::lock_guard<std::mutex> g(c->m);
        c->rc = TAMSK_ERROR_TIMEOUT;
        c->done = true;
        c->cv.notify_all();
    }
    close(h->taskFd);
    close(h->hostFd);
    delete h;
    return TAMSK_OK;
}

int tamsk_set_int(tamsk_handle* h, const char* name, int32_t value) {
    tamsk_value v = tamsk_int(value);
    return CallMember(h, name, &v, 1, nullptr, TAMSK_TYPE_INT);
}

int tamsk_set_string(tamsk_handle* h, const char* name, const char* utf8) {
    if (!utf8) return TAMSK_ERROR_INVALID_ARGUMENT;
    tamsk_value v = tamsk_str(utf8);
    return CallMember(h, name, &v, 1, nullptr, TAMSK_TYPE_STRING);
}

int tamsk_get_int(tamsk_handle* h, const char* name, int32_t* out) {
    if (!out) return TAMSK_ERROR_INVALID_ARGUMENT;
    tamsk_value r{};
    int rc = CallMember(h, name, nullptr, 0, &r, TAMSK_TYPE_INT);
    if (rc >= 0) *out = r.i;
    return rc;
}

int tamsk_get_string(tamsk_handle* h, const char* name, char** out) {
    if (!out) return TAMSK_ERROR_INVALID_ARGUMENT;
    *out = nullptr;
    tamsk_value r{};
    int rc = CallMember(h, name, nullptr, 0, &r, TAMSK_TYPE_STRING);
    if (rc >= 0) *out = const_cast<char*>(r.s);
    return rc;
}

int tamsk_call(tamsk_handle* h, const char* name, const tamsk_value* args, int count, tamsk_value* result) {
    return CallMember(h, name, args, count, result, TAMSK_TYPE_NONE);
}

int tamsk_members(const tamsk_member** list) {
    if (list) *list = Members().rows.data();
    return static_cast<int>(Members().rows.size());
}

int tamsk_wait_event(tamsk_handle* h, int timeout_ms, tamsk_event* event) {
    if (!h || !event) return TAMSK_ERROR_INVALID_ARGUMENT;
    std::unique_lock<std::mutex> lock(h->eventMutex);
    auto ready = [h] { return !h->events.empty(); };
    if (timeout_ms < 0) h->eventCv.wait(lock, ready);
    else if (timeout_ms > 0) h->eventCv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
    *event = tamsk_event{};
    if (h->events.empty()) return 0;
    h->current = std::move(h->events.front());
    h->events.pop_front();
    if (h->current.kind == TAMSK_EVENT_FRAME) h->frameQueued = false;
    if (h->events.empty()) DrainFd(h->hostFd);
    const QueuedEvent& e = h->current;
    event->kind = e.kind;
    event->id = e.id;
    event->number = e.number;
    event->width = e.width;
    event->height = e.height;
    event->rate = e.rate;
    event->arg_count = static_cast<int32_t>(e.args.size() < 4 ? e.args.size() : 4);
    for (int k = 0; k < event->arg_count; ++k) event->args[k] = e.args[k].c_str();
    return 1;
}

int tamsk_set_wakeup_callback(tamsk_handle* h, tamsk_wakeup_fn fn, void* data) {
    if (!h) return TAMSK_ERROR_INVALID_ARGUMENT;
    {
        std::lock_guard<std::mutex> g(h->wakeMutex);
        h->wakeFn = fn;
        h->wakeData = data;
    }
    // Events already waiting are told at once.
    bool waiting;
    {
        std::lock_guard<std::mutex> g(h->eventMutex);
        waiting = !h->events.empty();
        if (waiting) h->wakePending = true;
    }
    if (waiting) WriteFd(h->taskFd);
    return TAMSK_OK;
}

int tamsk_get_wakeup_fd(tamsk_handle* h) { return h ? h->hostFd : TAMSK_ERROR_INVALID_ARGUMENT; }

int tamsk_set_log_level(tamsk_handle* h, int level) {
    if (!h || level < TAMSK_LOG_DEBUG || level > TAMSK_LOG_OFF) return TAMSK_ERROR_INVALID_ARGUMENT;
    h->logLevel = level;
    return TAMSK_OK;
}

int tamsk_observe(tamsk_handle* h, uint64_t id, const char* name) {
    if (!h || !name) return TAMSK_ERROR_INVALID_ARGUMENT;
    bool named = false;
    const tamsk_member* m = Members().Find(name, 0, &named);
    if (!m || m->kind != TAMSK_MEMBER_GET) return named ? TAMSK_ERROR_INVALID_ARGUMENT : TAMSK_ERROR_NO_SUCH_MEMBER;
    return Marshal(h, [h, id, m](Call&) {
        for (Observation& o : h->observations)
            if (o.id == id) {
                o = Observation{id, m, false, 0, {}};
                return TAMSK_OK;
            }
        h->observations.push_back(Observation{id, m, false, 0, {}});
        return TAMSK_OK;
    });
}

int tamsk_unobserve(tamsk_handle* h, uint64_t id) {
    if (!h) return TAMSK_ERROR_INVALID_ARGUMENT;
    return Marshal(h, [h, id](Call&) {
        for (auto it = h->observations.begin(); it != h->observations.end(); ++it)
            if (it->id == id) {
                h->observations.erase(it);
                return TAMSK_OK;
            }
        return TAMSK_ERROR_INVALID_ARGUMENT;
    });
}

int tamsk_render_sw(tamsk_handle* h, int width, int height, int stride, int format, void* pixels) {
    if (!h || !pixels || width <= 0 || height <= 0 || width > kMaxRenderSide || height > kMaxRenderSide ||
        stride < width * 4 || (format != TAMSK_FORMAT_BGRA && format != TAMSK_FORMAT_RGBA))
        return TAMSK_ERROR_INVALID_ARGUMENT;
    return Marshal(h, [h, width, height, stride, format, pixels](Call& call) {
        if (h->attached || h->attachXid) return TAMSK_ERROR_ATTACHED;
        if (!h->hwnd) return TAMSK_ERROR_START_FAILED;
        MessageLoop::ForCurrentThread().Pump();
        if (width != h->width || height != h->height) {
            h->width = width;
            h->height = height;
            SetClientSize(h->hwnd, width, height);
            RebuildFrameBuffer(h);
            h->renderPainted = false;
        }
        HDC surface = GetWindowSurface(h->hwnd);
        if (!h->renderPainted) {
            RECT bounds{0, 0, width, height};
            h->control->DrawView(surface, &bounds);
            h->renderPainted = true;
        }
        SurfacePixels src{};
        if (!surface || !GetSurfacePixels(surface, &src) || src.width < width || src.height < height)
            return TAMSK_ERROR_START_FAILED;
        // The caller may have stopped waiting: then its memory is not ours.
        std::lock_guard<std::mutex> g(call.m);
        if (call.abandoned) return TAMSK_ERROR_TIMEOUT;
        // Straight into the host's rows: the converter writes width pixels
        // a row and nothing past them (its tail is done through a buffer of
        // its own), so a stride's padding stays as the host left it.
        uint8_t* dst = static_cast<uint8_t*>(pixels);
        // BGR bytes to B, G, R, A; read as R, G, B they give R, G, B, A.
        if (format == TAMSK_FORMAT_BGRA)
            libyuv::RGB24ToARGB(src.bits, src.pitch, dst, stride, width, height);
        else
            libyuv::RAWToARGB(src.bits, src.pitch, dst, stride, width, height);
        return TAMSK_OK;
    });
}

int tamsk_input_mouse(tamsk_handle* h, int action, int x, int y, int buttons, int modifiers) {
    if (!h || action < TAMSK_MOUSE_MOVE || action > TAMSK_MOUSE_RELEASE) return TAMSK_ERROR_INVALID_ARGUMENT;
    if (action != TAMSK_MOUSE_MOVE && buttons != TAMSK_BUTTON_LEFT && buttons != TAMSK_BUTTON_RIGHT &&
        buttons != TAMSK_BUTTON_MIDDLE)
        return TAMSK_ERROR_INVALID_ARGUMENT;
    const uint32_t now = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    return Marshal(h, [h, action, x, y, buttons, modifiers, now](Call&) {
        if (h->attached || h->attachXid) return TAMSK_ERROR_ATTACHED;
        if (x < 0 || y < 0 || x >= h->width || y >= h->height) return TAMSK_OK;
        WPARAM keys = 0;
        if (modifiers & TAMSK_MOD_SHIFT) keys |= MK_SHIFT;
        if (modifiers & TAMSK_MOD_CONTROL) keys |= MK_CONTROL;
        UINT msg = WM_MOUSEMOVE;
        if (action == TAMSK_MOUSE_MOVE) {
            if (buttons & TAMSK_BUTTON_LEFT) keys |= MK_LBUTTON;
            if (buttons & TAMSK_BUTTON_RIGHT) keys |= MK_RBUTTON;
            if (buttons & TAMSK_BUTTON_MIDDLE) keys |= MK_MBUTTON;
        } else if (action == TAMSK_MOUSE_PRESS) {
            if (buttons == TAMSK_BUTTON_LEFT) {
                msg = h->clicks.Press(now, x, y) ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
                keys |= MK_LBUTTON;
            } else {
                h->clicks.Reset();
                if (buttons != TAMSK_BUTTON_RIGHT) return TAMSK_OK;
                msg = WM_RBUTTONDOWN;
                keys |= MK_RBUTTON;
            }
        } else {
            if (buttons == TAMSK_BUTTON_LEFT) msg = WM_LBUTTONUP;
            else if (buttons == TAMSK_BUTTON_RIGHT) msg = WM_RBUTTONUP;
            else return TAMSK_OK;
        }
        SendMessage(h->hwnd, msg, keys, MAKELPARAM(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
        return TAMSK_OK;
    });
}

int tamsk_input_key(tamsk_handle* h, uint32_t keysym, int pressed, int modifiers) {
    if (!h) return TAMSK_ERROR_INVALID_ARGUMENT;
    return Marshal(h, [h, keysym, pressed](Call&) {
        if (h->attached || h->attachXid) return TAMSK_ERROR_ATTACHED;
        constexpr UINT kKeyDown = 0x0100, kKeyUp = 0x0101;
        SendMessage(h->hwnd, pressed ? kKeyDown : kKeyUp, keysym, 0);
        return TAMSK_OK;
    });
}

int tamsk_attach_x11(tamsk_handle* h, unsigned long xid, int flags) {
    if (!h || !xid || flags != 0) return TAMSK_ERROR_INVALID_ARGUMENT;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return TAMSK_ERROR_NO_DISPLAY;
    return Marshal(h, [h, xid](Call&) {
        if (h->attached || h->attachXid) return TAMSK_ERROR_ATTACHED;
        h->attachXid = xid;
        h->attachDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TAMSK_MAX_WAIT_MS);
        TryAttach(h);
        return TAMSK_OK;
    });
}

int tamsk_detach(tamsk_handle* h) {
    if (!h) return TAMSK_ERROR_INVALID_ARGUMENT;
    return Marshal(h, [h](Call&) {
        if (!h->attached && !h->attachXid) return TAMSK_ERROR_NOT_ATTACHED;
        const bool was = h->attached;
        h->attached = false;
        h->attachXid = 0;
        if (was) {
            UseHeadlessWindow(h);
            RebuildFrameBuffer(h);
            QueuedEvent e;
            e.kind = TAMSK_EVENT_WINDOW;
            e.number = 0;
            h->Push(std::move(e));
        }
        return TAMSK_OK;
    });
}

}  // extern "C"
