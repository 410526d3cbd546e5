/*
 * Serves automation calls and type information from the same member tables, so what a type
 * describes and what it answers have one source. An incoming call is matched to a table entry by
 * dispid and kind, its arguments are sorted into declared order and converted, and the entry's
 * function is called with them; outgoing calls take the opposite path, from plain argument order
 * to another object's Invoke. The type library wraps the tables in type infos that it owns, builds
 * them all in its constructor and counts their references as its own. The tables are held by
 * reference, so they must outlive each library made from them.
 */
#include "platform/com/dispatch_table.h"

#include <memory>
#include <new>
#include <vector>

namespace tamsk {

// ---- Lookups

const MemberInfo* FindMember(const TypeTable& type, DISPID dispid, INVOKEKIND kind) {
    // The dispid alone is not enough: the get and the put of a property share it, and only the
    // kind tells them apart.
    for (const MemberInfo& m : type.members)
        if (m.dispid == dispid && m.kind == kind) return &m;
    return nullptr;
}

// Names fill paramNames from the front, so the first null ends the list; the bound covers a member
// that uses every entry.
int NamedParamCount(const MemberInfo& m) {
    int n = 0;
    while (n < kMaxMemberParams && m.paramNames[n]) ++n;
    return n;
}

// Compares without regard to case, folding A to Z only. A shorter name stops the loop at its
// terminator, before anything past it is read; a longer one fails the final test: "Play" against
// "Playlist" agrees for four characters, then finds 'l' instead of the end.
bool NameMatches(const char* declared, const OLECHAR* name) {
    if (!declared || !name) return false;
    auto fold = [](char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c; };
    size_t k = 0;
    for (; declared[k]; ++k)
        if (fold(static_cast<unsigned char>(declared[k])) != fold(name[k])) return false;
    return name[k] == 0;
}

namespace {

// Takes the first entry with the id whatever its kind, so for a property with a get and a put the
// one listed first supplies the names and help text.
const MemberInfo* FirstWithId(const TypeTable& type, MEMBERID memid) {
    for (const MemberInfo& m : type.members)
        if (m.dispid == memid) return &m;
    return nullptr;
}

// Widens byte by byte, which is right for ASCII only. A null result means either a null source or
// a failed allocation; callers that care must look at the source to tell which.
BSTR AsciiToBstr(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s);
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (b)
        for (size_t k = 0; k < n; ++k) b[k] = static_cast<unsigned char>(s[k]);
    return b;
}

// Stores a new string in *out when out is given; false when it could not
// be made.
bool GiveText(BSTR* out, const char* s) {
    if (!out) return true;
    *out = AsciiToBstr(s);
    // A null source counts as success and leaves *out null: a type or member without help text is
    // no error.
    return *out || !s;
}

// Automation callers mark a skipped argument with this error variant instead of shortening the
// argument list.
bool IsOmitted(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

}  // namespace

// ---- Dispatch

HRESULT TableGetIDsOfNames(const TypeTable& type, const OLECHAR** names, UINT cNames, DISPID* ids) {
    if (cNames == 0) return S_OK;
    if (!names || !ids) return E_INVALIDARG;
    // Every id starts as unknown, so a failed lookup leaves no stale values; the parameter search
    // below also uses this value to mean "not found yet".
    for (UINT i = 0; i < cNames; ++i) ids[i] = DISPID_UNKNOWN;
    const MemberInfo* member = nullptr;
    for (const MemberInfo& m : type.members)
        if (NameMatches(m.name, names[0])) {
            member = &m;
            break;
        }
    if (!member) return DISP_E_UNKNOWNNAME;
    // The first name selects the member; the remaining ones are names of its parameters, whose ids
    // are their positions counted from 0.
    ids[0] = member->dispid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < cNames; ++i) {
        // A parameter of any kind of the member (get and put share a name).
        for (const MemberInfo& m : type.members) {
            if (m.dispid != member->dispid) continue;
            for (int k = 0; k < NamedParamCount(m) && ids[i] == DISPID_UNKNOWN; ++k)
                if (NameMatches(m.paramNames[k], names[i])) ids[i] = k;
        }
        // The search goes on after a miss, so the caller still gets the ids of the parameters that
        // were found along with the error.
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// Runs one call in stages: find the entry, assign each argument to a parameter slot, convert to
// the declared types, call, then hand over the result. Nothing is allocated until the slots are
// complete, so the early returns need no cleanup; from the conversion on, each exit has to go
// through release().
HRESULT TableInvoke(const TypeTable& type, void* object, DISPID dispid, uint16_t flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    // Requiring no more named arguments than arguments also keeps the later subtraction, cArgs
    // minus cNamedArgs, from wrapping around.
    if (!params || (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs) ||
        params->cNamedArgs > params->cArgs)
        return E_INVALIDARG;
    // A put by reference is handled as a plain put, and a put flag wins over any method or get
    // flag passed with it.
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const MemberInfo* m = nullptr;
    if (put) {
        m = FindMember(type, dispid, INVOKE_PROPERTYPUT);
    } else {
        // Method syntax can also read a property, so a get is tried first even when only the
        // method flag is set. The reverse does not hold: a pure get never reaches a method.
        if (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) m = FindMember(type, dispid, INVOKE_PROPERTYGET);
        if (!m && (flags & DISPATCH_METHOD)) m = FindMember(type, dispid, INVOKE_FUNC);
    }
    // A put without a value parameter cannot be called (this module's
    // tables are checked for that when they are compiled).
    if (!m || !m->sig.call || (put && m->sig.paramCount == 0) || m->sig.paramCount > kMaxMemberParams)
        return DISP_E_MEMBERNOTFOUND;

    const UINT declared = m->sig.paramCount;
    // The last parameter of a put is the new value. It is left out of this count so that it can be
    // filled only through DISPID_PROPERTYPUT, not by its position.
    const UINT leading = put ? declared - 1 : declared;  // the parameters named by position
    const VARIANT* slot[kMaxMemberParams] = {};
    UINT slotArg[kMaxMemberParams] = {};  // each slot's index in rgvarg
    auto fail = [&](HRESULT hr, UINT index) {
        if (argErr) *argErr = index;
        return hr;
    };

    // Named arguments come first in rgvarg.
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
        DISPID id = params->rgdispidNamedArgs[i];
        UINT s;
        // For a put declared with an index and a value, DISPID_PROPERTYPUT goes to slot 1 and id 0
        // to slot 0; id 1 is refused, since leading is 1.
        if (put && id == DISPID_PROPERTYPUT) s = declared - 1;
        else if (id >= 0 && static_cast<UINT>(id) < leading) s = static_cast<UINT>(id);
        else return fail(DISP_E_PARAMNOTFOUND, i);
        // The same parameter named twice is refused rather than letting the later value win.
        if (slot[s]) return fail(DISP_E_PARAMNOTFOUND, i);
        slot[s] = &params->rgvarg[i];
        slotArg[s] = i;
    }
    if (put && !slot[declared - 1]) return DISP_E_PARAMNOTOPTIONAL;
    // No parameter is optional, so the count must match exactly. This also bounds the positional
    // loop below, which indexes slot without a check of its own.
    if (params->cArgs != declared) return DISP_E_BADPARAMCOUNT;
    // Positional arguments, the first one last in rgvarg.
    const UINT positional = params->cArgs - params->cNamedArgs;
    for (UINT p = 0; p < positional; ++p) {
        // With three arguments of which one is named, rgvarg[0] is the named one, position 0 is
        // read from index 2 and position 1 from index 1.
        UINT index = params->cArgs - 1 - p;
        // A named argument already holds this position, and the error points at that one. Without
        // such a clash, as many distinct slots are filled as there are parameters, so no slot is
        // null when the conversion loop dereferences it.
        if (slot[p]) return fail(DISP_E_PARAMNOTFOUND, slotArg[p]);
        slot[p] = &params->rgvarg[index];
        slotArg[p] = index;
    }

    // Conversion to the declared types; a value already of its type is used
    // as it is, without a copy.
    VARIANT args[kMaxMemberParams];
    // Marks the slots that hold a converted copy. The others borrow the caller's value or are not
    // yet set, and clearing those would free a string the caller still owns or read an
    // uninitialized variant.
    bool owned[kMaxMemberParams] = {};
    auto release = [&] {
        for (UINT s = 0; s < declared; ++s)
            if (owned[s]) VariantClear(&args[s]);
    };
    for (UINT s = 0; s < declared; ++s) {
        const VARIANT& src = *slot[s];
        if (IsOmitted(src)) {
            release();
            return fail(DISP_E_PARAMNOTOPTIONAL, slotArg[s]);
        }
        // The type must match exactly, so a by-reference argument for a plain parameter takes the
        // conversion path, which reads through the reference.
        if (src.vt == m->sig.params[s]) {
            args[s] = src;
            continue;
        }
        // The slot is raw memory until now, and the conversion needs a valid variant as its
        // target. A failed conversion leaves it empty, so it is not marked as owned.
        VariantInit(&args[s]);
        HRESULT hr = VariantChangeType(&args[s], &src, 0, m->sig.params[s]);
        if (FAILED(hr)) {
            release();
            // Running out of memory is not the fault of one argument, so argErr is left alone in
            // that case.
            return hr == E_OUTOFMEMORY ? hr : fail(hr, slotArg[s]);
        }
        owned[s] = true;
    }

    LONG number = 0;
    BSTR text = nullptr;
    // The member writes its result through an untyped pointer, so the storage must fit the
    // declared type: a LONG for VT_I4, a BSTR for VT_BSTR. For any other retval it gets null.
    void* out = m->sig.retval == VT_I4 ? static_cast<void*>(&number)
                : m->sig.retval == VT_BSTR ? static_cast<void*>(&text) : nullptr;
    HRESULT hr = m->sig.call(object, args, out);
    // The converted strings have to live until the call has returned, since args points at them.
    release();
    if (FAILED(hr)) {
        // A member may have stored a string before it failed; it is not passed on, so it is
        // released here.
        SysFreeString(text);
        if (excep) {
            // The caller sees DISP_E_EXCEPTION for every failure of the member itself; the
            // member's own code survives only in scode. Zeroing the rest leaves the text fields
            // null, so the receiver has no strings to free.
            std::memset(excep, 0, sizeof *excep);
            excep->scode = hr;
        }
        return DISP_E_EXCEPTION;
    }
    if (result && !put) {
        // A text result the member did not write leaves the result empty.
        VariantInit(result);
        // Ownership of the string moves to the result. Setting text to null keeps the
        // SysFreeString below from freeing what the caller now holds.
        if (m->sig.retval == VT_I4) result->vt = VT_I4, result->lVal = number;
        else if (m->sig.retval == VT_BSTR && text) result->vt = VT_BSTR, result->bstrVal = text, text = nullptr;
    }
    // Releases a string nobody took, as when the caller passed no result.
    SysFreeString(text);
    // Returns the member's own code, so a success other than S_OK, such as S_FALSE, reaches the
    // caller.
    return hr;
}

HRESULT TableDispatchInvoke(const TypeTable& type, void* object, DISPID dispid, REFIID riid, uint16_t flags,
                            DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    // The riid parameter of IDispatch::Invoke is reserved and has to be IID_NULL; this check is
    // all that is added to TableInvoke.
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return TableInvoke(type, object, dispid, flags, params, result, excep, argErr);
}

// Calls another object with arguments in natural order, a put's value last, and translates the
// position of a bad argument back into that order. Only a put is told apart by kind; other calls
// go out as method or get together, and the target picks.
HRESULT DispatchCall(IDispatch* target, DISPID id, uint16_t kind, const VARIANT* args, UINT count, VARIANT* result,
                     EXCEPINFO* excep, UINT* argPos) {
    if (!target || (count && !args)) return E_INVALIDARG;
    const bool put = kind == DISPATCH_PROPERTYPUT;
    if (put && count == 0) return DISP_E_PARAMNOTOPTIONAL;
    // rgvarg[i] is args[count - 1 - i]; a put moves its value to the front
    // as the named argument.
    std::vector<VARIANT> rgvarg;
    // The variants are copied bit by bit without taking ownership, so args must stay alive during
    // the call and nothing is cleared afterwards.
    rgvarg.reserve(count);
    if (put) rgvarg.push_back(args[count - 1]);
    // A put with args {a, b, v} becomes {v, b, a}: v goes in first as the named argument, then i =
    // 1 adds b and i = 2 adds a.
    for (UINT i = put ? 1 : 0; i < count; ++i) rgvarg.push_back(args[count - 1 - i]);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp = {rgvarg.data(), put ? &named : nullptr, count, put ? 1u : 0u};
    UINT index = 0;
    const uint16_t flags = put ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    HRESULT hr = target->Invoke(id, IID_NULL, 0x409, flags, &dp, result, excep, &index);
    // Of three arguments, rgvarg index 2 is args[0] and index 0 is args[2]. The bound drops an
    // index the target set out of range and also covers a call without arguments.
    if (argPos && FAILED(hr) && index < count) *argPos = put && index == 0 ? count - 1 : count - 1 - index;
    return hr;
}

HRESULT DispatchCallByName(IDispatch* target, const OLECHAR* name, uint16_t kind, const VARIANT* args, UINT count,
                           VARIANT* result, EXCEPINFO* excep, UINT* argPos) {
    if (!target || !name) return E_INVALIDARG;
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = target->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &id);
    // When the name is unknown, Invoke is never reached, so result, excep and argPos keep what the
    // caller put there.
    if (FAILED(hr)) return hr;
    return DispatchCall(target, id, kind, args, count, result, excep, argPos);
}

// ---- Type library objects

namespace {

// Targets of the VT_PTR descriptions of result parameters. They are shared by all type infos and
// live as long as the process, so a description can point at them without owning them.
TYPEDESC gLongPointee = {{nullptr}, VT_I4};
TYPEDESC gTextPointee = {{nullptr}, VT_BSTR};

class TableTypeLib;

// One type description: the members of a type as a view shows them. The
// descriptions are built once and handed out as they are, so releasing
// them does nothing.
class TableTypeInfo final : public ITypeInfo {
public:
    // Dispatch shows members as Invoke calls them, with the result as the return type.
    // FunctionTable shows the same members as virtual functions that return an HRESULT and give
    // the result through a last pointer parameter. CoClass lists implemented types and has no
    // functions.
    enum class View { Dispatch, FunctionTable, CoClass };

    TableTypeInfo(TableTypeLib* lib, const TypeTable& type, UINT index, View view, HREFTYPE partner);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Hands out a pointer into this object, valid only while the caller keeps a reference to the
    // library or one of its type infos.
    HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override {
        if (!ppTypeAttr) return E_INVALIDARG;
        *ppTypeAttr = &attr_;
        return S_OK;
    }
    HRESULT GetTypeComp(ITypeComp** ppTComp) override {
        if (ppTComp) *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override {
        if (!ppFuncDesc) return E_INVALIDARG;
        *ppFuncDesc = nullptr;
        if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *ppFuncDesc = &funcs_[index];
        return S_OK;
    }
    // No variables are described; properties appear as get and put functions instead.
    HRESULT GetVarDesc(UINT, VARDESC** ppVarDesc) override {
        if (ppVarDesc) *ppVarDesc = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetNames(MEMBERID memid, BSTR* names, UINT cMaxNames, UINT* pcNames) override;
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
    HRESULT GetImplTypeFlags(UINT index, int32_t* pImplTypeFlags) override;
    HRESULT GetIDsOfNames(const OLECHAR** names, UINT cNames, MEMBERID* ids) override {
        return TableGetIDsOfNames(type_, names, cNames, ids);
    }
    HRESULT Invoke(void* pvInstance, MEMBERID memid, uint16_t wFlags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override {
        // The instance goes straight to the table's function as its object, so it must be the very
        // pointer type those functions expect, not just any interface of the object.
        if (!pvInstance) return E_INVALIDARG;
        return TableInvoke(type_, pvInstance, memid, wFlags, params, result, excep, argErr);
    }
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) override;
    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateInstance(IUnknown*, REFIID, void** ppvObj) override {
        if (ppvObj) *ppvObj = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetMops(MEMBERID, BSTR* pBstrMops) override {
        if (pBstrMops) *pBstrMops = nullptr;
        return S_OK;
    }
    HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    void ReleaseTypeAttr(TYPEATTR*) override {}
    void ReleaseFuncDesc(FUNCDESC*) override {}
    void ReleaseVarDesc(VARDESC*) override {}

    const TypeTable& Table() const { return type_; }
    View TheView() const { return view_; }

private:
    // A plain pointer, since the library owns this object and outlives it; a counted reference
    // would keep both alive forever.
    TableTypeLib* lib_;
    const TypeTable& type_;
    // Position among the library's listed types; both views of a dual interface carry the same
    // one.
    UINT index_;
    View view_;
    HREFTYPE partner_;  // the other view of a dual interface
    TYPEATTR attr_{};
    // Callers hold pointers to these entries, and the entries point into params_, so neither
    // vector may change size after the constructor.
    std::vector<FUNCDESC> funcs_;
    std::vector<std::vector<ELEMDESC>> params_;
};

// Owns all the type infos and holds the one reference count they share: a client that keeps just a
// single type info keeps the whole library alive, and the last Release deletes everything
// together.
class TableTypeLib final : public SingleInterfaceObject<ITypeLib, IID_ITypeLib> {
public:
    explicit TableTypeLib(const LibraryTable& table) : table_(table) {
        attr_.guid = table.guid;
        attr_.lcid = table.lcid;
        attr_.syskind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
        attr_.wMajorVerNum = table.major;
        attr_.wMinorVerNum = table.minor;
        attr_.wLibFlags = 0;
        using View = TableTypeInfo::View;
        const UINT count = static_cast<UINT>(table.types.size());
        // The listed types first, in their order; after them the
        // function-table views of the dual interfaces.
        UINT extra = count;
        for (UINT i = 0; i < count; ++i) {
            const TypeTable& t = table.types[i];
            View view = t.form == TypeForm::CoClass ? View::CoClass : View::Dispatch;
            // For the types {dual, coclass, dual}, count is 3, so the duals get partners 3 and 4.
            // The second loop appends their function-table views in the same order, landing at
            // exactly 3 and 4 with partners 0 and 2; the loops must keep matching orders.
            HREFTYPE partner = t.form == TypeForm::DualInterface ? extra++ : ~HREFTYPE{0};
            infos_.emplace_back(new TableTypeInfo(this, t, i, view, partner));
        }
        for (UINT i = 0; i < count; ++i)
            if (table.types[i].form == TypeForm::DualInterface)
                infos_.emplace_back(new TableTypeInfo(this, table.types[i], i, View::FunctionTable, i));
    }

    // Counts the listed types only. The function-table views behind them are reached through
    // GetRefTypeOfImplType with index -1 and then GetRefTypeInfo.
    UINT GetTypeInfoCount() override { return static_cast<UINT>(table_.types.size()); }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) return E_INVALIDARG;
        *ppTInfo = nullptr;
        if (index >= table_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        return Give(index, ppTInfo);
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
        if (!pTKind) return E_INVALIDARG;
        if (index >= table_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = table_.types[index].form == TypeForm::CoClass ? TKIND_COCLASS : TKIND_DISPATCH;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(REFIID guid, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) return E_INVALIDARG;
        *ppTInfo = nullptr;
        for (UINT i = 0; i < table_.types.size(); ++i)
            if (table_.types[i].guid == guid) return Give(i, ppTInfo);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override {
        if (!ppTLibAttr) return E_INVALIDARG;
        *ppTLibAttr = &attr_;
        return S_OK;
    }
    HRESULT GetTypeComp(ITypeComp** ppTComp) override {
        if (ppTComp) *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) override {
        // Index -1 asks for the library's own name and help; other valid indexes are answered by
        // the type info.
        if (index < -1 || index >= static_cast<int32_t>(table_.types.size())) return TYPE_E_ELEMENTNOTFOUND;
        if (index >= 0) return infos_[index]->GetDocumentation(MEMBERID_NIL, name, doc, context, file);
        if (context) *context = 0;
        if (file) *file = nullptr;
        if (!GiveText(name, table_.name) || !GiveText(doc, table_.help)) return E_OUTOFMEMORY;
        return S_OK;
    }
    HRESULT IsName(OLECHAR* name, ULONG, int32_t* pfName) override {
        if (!name || !pfName) return E_INVALIDARG;
        const char* found = FindDeclared(name, nullptr, nullptr, 0);
        *pfName = found != nullptr;
        // Rewrites the caller's buffer with the declared capitalization. A match always has the
        // same length, so the text fits and the terminator stays in place.
        if (found)
            for (size_t k = 0; found[k]; ++k) name[k] = static_cast<unsigned char>(found[k]);
        return S_OK;
    }
    HRESULT FindName(OLECHAR* name, ULONG, ITypeInfo** infos, MEMBERID* ids, uint16_t* pcFound) override {
        if (!name || !infos || !ids || !pcFound) return E_INVALIDARG;
        uint16_t found = 0;
        // *pcFound is the room in both arrays on entry and the number of matches stored on return.
        // Each stored type info carries a reference the caller must release.
        FindDeclared(name, infos, ids, *pcFound, &found);
        *pcFound = found;
        return S_OK;
    }
    void ReleaseTLibAttr(TLIBATTR*) override {}

    // A new reference to the type info at href (an index into infos_).
    HRESULT Give(HREFTYPE href, ITypeInfo** out) {
        // The bound is infos_, not the listed types, so that references to function-table views
        // resolve too; the ~0 partner of a type that is not dual falls outside it.
        if (href >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *out = infos_[href].get();
        (*out)->AddRef();
        return S_OK;
    }

private:
    // The declared spelling of a type or member name; with infos given,
    // also lists up to max types that declare it (and the member ids).
    const char* FindDeclared(const OLECHAR* name, ITypeInfo** infos, MEMBERID* ids, uint16_t max,
                             uint16_t* found = nullptr) {
        const char* spelling = nullptr;
        for (UINT i = 0; i < table_.types.size(); ++i) {
            const TypeTable& t = table_.types[i];
            const char* hit = nullptr;
            MEMBERID id = MEMBERID_NIL;
            // The type's own name is tried before its members, and the first matching member ends
            // the search, so a type gives at most one hit. MEMBERID_NIL then stands for the type
            // itself.
            if (NameMatches(t.name, name)) {
                hit = t.name;
            } else {
                for (const MemberInfo& m : t.members)
                    if (NameMatches(m.name, name)) {
                        hit = m.name;
                        id = m.dispid;
                        break;
                    }
            }
            if (!hit) continue;
            // The first spelling found is kept, while the scan goes on to collect further types
            // that declare the name.
            if (!spelling) spelling = hit;
            if (infos && found && *found < max) {
                Give(i, &infos[*found]);
                ids[*found] = id;
                ++*found;
            }
        }
        return spelling;
    }

    const LibraryTable& table_;
    TLIBATTR attr_{};
    // An HREFTYPE is an index into this vector, so its order must not change once the library is
    // built.
    std::vector<std::unique_ptr<TableTypeInfo>> infos_;
};

TableTypeInfo::TableTypeInfo(TableTypeLib* lib, const TypeTable& type, UINT index, View view, HREFTYPE partner)
    : lib_(lib), type_(type), index_(index), view_(view), partner_(partner) {
    const WORD ptr = sizeof(void*);
    attr_.guid = type.guid;
    attr_.lcid = 0;
    attr_.memidConstructor = MEMBERID_NIL;
    attr_.memidDestructor = MEMBERID_NIL;
    attr_.cbSizeInstance = ptr;
    attr_.cbAlignment = alignof(void*);
    attr_.wTypeFlags = type.flags;
    attr_.tdescAlias.vt = VT_EMPTY;
    // A coclass describes only the types it implements; its function count stays 0 and funcs_
    // stays empty, so GetFuncDesc refuses each index.
    if (view == View::CoClass) {
        attr_.typekind = TKIND_COCLASS;
        attr_.cImplTypes = static_cast<WORD>(type.implTypes.size());
        return;
    }
    const size_t n = type.members.size();
    attr_.typekind = view == View::Dispatch ? TKIND_DISPATCH : TKIND_INTERFACE;
    attr_.cFuncs = static_cast<WORD>(n);
    // IUnknown's three and IDispatch's four entries come first.
    attr_.cbSizeVft = static_cast<WORD>((view == View::Dispatch ? 7 : 7 + n) * ptr);
    funcs_.resize(n);
    params_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const MemberInfo& m = type.members[i];
        const bool table = view == View::FunctionTable;
        // A member with one text parameter and a VT_I4 result has two parameters and returns
        // VT_HRESULT in the function-table view, but one parameter and a VT_I4 return in the
        // dispatch view.
        const bool retvalParam = table && m.sig.retval != VT_EMPTY;
        std::vector<ELEMDESC>& ps = params_[i];
        ps.resize(m.sig.paramCount + (retvalParam ? 1 : 0));
        for (size_t k = 0; k < m.sig.paramCount; ++k) {
            ps[k].tdesc.vt = m.sig.params[k];
            ps[k].paramdesc.wParamFlags = PARAMFLAG_FIN;
        }
        if (retvalParam) {
            ELEMDESC& r = ps.back();
            r.tdesc.vt = VT_PTR;
            r.tdesc.lptdesc = m.sig.retval == VT_I4 ? &gLongPointee : &gTextPointee;
            r.paramdesc.wParamFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
        }
        FUNCDESC& f = funcs_[i];
        f.memid = m.dispid;
        // Taken only after ps has its final size, because a resize could move the storage this
        // points to.
        f.lprgelemdescParam = ps.empty() ? nullptr : ps.data();
        f.funckind = table ? FUNC_PUREVIRTUAL : FUNC_DISPATCH;
        f.invkind = m.kind;
        f.callconv = CC_STDCALL;
        f.cParams = static_cast<int16_t>(ps.size());
        // A byte offset: with 8-byte pointers the first member sits at 7 * 8 = 56 and the third at
        // 72. Table order must therefore equal the order of the interface's virtual functions.
        f.oVft = static_cast<int16_t>(table ? (7 + i) * ptr : 0);
        VARTYPE returned = m.sig.retval != VT_EMPTY ? m.sig.retval : VARTYPE{VT_VOID};
        f.elemdescFunc.tdesc.vt = table ? VARTYPE{VT_HRESULT} : returned;
    }
}

HRESULT TableTypeInfo::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ITypeInfo) return E_NOINTERFACE;
    *ppv = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
}

// Counted on the library, whose Release may delete this object along with it; nothing here may be
// touched after that call.
ULONG TableTypeInfo::AddRef() { return lib_->AddRef(); }
ULONG TableTypeInfo::Release() { return lib_->Release(); }

HRESULT TableTypeInfo::GetNames(MEMBERID memid, BSTR* names, UINT cMaxNames, UINT* pcNames) {
    if (!names || !pcNames) return E_INVALIDARG;
    *pcNames = 0;
    const MemberInfo* m = FirstWithId(type_, memid);
    if (!m || view_ == View::CoClass) return TYPE_E_ELEMENTNOTFOUND;
    // Room for the member's name, a full set of parameters and the result's name.
    const char* list[kMaxMemberParams + 2];
    UINT count = 0;
    list[count++] = m->name;
    for (int k = 0; k < NamedParamCount(*m); ++k) list[count++] = m->paramNames[k];
    if (view_ == View::FunctionTable && m->sig.retval != VT_EMPTY) list[count++] = type_.retvalName;
    // A short array is no error: the names that fit are given and *pcNames tells how many.
    for (UINT k = 0; k < count && k < cMaxNames; ++k) {
        names[k] = AsciiToBstr(list[k]);
        if (!names[k]) {
            for (UINT j = 0; j < k; ++j) SysFreeString(names[j]);
            return E_OUTOFMEMORY;
        }
        ++*pcNames;
    }
    return S_OK;
}

HRESULT TableTypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
    if (!pRefType) return E_INVALIDARG;
    // typeIndex serves directly as the reference, because the listed types come first in the
    // library's infos_ and in the same order.
    if (view_ == View::CoClass && index < type_.implTypes.size()) {
        *pRefType = static_cast<HREFTYPE>(type_.implTypes[index].typeIndex);
        return S_OK;
    }
    // A dual interface leads from each of its views to the other.
    if (index == static_cast<UINT>(-1) && type_.form == TypeForm::DualInterface) {
        *pRefType = partner_;
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TableTypeInfo::GetImplTypeFlags(UINT index, int32_t* pImplTypeFlags) {
    if (!pImplTypeFlags) return E_INVALIDARG;
    if (view_ != View::CoClass || index >= type_.implTypes.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = type_.implTypes[index].flags;
    return S_OK;
}

HRESULT TableTypeInfo::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) {
    const char* n = type_.name;
    const char* h = type_.help;
    if (memid != MEMBERID_NIL) {
        const MemberInfo* m = FirstWithId(type_, memid);
        if (!m || view_ == View::CoClass) return TYPE_E_ELEMENTNOTFOUND;
        n = m->name;
        h = m->help;
    }
    if (context) *context = 0;
    if (file) *file = nullptr;
    if (name) *name = nullptr;
    if (doc) *doc = nullptr;
    if (!GiveText(name, n) || !GiveText(doc, h)) {
        // If the help text fails after the name was made, the name is taken back and nulled, so a
        // failed call leaves the caller nothing to free.
        if (name) SysFreeString(*name), *name = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT TableTypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    return lib_->Give(hRefType, ppTInfo);
}

HRESULT TableTypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
    if (!ppTLib) return E_INVALIDARG;
    *ppTLib = lib_;
    lib_->AddRef();
    // For a function-table view this is the index of the listed type, not its own place in infos_.
    if (pIndex) *pIndex = index_;
    return S_OK;
}

}  // namespace

// The new library starts with one reference, which passes to the caller. The table and the strings
// in it are not copied.
HRESULT CreateTableTypeLib(const LibraryTable& table, ITypeLib** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) TableTypeLib(table);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tamsk
