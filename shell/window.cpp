// The control's window: its message map, painting and the view-drawing
// path. Every message of the window arrives on the control's thread.
#include "shell/control.h"

#include "render/compositor.h"
#include "render/mouse_input.h"

namespace tamsk {

namespace {

// Messages a container reflects back to the control it holds: the original
// message number plus this base.
constexpr UINT OCM__BASE = WM_USER + 0x1C00;
constexpr UINT kReflected[] = {
    0x002B,  // WM_DRAWITEM
    0x002C,  // WM_MEASUREITEM
    0x002D,  // WM_DELETEITEM
    0x002E,  // WM_VKEYTOITEM
    0x002F,  // WM_CHARTOITEM
    0x0039,  // WM_COMPAREITEM
    0x004E,  // WM_NOTIFY
    0x0111,  // WM_COMMAND
    0x0114,  // WM_HSCROLL
    0x0115,  // WM_VSCROLL
    0x0132,  // WM_CTLCOLORMSGBOX
    0x0133,  // WM_CTLCOLOREDIT
    0x0134,  // WM_CTLCOLORLISTBOX
    0x0135,  // WM_CTLCOLORBTN
    0x0136,  // WM_CTLCOLORDLG
    0x0137,  // WM_CTLCOLORSCROLLBAR
    0x0138,  // WM_CTLCOLORSTATIC
    0x0210,  // WM_PARENTNOTIFY
};

bool IsReflected(UINT msg) {
    for (UINT m : kReflected)
        if (msg == OCM__BASE + m) return true;
    return false;
}

using MouseHandler = void (*)(ControlRecord&, LPARAM);

// The control's own entries, tried first.
struct MouseEntry {
    UINT msg;
    MouseHandler handler;
};
constexpr MouseEntry kMouseMap[] = {
    {WM_MOUSEMOVE, OnMouseMove},         {WM_LBUTTONDOWN, OnLButtonDown}, {WM_LBUTTONUP, OnLButtonUp},
    {WM_LBUTTONDBLCLK, OnLButtonDblClk}, {WM_RBUTTONUP, OnRButtonUp},
};

}  // namespace

DrawInfo ContentDrawInfo(HDC dc, const RECT* bounds) {
    DrawInfo di{};
    di.cbSize = kDrawInfoSize;
    di.dwDrawAspect = DVASPECT_CONTENT;
    di.lindex = -1;
    di.hdcDraw = dc;
    di.prcBounds = bounds;
    return di;
}

LRESULT CVeltro::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    // A handler may raise events or call the site, and their code may
    // release the control: it is held from before the handler starts until
    // after it has ended, and nothing of it is touched after the release,
    // which may destroy it. A control already on its way out (count 0) is
    // not revived.
    auto held = [this](auto handler) {
        const bool hold = refCount.load() > 0;
        if (hold) HoldControl();
        handler();
        if (hold) ReleaseControl();
    };
    for (const MouseEntry& e : kMouseMap) {
        if (e.msg != msg) continue;
        held([&] { e.handler(*this, lParam); });
        return 0;
    }
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = reinterpret_cast<HDC>(wParam);
        if (!dc) dc = BeginPaint(hwnd, &ps);
        if (!dc) return 0;
        RECT client{0, 0, 0, 0};
        GetClientRect(hwnd, &client);
        DrawInfo di = ContentDrawInfo(dc, &client);
        OnDrawAdvanced(di);
        if (!wParam) EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_MOUSEACTIVATE:
        // The framework's part, then default processing.
        held([&] { OnFocusMessage(msg, wParam); });
        handled = false;
        return 0;
    case WM_TAMSK_NOTIFY:
        events.DeliverPending();
        return 0;
    case WM_NCDESTROY:
        // The window is gone; playback goes on until Stop.
        events.DropPending();
        window = 0;
        return 0;
    default:
        if (IsReflected(msg)) return DefWindowProc(hwnd, msg, wParam, lParam);
        handled = false;
        return 0;
    }
}

HRESULT CVeltro::OnDrawAdvanced(DrawInfo& di) {
    if (di.hdcDraw && di.prcBounds) PaintControl(*this, di.hdcDraw, *di.prcBounds);
    return S_OK;
}

HRESULT CVeltro::DrawView(HDC dc, const RECT* bounds) {
    if (!dc || !bounds) return E_INVALIDARG;
    DrawInfo di = ContentDrawInfo(dc, bounds);
    return OnDrawAdvanced(di);
}

}  // namespace tamsk
