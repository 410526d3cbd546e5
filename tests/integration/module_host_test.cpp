// A host that knows the control only through the registry: it registers
// the module, creates the control by ProgID (the module loaded with dlopen,
// the control made by its class object), activates it in place through a
// site, connects an event sink, plays a clip, receives "stopped" when the
// clip ends, and lets go of the control while it plays: every pipeline
// thread has ended when the last Release returns, and the module may go.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/common/create_control.h"
#include "platform/com/registry.h"
#include "platform/window/window.h"
#include "shell/interfaces.h"
#include "host/common/control_site.h"
#include "tests/support/thread_count.h"

namespace tamsk {
namespace {

template <class Cond>
bool PumpUntil(Cond cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MessageLoop::ForCurrentThread().WaitAndPump(10);
    }
    return true;
}

class MessageSink final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IVeltroEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == DISPID_SendMsgToClient && params && params->cArgs == 1 && params->rgvarg[0].vt == VT_BSTR)
            messages.push_back(BstrToUtf8(params->rgvarg[0].bstrVal));
        return S_OK;
    }
    std::atomic<ULONG> refs{1};
    std::vector<std::string> messages;
};

std::string ModuleFile() {
    char resolved[PATH_MAX];
    return realpath(TAMSK_MODULE_FILE, resolved) ? resolved : TAMSK_MODULE_FILE;
}

std::string MakeClip() {
    std::string path = std::string(TAMSK_SAMPLE_DIR) + "/module_host_clip.mp4";
    if (std::filesystem::exists(path)) return path;
    std::filesystem::create_directories(TAMSK_SAMPLE_DIR);
    std::string cmd = "ffmpeg -y -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=160x120:rate=25 "
                      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -pix_fmt yuv420p "
                      "-c:a aac -shortest '" + path + ".$$.part.mp4' && mv '" + path + ".$$.part.mp4' '" + path + "'";
    return std::system(cmd.c_str()) == 0 ? path : "";
}

TEST(ModuleHost, CreatedFromTheRegistryPlaysGetsEventsAndEndsItsThreadsOnRelease) {
    char dir[] = "/tmp/tamsk-host-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    setenv("XDG_CONFIG_HOME", dir, 1);
    setenv("TAMSK_SYSTEM_REGISTRY", (std::string(dir) + "/system").c_str(), 1);
    setenv("TAMSK_AUDIO", "null", 1);
    std::string clip = MakeClip();
    ASSERT_FALSE(clip.empty());
    ASSERT_EQ(std::system((std::string(TAMSK_REGSVR) + " --user '" + ModuleFile() + "' >/dev/null").c_str()), 0);

    // A sanitizer starts a thread of its own with the process's first
    // other thread: let that happen before the count.
    std::thread([] {}).join();
    int baseline = testing::ThreadCount();
    ControlModule module;
    std::string error;
    IUnknown* unk = nullptr;
    ASSERT_EQ(CreateControlByProgId("Tamsk.Veltro", "", IID_IUnknown, reinterpret_cast<void**>(&unk), &module,
                                    &error),
              S_OK)
        << error;
    EXPECT_EQ(module.path, ModuleFile());

    ControlSite site(0, RECT{10, 20, 330, 260});
    IOleObject* ole = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
    ASSERT_EQ(ole->SetClientSite(&site), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, -1, 0, nullptr), S_OK);

    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
    IConnectionPoint* cp = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__IVeltroEvents, &cp), S_OK);
    MessageSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);

    IVeltro* veltro = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IVeltro, reinterpret_cast<void**>(&veltro)), S_OK);
    BSTR url = Utf8ToBstr(clip);
    LONG result = 0;
    EXPECT_EQ(veltro->get_Play(url, &result), S_OK);
    SysFreeString(url);
    // The clip ends and is reopened: the host hears "stopped".
    EXPECT_TRUE(PumpUntil([&] { return !sink.messages.empty(); }, std::chrono::seconds(20)));
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_EQ(sink.messages[0], "stopped");
    // Read, video and audio threads (the reopened clip's workers may be on
    // their way).
    EXPECT_TRUE(PumpUntil([&] { return testing::ThreadCount() >= baseline + 3; }, std::chrono::seconds(10)));

    // The host lets go while the control plays.
    EXPECT_EQ(cp->Unadvise(cookie), S_OK);
    cp->Release();
    cpc->Release();
    veltro->Release();
    ole->Release();
    EXPECT_EQ(unk->Release(), 0u);
    // Joined already; the system may list an ended thread a moment longer.
    EXPECT_TRUE(PumpUntil([&] { return testing::ThreadCount() <= baseline; }, std::chrono::seconds(5)))
        << testing::ThreadCount() << " threads, " << baseline << " before";
    EXPECT_EQ(sink.refs.load(), 1u);
    EXPECT_EQ(site.refs, 1u);
    MessageLoop::ForCurrentThread().Pump();
    EXPECT_TRUE(UnloadControlModule(&module));

    std::system((std::string(TAMSK_REGSVR) + " -u --user '" + ModuleFile() + "' >/dev/null").c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tamsk
