// The smallest host of the control: makes one, puts it into a window (a
// top-level X window when there is a display, an offscreen one otherwise),
// plays the URL given on the command line and prints the control's events
// until it has played for the given seconds.
//
//   minimal-host URL [SECONDS]
//
// Build it against the installed package with CMake (find_package(tamsk))
// or with pkg-config:  c++ main.cpp $(pkg-config --cflags --libs tamsk)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tamsk/host.h>

using namespace tamsk;

namespace {

// Prints every event: its number and its text and number arguments.
class Printer final : public DispatchSink<DIID__IVeltroEvents> {
public:
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        std::string line = "event " + std::to_string(id);
        for (UINT i = params ? params->cArgs : 0; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            if (v.vt == VT_BSTR) line += " " + BstrToUtf8(v.bstrVal);
            else if (v.vt == VT_I4) line += " " + std::to_string(v.lVal);
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return S_OK;
    }

private:
    ~Printer() override = default;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: minimal-host URL [SECONDS]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
    std::printf("tamsk %s\n", LibraryVersion());

    const char* display = std::getenv("DISPLAY");
    unsigned long top = display && *display ? CreateX11TopLevel(640, 480, "minimal-host") : 0;
    IVeltro* control = CreateControl();
    if (!control || !ActivateControl(control, 640, 480, top)) {
        std::fprintf(stderr, "minimal-host: no window for the control\n");
        return 1;
    }

    // Events come through the connection point of the event interface.
    IConnectionPointContainer* cpc = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    auto* printer = new Printer;
    if (SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)))) {
        cpc->FindConnectionPoint(DIID__IVeltroEvents, &point);
        cpc->Release();
    }
    if (point) point->Advise(printer, &cookie);

    BSTR url = Utf8ToBstr(argv[1]);
    LONG result = 0;
    control->get_Play(url, &result);
    SysFreeString(url);

    // The thread that made the control pumps its messages: events, paints
    // and the display's input all arrive here.
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        MessageLoop::ForCurrentThread().WaitAndPump(20);
        BOOL closed = 0;
        if (top && (!GetX11TopLevelState(top, nullptr, nullptr, &closed) || closed)) break;
    }

    control->get_Stop(0, nullptr);
    MessageLoop::ForCurrentThread().Pump();
    if (point) {
        point->Unadvise(cookie);
        point->Release();
    }
    printer->Release();
    DeactivateControl(control);
    control->Release();
    if (top) DestroyX11TopLevel(top);
    std::printf("done\n");
    return 0;
}
