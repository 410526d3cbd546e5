/*
 * Provides streams and a flat storage that live only in memory. A stream is a position of its own
 * over a byte vector held by shared pointer, so clones and streams opened from one storage entry
 * see each other's writes while they move independently. The storage maps names to such vectors
 * and wraps one in a new stream on each create or open. Because the vector is shared, removing or
 * replacing an entry does not disturb streams already open on it. Writes take effect at once, with
 * no transactions.
 */
#include "platform/com/storage.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace tamsk {

// A size of 0 is raised to 1 so that a null result means failure; malloc(0) may return null on
// success.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

namespace {

using Bytes = std::vector<uint8_t>;

// Streams larger than this are refused: a host's saved state is small.
constexpr uint64_t kMaxStreamBytes = 64u << 20;

class MemoryStream final : public SingleInterfaceObject<IStream, IID_IStream> {
public:
    explicit MemoryStream(std::shared_ptr<Bytes> bytes) : bytes_(std::move(bytes)) {}

    // IStream extends ISequentialStream, so the same object answers for both. The pointer handed
    // out is a new reference, hence the AddRef.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv && riid == IID_ISequentialStream) {
            *ppv = static_cast<ISequentialStream*>(this);
            AddRef();
            return S_OK;
        }
        return SingleInterfaceObject::QueryInterface(riid, ppv);
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        // Seek and SetSize can leave pos_ beyond the end, where the plain subtraction would wrap
        // to a huge count; left is then 0. With 10 bytes and pos_ at 8, a read of 4 gives 2 bytes,
        // moves pos_ to 10 and returns S_FALSE.
        uint64_t left = pos_ < bytes_->size() ? bytes_->size() - pos_ : 0;
        ULONG n = cb < left ? cb : static_cast<ULONG>(left);
        if (n) std::memcpy(pv, bytes_->data() + pos_, n);
        pos_ += n;
        if (pcbRead) *pcbRead = n;
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if (pos_ + cb > kMaxStreamBytes) return STG_E_MEDIUMFULL;
        try {
            // Growing fills with zeros, so a write past the end leaves a zeroed gap: 10 bytes,
            // pos_ at 20 and a write of 4 give 24 bytes, with 10 to 19 zero. When growing fails,
            // bytes and position are unchanged.
            if (bytes_->size() < pos_ + cb) bytes_->resize(pos_ + cb);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        if (cb) std::memcpy(bytes_->data() + pos_, pv, cb);
        pos_ += cb;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        // -1 marks an unknown origin, since the valid bases are never negative.
        int64_t base = origin == STREAM_SEEK_SET   ? 0
                       : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(pos_)
                       : origin == STREAM_SEEK_END ? static_cast<int64_t>(bytes_->size())
                                                   : -1;
        if (base < 0) return STG_E_INVALIDFUNCTION;
        int64_t to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        // Moving past the end is allowed and grows nothing until a write. From the end of 10
        // bytes, a move of -4 gives 6. A refused move leaves pos_ alone.
        pos_ = static_cast<uint64_t>(to);
        if (newPos) newPos->QuadPart = pos_;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > kMaxStreamBytes) return STG_E_MEDIUMFULL;
        try {
            // Resizes the bytes for all streams that share them and leaves their positions alone;
            // a stream now past the end reads 0 bytes.
            bytes_->resize(size.QuadPart);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
        if (!dst) return STG_E_INVALIDPOINTER;
        uint64_t left = pos_ < bytes_->size() ? bytes_->size() - pos_ : 0;
        uint64_t n = cb.QuadPart < left ? cb.QuadPart : left;
        // Write and SetSize keep the vector within this limit; the bound here also keeps the cast
        // to ULONG below from cutting the count.
        if (n > kMaxStreamBytes) n = kMaxStreamBytes;
        ULONG written = 0;
        HRESULT hr = dst->Write(bytes_->data() + pos_, static_cast<ULONG>(n), &written);
        pos_ += n;
        if (pcbRead) pcbRead->QuadPart = n;
        if (pcbWritten) pcbWritten->QuadPart = written;
        return hr;
    }
    // Writes go straight to the shared bytes, so there is nothing to commit, and Revert undoes
    // nothing.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        // Zeroing leaves the name pointer null, so the caller gets no string to free.
        std::memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = bytes_->size();
        return S_OK;
    }
    HRESULT Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        // The clone shares the bytes and starts at the current position; after that the two move
        // apart freely.
        auto* s = new (std::nothrow) MemoryStream(bytes_);
        if (!s) return E_OUTOFMEMORY;
        s->pos_ = pos_;
        *out = s;
        return S_OK;
    }

private:
    // Keeps the bytes alive after the storage entry, or the storage itself, is gone. Their size
    // never exceeds kMaxStreamBytes.
    std::shared_ptr<Bytes> bytes_;
    uint64_t pos_ = 0;
};

class MemoryStorage final : public SingleInterfaceObject<IStorage, IID_IStorage> {
public:
    HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (!name || !*name) return STG_E_INVALIDNAME;
        std::u16string key(name);
        auto it = streams_.find(key);
        if (it != streams_.end() && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        try {
            auto bytes = std::make_shared<Bytes>();
            // STGM_CREATE on an existing name puts a new, empty vector in the entry instead of
            // emptying the old one. Streams open on the old bytes keep them but no longer share
            // with the name.
            streams_[key] = bytes;
            return Open(bytes, out);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT OpenStream(LPCOLESTR name, void*, DWORD, DWORD, IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (!name) return STG_E_INVALIDNAME;
        auto it = streams_.find(name);
        if (it == streams_.end()) return STG_E_FILENOTFOUND;
        // Each open starts at position 0 over the entry's own bytes, so what one stream writes the
        // others can read.
        return Open(it->second, out);
    }
    HRESULT CreateStorage(LPCOLESTR, DWORD, DWORD, DWORD, IStorage** out) override {
        if (out) *out = nullptr;
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT OpenStorage(LPCOLESTR, IStorage*, DWORD, SNB, DWORD, IStorage** out) override {
        if (out) *out = nullptr;
        return STG_E_FILENOTFOUND;
    }
    HRESULT CopyTo(DWORD, const IID*, SNB, IStorage* dst) override {
        if (!dst) return STG_E_INVALIDPOINTER;
        for (auto& [name, bytes] : streams_) {
            IStream* s = nullptr;
            // STGM_CREATE replaces a stream of the same name in dst; its other streams stay. The
            // first failure ends the copy, with the streams done so far left in place.
            HRESULT hr = dst->CreateStream(name.c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s);
            if (FAILED(hr)) return hr;
            hr = s->Write(bytes->data(), static_cast<ULONG>(bytes->size()), nullptr);
            s->Release();
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    HRESULT MoveElementTo(LPCOLESTR, IStorage*, LPCOLESTR, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT DestroyElement(LPCOLESTR name) override {
        if (!name) return STG_E_INVALIDNAME;
        // Removes only the name; streams still open on it keep their bytes through the shared
        // pointer.
        return streams_.erase(name) ? S_OK : STG_E_FILENOTFOUND;
    }
    HRESULT RenameElement(LPCOLESTR from, LPCOLESTR to) override {
        if (!from || !to || !*to) return STG_E_INVALIDNAME;
        auto it = streams_.find(from);
        if (it == streams_.end()) return STG_E_FILENOTFOUND;
        if (streams_.count(to)) return STG_E_FILEALREADYEXISTS;
        // Taken before the erase, which destroys the entry that it points to. Only the pointer
        // moves to the new name, so open streams stay joined to the renamed entry.
        auto bytes = it->second;
        streams_.erase(it);
        streams_[to] = bytes;
        return S_OK;
    }
    HRESULT SetElementTimes(LPCOLESTR, const FILETIME*, const FILETIME*, const FILETIME*) override { return S_OK; }
    HRESULT SetClass(REFCLSID clsid) override {
        clsid_ = clsid;
        return S_OK;
    }
    HRESULT SetStateBits(DWORD, DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        std::memset(st, 0, sizeof *st);
        st->type = STGTY_STORAGE;
        st->clsid = clsid_;
        return S_OK;
    }

private:
    static HRESULT Open(const std::shared_ptr<Bytes>& bytes, IStream** out) {
        auto* s = new (std::nothrow) MemoryStream(bytes);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }

    std::map<std::u16string, std::shared_ptr<Bytes>> streams_;
    CLSID clsid_ = IID_NULL;
};

}  // namespace

HRESULT CreateMemoryStream(IStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // make_shared and the plain new report lack of memory by throwing, which must not cross a call
    // that answers with an HRESULT.
    try {
        *out = new MemoryStream(std::make_shared<Bytes>());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CreateMemoryStorage(IStorage** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) MemoryStorage;
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tamsk
