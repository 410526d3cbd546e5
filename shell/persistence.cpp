// What a host saves of the control: its extent and nothing else. Every
// automation property keeps its default across a save and a load.
//
// Stream layout (little-endian): a 32-bit format number (1), then each
// persisted property of the table below in its order, as its type (a
// 16-bit VARTYPE) followed by its 32-bit value. A storage holds that stream
// under the name "Contents".
#include "shell/control.h"

namespace tamsk {

namespace {

constexpr uint32_t kPersistFormat = 1;
const OLECHAR kContentsStream[] = u"Contents";

struct PersistedProperty {
    const char* name;
    VARTYPE vt;
    LONG SIZEL::*field;
};
constexpr PersistedProperty kPersisted[] = {
    {"_cx", VT_UI4, &SIZEL::cx},
    {"_cy", VT_UI4, &SIZEL::cy},
};
constexpr ULONG kPersistedBytes = 4 + std::size(kPersisted) * (2 + 4);

HRESULT WriteAll(IStream* s, const void* p, ULONG n) {
    ULONG done = 0;
    HRESULT hr = s->Write(p, n, &done);
    if (FAILED(hr)) return hr;
    return done == n ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadAll(IStream* s, void* p, ULONG n) {
    ULONG done = 0;
    HRESULT hr = s->Read(p, n, &done);
    if (FAILED(hr)) return hr;
    return done == n ? S_OK : STG_E_READFAULT;
}

}  // namespace

HRESULT ControlFramework::GetClassID(CLSID* pClassID) {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_Veltro;
    return S_OK;
}

HRESULT ControlFramework::IsDirty() { return dirty ? S_OK : S_FALSE; }

HRESULT ControlFramework::Load(IStream* pStm) {
    if (!pStm) return E_POINTER;
    uint8_t bytes[kPersistedBytes];
    HRESULT hr = ReadAll(pStm, bytes, sizeof bytes);
    if (FAILED(hr)) return hr;
    uint32_t format;
    std::memcpy(&format, bytes, 4);
    if (format != kPersistFormat) return E_FAIL;
    // Read whole before anything is taken: a bad stream changes nothing.
    SIZEL loaded = extent;
    const uint8_t* p = bytes + 4;
    for (const PersistedProperty& prop : kPersisted) {
        VARTYPE vt;
        uint32_t value;
        std::memcpy(&vt, p, 2);
        std::memcpy(&value, p + 2, 4);
        p += 6;
        if (vt != prop.vt) return DISP_E_TYPEMISMATCH;
        loaded.*prop.field = static_cast<LONG>(value);
    }
    extent = loaded;
    dirty = false;
    return S_OK;
}

HRESULT ControlFramework::Save(IStream* pStm, BOOL fClearDirty) {
    if (!pStm) return E_POINTER;
    uint8_t bytes[kPersistedBytes];
    std::memcpy(bytes, &kPersistFormat, 4);
    uint8_t* p = bytes + 4;
    for (const PersistedProperty& prop : kPersisted) {
        uint32_t value = static_cast<uint32_t>(extent.*prop.field);
        std::memcpy(p, &prop.vt, 2);
        std::memcpy(p + 2, &value, 4);
        p += 6;
    }
    HRESULT hr = WriteAll(pStm, bytes, sizeof bytes);
    if (SUCCEEDED(hr) && fClearDirty) dirty = false;
    return hr;
}

HRESULT ControlFramework::GetSizeMax(ULARGE_INTEGER* pCbSize) {
    if (!pCbSize) return E_POINTER;
    pCbSize->QuadPart = kPersistedBytes;
    return S_OK;
}

HRESULT ControlFramework::InitNew() { return S_OK; }

HRESULT ControlFramework::InitNew(IStorage* pStg) { return pStg ? S_OK : E_POINTER; }

HRESULT ControlFramework::Load(IStorage* pStg) {
    if (!pStg) return E_POINTER;
    IStream* s = nullptr;
    HRESULT hr = pStg->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
    if (FAILED(hr)) return hr;
    hr = Load(s);
    s->Release();
    return hr;
}

HRESULT ControlFramework::Save(IStorage* pStgSave, BOOL) {
    if (!pStgSave) return E_POINTER;
    IStream* s = nullptr;
    HRESULT hr = pStgSave->CreateStream(kContentsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s);
    if (FAILED(hr)) return hr;
    hr = Save(s, TRUE);
    s->Release();
    return hr;
}

HRESULT ControlFramework::SaveCompleted(IStorage*) { return S_OK; }
HRESULT ControlFramework::HandsOffStorage() { return S_OK; }

}  // namespace tamsk
