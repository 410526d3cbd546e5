// The control as a page script reaches it: names through GetIDsOfNames,
// calls through Invoke with the argument shapes scripts send, and the type
// description hosts read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "shell/control.h"
#include "shell/type_library.h"

namespace tamsk {
namespace {

// ---- Script-shaped arguments

struct Arg {
    // Decides which of the other fields Make reads. Types without a value of their own, such as
    // VT_NULL, use none of them.
    VARTYPE vt = VT_EMPTY;
    double number = 0;
    std::u16string text;
    // Tells a BSTR that is a null pointer from one that is allocated with length 0. Scripts can
    // send both, and the members have to treat them alike.
    bool nullText = false;
};
// Also serves for arguments that are only a type, such as VT_NULL and VT_ERROR, for which Make
// sets nothing but the tag.
Arg Of(VARTYPE vt, double n = 0) { return {vt, n, {}}; }
Arg L(int32_t n) { return Of(VT_I4, n); }
Arg D(double x) { return Of(VT_R8, x); }
// True becomes VARIANT_TRUE, which is -1, so a long parameter that receives it ends up as -1 and
// not 1.
Arg B(bool b) { return Of(VT_BOOL, b ? 1.0 : 0.0); }
Arg S(std::u16string s) { return {VT_BSTR, 0, std::move(s)}; }
Arg U(const std::string& s) { return S(Utf8ToUtf16(s)); }
Arg NullText() { return {VT_BSTR, 0, {}, true}; }

// The caller owns the returned VARIANT. A string in it is a new allocation, so it must reach
// VariantClear exactly once, either directly or by way of Raw, which clears what it is given.
VARIANT Make(const Arg& a) {
    VARIANT v;
    VariantInit(&v);
    v.vt = a.vt;
    if (a.vt == VT_I4) v.lVal = static_cast<int32_t>(a.number);
    else if (a.vt == VT_R8) v.dblVal = a.number;
    else if (a.vt == VT_BOOL) v.boolVal = a.number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    else if (a.vt == VT_BSTR && !a.nullText)
        v.bstrVal = SysAllocStringLen(a.text.data(), static_cast<UINT>(a.text.size()));
    return v;
}

// Both bits are set because a script engine cannot tell x.Version from x.Version(). Invoke has to
// accept the pair for a get.
constexpr uint16_t kGetFlags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;  // what a script engine sends

// One Invoke as a script engine makes it: rgvarg holds the named arguments
// first, then the positional ones last-to-first.
struct Call {
    // Borrowed without a reference, so a Call must not be used after its control has been
    // released.
    IDispatch* target;
    // A value no argument index takes. While it stands, Invoke has not reported a position, and
    // the error table relies on that to check that errors without a position leave it alone.
    UINT argErr = 12345;
    EXCEPINFO excep{};
    VARIANT result{};

    explicit Call(IDispatch* t) : target(t) { VariantInit(&result); }
    // The result and the exception record may own strings. Freeing them here is what lets tests
    // compare the live string count once their Calls have gone out of scope.
    ~Call() {
        VariantClear(&result);
        ClearExcepInfo(&excep);
    }

    // Takes over the contents of both argument lists: the VARIANTs are copied as plain structs
    // into rgvarg and cleared there after the call. Callers must not clear them again, since the
    // copies share the same string pointers. Arguments by reference are the exception, because
    // clearing them does not free what they point to.
    HRESULT Raw(DISPID id, uint16_t flags, const std::vector<VARIANT>& positional,
                const std::vector<std::pair<DISPID, VARIANT>>& named, bool wantResult = true) {
        std::vector<VARIANT> rgvarg;
        std::vector<DISPID> names;
        for (const auto& [n, v] : named) {
            names.push_back(n);
            rgvarg.push_back(v);
        }
        // Counts down without letting the unsigned k wrap: the test sees k before the decrement,
        // the body after it. Positional 1, 2, 3 with one named value v give rgvarg = v, 3, 2, 1.
        for (size_t k = positional.size(); k-- > 0;) rgvarg.push_back(positional[k]);
        DISPPARAMS dp = {rgvarg.data(), names.data(), static_cast<UINT>(rgvarg.size()),
                         static_cast<UINT>(names.size())};
        // One Call can make several calls in a row, so the previous result is freed before Invoke
        // writes over it. argErr is not reset and keeps its last value.
        VariantClear(&result);
        ClearExcepInfo(&excep);
        HRESULT hr = target->Invoke(id, IID_NULL, 0x409, flags, &dp, wantResult ? &result : nullptr, &excep,
                                    &argErr);
        for (VARIANT& v : rgvarg) VariantClear(&v);
        return hr;
    }

    // The values come back in declared order, and whoever receives them has to clear them: Host
    // does so itself, while Raw does it for lists passed to it.
    static std::vector<VARIANT> Values(const std::vector<Arg>& args) {
        std::vector<VARIANT> out;
        for (const Arg& a : args) out.push_back(Make(a));
        return out;
    }

    // A get or a method, and a put (the value last), as a host makes them.
    HRESULT Get(DISPID id, const std::vector<Arg>& args = {}) { return Host(id, DISPATCH_METHOD, args); }
    // The leading arguments are taken by value, so adding the put's value at the end does not
    // touch the caller's list.
    HRESULT Put(DISPID id, std::vector<Arg> leading, const Arg& value) {
        leading.push_back(value);
        return Host(id, DISPATCH_PROPERTYPUT, leading);
    }
    // Goes through DispatchCall, which takes the arguments in declared order with a put's value
    // last and builds the DISPPARAMS itself. Raw is for tests that need control over that layout.
    HRESULT Host(DISPID id, uint16_t kind, const std::vector<Arg>& args) {
        std::vector<VARIANT> values = Values(args);
        VariantClear(&result);
        ClearExcepInfo(&excep);
        HRESULT hr = DispatchCall(target, id, kind, values.data(), static_cast<UINT>(values.size()), &result,
                                  &excep, &argErr);
        for (VARIANT& v : values) VariantClear(&v);
        return hr;
    }

    // E_NOTIMPL arrives packed in an exception: Invoke returns DISP_E_EXCEPTION and the member's
    // own code is in excep.scode. Both have to match, so that a member failing in another way is
    // not taken for an unbuilt one.
    bool NotBuilt(HRESULT hr) const { return hr == DISP_E_EXCEPTION && excep.scode == E_NOTIMPL; }
    std::string Text() const { return result.vt == VT_BSTR ? BstrToUtf8(result.bstrVal) : "(not a string)"; }
};

// The locale 0x409 is US English, the same one the type library reports. If the lookup fails, the
// expectation names the text that was asked for and the caller goes on with whatever id was
// written.
DISPID IdOf(IDispatch* d, const char16_t* name) {
    DISPID id = 777;
    const OLECHAR* names[] = {name};
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id), S_OK) << Utf16ToUtf8(name, std::char_traits<char16_t>::length(name));
    return id;
}

struct DispatchFixture : ::testing::Test {
    CVeltro* control = CVeltro::Create();
    // Initialised from control, so it has to stay declared after it. It is a second view of the
    // same object and holds no reference of its own, hence the single Release.
    IDispatch* disp = static_cast<IVeltro*>(control);
    void TearDown() override { control->Release(); }

    DISPID Id(const char16_t* name) { return IdOf(disp, name); }
};

// ---- The type description

const char* TypeName(VARTYPE vt) {
    switch (vt) {
    case VT_I4: return "long";
    case VT_BSTR: return "BSTR";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    default: return "?";
    }
}

// One line per function: "DISPID kind name(params) result".
std::string Describe(ITypeInfo* info, const TypeTable& table = VeltroInterfaceTable()) {
    // GetTypeAttr and GetFuncDesc lend structures that belong to the type info. Each has to go
    // back through its matching release call, and attr stays in use as the loop bound until the
    // end.
    TYPEATTR* attr = nullptr;
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    std::string out;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        EXPECT_EQ(info->GetFuncDesc(i, &f), S_OK);
        // GetNames allocates every string it returns, and count says how many there are to free at
        // the end of the pass.
        BSTR names[10] = {};
        UINT count = 0;
        EXPECT_EQ(info->GetNames(f->memid, names, 10, &count), S_OK);
        // GetNames answers for the first function with an id (a put and a
        // get share it); parameter names come from each function's own row.
        std::string line = std::to_string(f->memid) + " " +
                           (f->invkind == INVOKE_PROPERTYGET   ? "get"
                            : f->invkind == INVOKE_PROPERTYPUT ? "put"
                                                               : "method") +
                           " " + BstrToUtf8(names[0]) + "(";
        // Looked up by id and kind together, because a put and a get with the same id have
        // different parameters.
        const MemberInfo* row = FindMember(table, f->memid, f->invkind);
        for (int k = 0; k < f->cParams; ++k) {
            const ELEMDESC& p = f->lprgelemdescParam[k];
            if (k) line += ", ";
            // A pointer parameter carries its real type one level down: VT_PTR to VT_I4 is printed
            // as long and then gets its star.
            VARTYPE vt = p.tdesc.vt == VT_PTR ? p.tdesc.lptdesc->vt : p.tdesc.vt;
            line += TypeName(vt);
            if (p.tdesc.vt == VT_PTR) line += "*";
            const char* name = nullptr;
            // Only named parameters take a name from the table. The value of a put has none, which
            // gives lines such as "put Audio(long)", and the result pointer is called pVal.
            // Anything else stays without a name.
            if (row && k < NamedParamCount(*row)) name = row->paramNames[k];
            else if (p.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) name = "pVal";
            if (name) line += std::string(" ") + name;
            if (p.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) line += " [out, retval]";
        }
        line += std::string(") ") + TypeName(f->elemdescFunc.tdesc.vt) + "\n";
        out += line;
        for (UINT k = 0; k < count; ++k) SysFreeString(names[k]);
        info->ReleaseFuncDesc(f);
    }
    info->ReleaseTypeAttr(attr);
    return out;
}

// The order is part of the check: lines follow the function table, where Audio has its get first
// and UIMode its put first. The 41 ids make 47 lines, because 3, 5, 6, 8, 18 and 19 appear once as
// a put and once as a get.
const char kDispatchView[] =
    "1 get Play(BSTR Url) long\n"
    "2 get Stop(long TimeOut) long\n"
    "3 get Audio() long\n"
    "3 put Audio(long) void\n"
    "4 get ViewPort(long x, long y, long w, long h) long\n"
    "5 put UIMode(long) void\n"
    "5 get UIMode() long\n"
    "6 put MotionBlock(BSTR) void\n"
    "6 get MotionBlock() BSTR\n"
    "7 get DisplayStatus() long\n"
    "8 put RegionOfInterest(BSTR) void\n"
    "8 get RegionOfInterest() BSTR\n"
    "9 get Version() BSTR\n"
    "10 put TotRegion(long) void\n"
    "11 put SetVideoRes(long x, long) void\n"
    "12 put TimeOut(long) void\n"
    "13 put AppMode(long) void\n"
    "14 put Pause(long) void\n"
    "15 put ZoneAlign(long) void\n"
    "16 put ZoneArrowAlign(long) void\n"
    "17 put zoneNo(long) void\n"
    "18 put PolyArray(BSTR) void\n"
    "18 get PolyArray() BSTR\n"
    "19 put noOfPoints(BSTR) void\n"
    "19 get noOfPoints() BSTR\n"
    "20 put AddZone(BSTR) void\n"
    "21 put DeleteZone(long) void\n"
    "22 put isEnabled(long) void\n"
    "23 put updateZoneName(BSTR) void\n"
    "24 get checkIsPolyCompleted() long\n"
    "25 put SetOBJTEnable(long) void\n"
    "26 put Repeat(long) void\n"
    "27 put MetaDataOverlay(long) void\n"
    "28 put TimeStampEnable(long) void\n"
    "29 put ResetMouseFlag(long) void\n"
    "30 put numOfPolygon(long) void\n"
    "31 put RectColors(BSTR) void\n"
    "32 put ZoneColors(BSTR) void\n"
    "33 put FontColors(BSTR) void\n"
    "34 put CentriodColors(BSTR) void\n"
    "35 put VelocityColors(BSTR) void\n"
    "36 put MetadataInfo(long BoundingBoxstatus, long Centriodstatus, long) void\n"
    "37 put AssignFont(BSTR FontType, long) void\n"
    "38 get SaveJPG(BSTR Url) long\n"
    "39 get SaveAVI(BSTR Url) long\n"
    "40 get StopSaveAVI(long Type) long\n"
    "41 get UpDataDisplay(long Type) long\n";

// MEMBERID_NIL asks for the type itself instead of one of its members. The two strings belong to
// the caller, so they are freed here once their text has been copied.
std::string Doc(ITypeInfo* info, MEMBERID id) {
    BSTR name = nullptr, doc = nullptr;
    EXPECT_EQ(info->GetDocumentation(id, &name, &doc, nullptr, nullptr), S_OK);
    std::string out = BstrToUtf8(name) + " | " + BstrToUtf8(doc);
    SysFreeString(name);
    SysFreeString(doc);
    return out;
}

TEST_F(DispatchFixture, TypeDescriptionOfTheInterface) {
    UINT count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    // The interface reports one type description, so 0 is the only index that works.
    EXPECT_EQ(disp->GetTypeInfo(1, 0x409, &info), DISP_E_BADINDEX);
    ASSERT_EQ(disp->GetTypeInfo(0, 0x409, &info), S_OK);

    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IVeltro);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr->cFuncs, 47);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    info->ReleaseTypeAttr(attr);
    EXPECT_EQ(Describe(info), kDispatchView);
    EXPECT_EQ(Doc(info, MEMBERID_NIL), "IVeltro | Norvik Interface");

    // Help strings: "property " and the name, with two exceptions.
    std::set<DISPID> seen;
    for (const MemberInfo& m : VeltroInterfaceTable().members) {
        // A put and a get share one id and one help string, so only the first row of each id is
        // checked. That leaves 41 of the 47 rows.
        if (!seen.insert(m.dispid).second) continue;
        std::string expected = std::string(m.name) + " | property " + m.name;
        if (m.dispid == 12) expected = "TimeOut | property Timeout";
        if (m.dispid == 17) expected = "zoneNo | property ZoneNo";
        EXPECT_EQ(Doc(info, m.dispid), expected);
    }
    EXPECT_EQ(seen.size(), 41u);

    // The function-table view: HRESULTs, the result as [out, retval] pVal,
    // the entries after IDispatch's seven.
    HREFTYPE href = 0;
    // For a dual interface, index -1 leads from the dispatch view to the function-table view of
    // the same interface. The handle it gives is then turned into a type info that has to be
    // released separately.
    ASSERT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), S_OK);
    ITypeInfo* table = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(href, &table), S_OK);
    ASSERT_EQ(table->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    // IUnknown has three entries and IDispatch four more, so the 47 functions start at slot 7.
    // With 8-byte pointers the table is 54 * 8 = 432 bytes.
    EXPECT_EQ(attr->cbSizeVft, (7 + 47) * sizeof(void*));
    std::string described = Describe(table);
    EXPECT_NE(described.find("1 get Play(BSTR Url, long* pVal [out, retval]) HRESULT\n"), std::string::npos);
    EXPECT_NE(described.find("11 put SetVideoRes(long x, long) HRESULT\n"), std::string::npos);
    FUNCDESC* last = nullptr;
    // Function indexes start at 0, so 46 is the last of 47, and its offset is that of slot 53.
    ASSERT_EQ(table->GetFuncDesc(46, &last), S_OK);
    EXPECT_EQ(last->oVft, (7 + 46) * static_cast<int>(sizeof(void*)));
    EXPECT_EQ(last->funckind, FUNC_PUREVIRTUAL);
    BSTR names[4] = {};
    UINT got = 0;
    ASSERT_EQ(table->GetNames(41, names, 4, &got), S_OK);
    // Member 41 has its own name, the parameter Type and, in this view only, the result parameter
    // pVal.
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(BstrToUtf8(names[2]), "pVal");
    for (UINT k = 0; k < got; ++k) SysFreeString(names[k]);
    table->ReleaseTypeAttr(attr);
    table->Release();

    // Names too long for the caller's array are cut, not overrun.
    ASSERT_EQ(info->GetNames(4, names, 2, &got), S_OK);
    EXPECT_EQ(got, 2u);
    SysFreeString(names[0]);
    SysFreeString(names[1]);
    EXPECT_EQ(info->GetNames(99, names, 2, &got), TYPE_E_ELEMENTNOTFOUND);
    info->Release();
}

TEST(TypeLibrary, LibraryEventsAndClass) {
    // The library, the type infos and the strings handed out below all have to be given back by
    // the end of the test, and the string count is compared again as its last step.
    long before = LiveBstrCount();
    ITypeLib* lib = nullptr;
    ASSERT_EQ(GetTamskTypeLib(&lib), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->guid, LIBID_TamskLib);
    EXPECT_EQ(la->lcid, 0x409u);
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(la);
    EXPECT_EQ(lib->GetTypeInfoCount(), 3u);

    BSTR name = nullptr, doc = nullptr;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(BstrToUtf8(name), "TamskLib");
    EXPECT_EQ(BstrToUtf8(doc), "Norvik 1.0 Type Library");
    SysFreeString(name);
    SysFreeString(doc);

    // The events: a dispinterface of three methods that return nothing.
    ITypeInfo* events = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID__IVeltroEvents, &events), S_OK);
    EXPECT_EQ(Doc(events, MEMBERID_NIL), "_IVeltroEvents | _IVeltroEvents Interface");
    EXPECT_EQ(Describe(events, VeltroEventsTable()),
              "1 method RectSelected(long x1, long y1, long x2, long y2) void\n"
              "2 method RegionCompleted(long zoneNo, BSTR pVal) void\n"
              "3 method SendMsgToClient(BSTR pVal) void\n");
    EXPECT_EQ(Doc(events, DISPID_RegionCompleted), "RegionCompleted | method RegionCompleted");
    BSTR names[3] = {};
    UINT got = 0;
    ASSERT_EQ(events->GetNames(DISPID_RegionCompleted, names, 3, &got), S_OK);
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(BstrToUtf8(names[1]) + "," + BstrToUtf8(names[2]), "zoneNo,pVal");
    for (UINT k = 0; k < got; ++k) SysFreeString(names[k]);
    // A sink maps the names of its handlers to member ids through it.
    const OLECHAR* handler[] = {u"sendmsgtoclient"};
    MEMBERID id = 0;
    EXPECT_EQ(events->GetIDsOfNames(handler, 1, &id), S_OK);
    EXPECT_EQ(id, DISPID_SendMsgToClient);

    // The class: IVeltro as its default interface, the events as its
    // default source, as a host finds them.
    ITypeInfo* cls = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_Veltro, &cls), S_OK);
    EXPECT_EQ(Doc(cls, MEMBERID_NIL), "Veltro | Norvik Class");
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE);
    ASSERT_EQ(attr->cImplTypes, 2);
    const IID* wanted[] = {&IID_IVeltro, &DIID__IVeltroEvents};
    // Lined up with the ids above by index. Both entries are defaults; the source flag on the
    // second marks it as the interface the control calls, not one it implements.
    const int32_t flags[] = {IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE};
    for (UINT i = 0; i < 2; ++i) {
        int32_t f = 0;
        HREFTYPE href = 0;
        ITypeInfo* impl = nullptr;
        EXPECT_EQ(cls->GetImplTypeFlags(i, &f), S_OK);
        EXPECT_EQ(f, flags[i]);
        ASSERT_EQ(cls->GetRefTypeOfImplType(i, &href), S_OK);
        ASSERT_EQ(cls->GetRefTypeInfo(href, &impl), S_OK);
        TYPEATTR* ia = nullptr;
        ASSERT_EQ(impl->GetTypeAttr(&ia), S_OK);
        EXPECT_EQ(ia->guid, *wanted[i]);
        impl->ReleaseTypeAttr(ia);
        // GetContainingTypeLib returns a counted reference and the type's place in the library.
        // IVeltro is type 0 and the events are type 1, which happens to match their order in the
        // class, so i serves for both.
        ITypeLib* owner = nullptr;
        UINT index = 9;
        ASSERT_EQ(impl->GetContainingTypeLib(&owner, &index), S_OK);
        EXPECT_EQ(owner, lib);
        EXPECT_EQ(index, i);
        owner->Release();
        impl->Release();
    }
    cls->ReleaseTypeAttr(attr);
    // The class has two entries, so index 2 is refused before the null result pointer matters.
    EXPECT_EQ(cls->GetRefTypeOfImplType(2, nullptr), E_INVALIDARG);

    // Names in any case, rewritten in their declared case.
    OLECHAR probe[] = u"UPDATADISPLAY";
    int32_t isName = 0;
    // IsName writes the declared spelling into the buffer it was given, which is why probe is a
    // modifiable array and not a literal. Both spellings have 13 characters.
    ASSERT_EQ(lib->IsName(probe, 0, &isName), S_OK);
    EXPECT_TRUE(isName);
    EXPECT_EQ(Utf16ToUtf8(probe, 13), "UpDataDisplay");
    ITypeInfo* holders[2] = {};
    MEMBERID ids[2] = {};
    // Works in both directions: the capacity of the two arrays going in, the number of matches
    // coming out.
    uint16_t found = 2;
    OLECHAR pval[] = u"veltro";
    ASSERT_EQ(lib->FindName(pval, 0, holders, ids, &found), S_OK);
    ASSERT_EQ(found, 1);
    // The name belongs to the class as a whole, so the match carries MEMBERID_NIL. The holder
    // comes with a reference of its own, released below, while cls stays valid for its own later
    // release.
    EXPECT_EQ(holders[0], cls);
    EXPECT_EQ(ids[0], MEMBERID_NIL);
    holders[0]->Release();

    ITypeInfo* none = nullptr;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IDispatch, &none), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(none, nullptr);
    cls->Release();
    events->Release();
    lib->Release();
    EXPECT_EQ(LiveBstrCount(), before);
}

// ---- Names

TEST_F(DispatchFixture, NamesWithoutRegardToCase) {
    const OLECHAR* names[] = {u"VIEWPORT", u"H", u"x", u"W"};
    DISPID ids[4] = {};
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, names, 4, 0x409, ids), S_OK);
    // The first name is the member and the others are its parameters, numbered from 0 in declared
    // order x, y, w, h. The order in which they are asked for does not matter: H is 3, x is 0 and
    // W is 2.
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(ids[1], 3);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(ids[3], 2);

    // A put's leading parameter; its value has no name.
    const OLECHAR* font[] = {u"assignfont", u"fonttype"};
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, font, 2, 0x409, ids), S_OK);
    EXPECT_EQ(ids[0], 37);
    EXPECT_EQ(ids[1], 0);

    const OLECHAR* unknownParam[] = {u"Play", u"Uri"};
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, unknownParam, 2, 0x409, ids), DISP_E_UNKNOWNNAME);
    // One unknown parameter makes the call fail, but the names that were found still get their
    // ids, and only the missing one becomes DISPID_UNKNOWN.
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    // A longer name, a prefix, an empty one, the result parameter's name and a trailing non-ASCII
    // letter: a lookup has to match the whole name of a member.
    for (const char16_t* bad : {u"Plays", u"Pla", u"", u"pVal", u"Play\u00e9"}) {
        const OLECHAR* one[] = {bad};
        // Reset before each lookup, so that DISPID_UNKNOWN can only have been written by this one.
        ids[0] = 5;
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, one, 1, 0x409, ids), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    }
    const OLECHAR* play[] = {u"play"};
    EXPECT_EQ(disp->GetIDsOfNames(IID_IDispatch, play, 1, 0x409, ids), DISP_E_UNKNOWNINTERFACE);
}

// ---- Every member, by name and by number

struct MemberCase {
    DISPID dispid;
    const char16_t* name;  // in a case of its own
    // A put and a get can share an id, so this picks the row together with dispid.
    bool put;
    std::vector<Arg> args;  // for a put, the value last
    // Runs on the new control before the call, and is empty where the starting state will do.
    std::function<void(CVeltro*)> setup;
    // May be empty, in which case the test asks only for S_OK or the not-implemented answer.
    std::function<void(CVeltro*, const VARIANT&)> check;  // the effect, where there is one today
};

// mkdtemp replaces the six X characters in place, so it needs a writable buffer with its own
// terminator. A failure comes back as an empty string, which the caller has to check for.
std::string TempDir() {
    std::string templ = ::testing::TempDir() + "tamsk-dispatch-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

void ExpectLong(const VARIANT& r, int32_t v) {
    // The type is compared as well, because lVal says nothing if the result holds something else.
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, v);
}

TEST_F(DispatchFixture, EveryMemberByNameAndNumber) {
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string jpg = dir + "/shot.jpg";
    // Gives the stop case a control on which Play has already been called. The result is not
    // looked at: without a window Play answers -3.
    auto playWithoutWindow = [](CVeltro* c) {
        BSTR url = SysAllocString(u"clip.mp4");
        LONG v = 0;
        c->get_Play(url, &v);
        SysFreeString(url);
    };
    // Most arguments have a type other than the declared one, since scripts send what they have.
    // Strings are read as numbers with blanks around them allowed, so " 3 " is 3. Fractions are
    // rounded, with halves going to the even number: 20.4 gives 20 and 250.5 gives 250. True
    // arrives as -1.
    const std::vector<MemberCase> cases = {
        {1, u"pLAY", false, {S(u"rtsp://127.0.0.1:9/cam")}, nullptr,
         [](CVeltro* c, const VARIANT& r) {
             ExpectLong(r, -3);  // no window yet
             EXPECT_STREQ(c->player.url, "rtsp://127.0.0.1:9/cam");
         }},
        {2, u"stop", false, {D(0.0)}, playWithoutWindow,
         [](CVeltro* c, const VARIANT& r) {
             ExpectLong(r, 0);
             EXPECT_EQ(c->player.playing, 0);
         }},
        {3, u"AUDIO", false, {}, [](CVeltro* c) { c->player.audioMuted = 1; },
         [](CVeltro*, const VARIANT& r) { ExpectLong(r, 0); }},
        {3, u"audio", true, {S(u"0")}, nullptr, [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->player.audioMuted, 1); }},
        {4, u"viewPORT", false, {S(u"10"), D(20.4), L(100), S(u"50")},
         [](CVeltro* c) { c->frameWidth = 640, c->frameHeight = 480; },
         [](CVeltro* c, const VARIANT& r) {
             ExpectLong(r, 0);  // not written
             EXPECT_EQ(std::vector<int32_t>(c->viewportSet, c->viewportSet + 4),
                       (std::vector<int32_t>{10, 20, 100, 50}));
         }},
        {5, u"uimode", true, {D(9.4)}, nullptr, [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->player.uiMode, 9); }},
        {5, u"UIMODE", false, {}, [](CVeltro* c) { c->player.uiMode = 12; },
         [](CVeltro*, const VARIANT& r) { ExpectLong(r, 12); }},
        {6, u"motionblock", true, {S(u"9A0")}, nullptr, nullptr},
        {6, u"MOTIONBLOCK", false, {}, nullptr, nullptr},
        {7, u"displaystatus", false, {}, nullptr, [](CVeltro*, const VARIANT& r) { ExpectLong(r, 0); }},
        {8, u"regionofinterest", true, {S(u"1&10&20&30&40")}, nullptr, nullptr},
        {8, u"REGIONOFINTEREST", false, {}, nullptr, nullptr},
        {9, u"version", false, {}, nullptr,
         [](CVeltro*, const VARIANT& r) {
             ASSERT_EQ(r.vt, VT_BSTR);
             EXPECT_EQ(BstrToUtf8(r.bstrVal), "2, 0, 0, 3");
         }},
        {10, u"totregion", true, {S(u" 3 ")}, nullptr,
         [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->player.maxRegionIndex, 2); }},
        {11, u"setvideores", true, {S(u"704"), D(576.0)}, nullptr,
         [](CVeltro* c, const VARIANT&) {
             EXPECT_EQ(c->videoResWidth.load(), 704);
             EXPECT_EQ(c->videoResHeight.load(), 576);
         }},
        {12, u"TIMEOUT", true, {D(250.5)}, nullptr, [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->player.timeOutMs, 250); }},
        {13, u"appmode", true, {B(true)}, nullptr, [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->appMode, -1); }},
        {14, u"PAUSE", true, {S(u"1")}, nullptr, [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->player.paused, 1); }},
        {15, u"zonealign", true, {L(1)}, nullptr, nullptr},
        {16, u"zonearrowalign", true, {L(2)}, nullptr, nullptr},
        {17, u"ZONENO", true, {S(u"-1")}, nullptr, nullptr},
        {18, u"polyarray", true, {S(u"0&0&0")}, nullptr, nullptr},
        {18, u"POLYARRAY", false, {}, nullptr, nullptr},
        {19, u"NOOFPOINTS", true, {S(u"4&3")}, nullptr, nullptr},
        {19, u"noofpoints", false, {}, nullptr, nullptr},
        {20, u"addzone", true, {S(u"North Gate")}, nullptr, nullptr},
        {21, u"deletezone", true, {D(0.0)}, nullptr, nullptr},
        {22, u"ISENABLED", true, {B(false)}, nullptr, nullptr},
        {23, u"UPDATEZONENAME", true, {S(u"0&Gate")}, nullptr, nullptr},
        {24, u"checkispolycompleted", false, {}, nullptr, nullptr},
        {25, u"setobjtenable", true, {S(u"1")}, nullptr,
         [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->rectEditor.objtEnable, 1); }},
        {26, u"REPEAT", true, {L(0)}, nullptr, [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->player.repeat, 0); }},
        {27, u"metadataoverlay", true, {S(u"1")}, nullptr,
         [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->player.metaDataOverlay, 1); }},
        {28, u"TIMESTAMPENABLE", true, {B(true)}, nullptr,
         [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->player.timeStampEnable, -1); }},
        {29, u"resetmouseflag", true, {D(1.0)}, [](CVeltro* c) { c->dragState = 3; },
         [](CVeltro* c, const VARIANT&) {
             EXPECT_EQ(c->dragState, 0);
             EXPECT_EQ(c->selectionState, 0);
         }},
        {30, u"NUMOFPOLYGON", true, {S(u"3")}, nullptr, [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->numOfPolygon, 3); }},
        {31, u"rectcolors", true, {S(u"255&0&0")}, nullptr, nullptr},
        {32, u"ZONECOLORS", true, {S(u"0&255&0")}, nullptr, nullptr},
        {33, u"fontcolors", true, {S(u"0&0&255")}, nullptr, nullptr},
        {34, u"CENTRIODCOLORS", true, {S(u"1&2&3")}, nullptr, nullptr},
        {35, u"velocitycolors", true, {S(u"4&5&6")}, nullptr, nullptr},
        {36, u"METADATAINFO", true, {B(true), S(u"0"), D(7.0)}, nullptr,
         [](CVeltro* c, const VARIANT&) {
             EXPECT_EQ(c->player.boundingBoxEnabled, -1);
             EXPECT_EQ(c->player.centroidEnabled, 0);
             EXPECT_EQ(c->player.metadataInfoExtra, 7);
         }},
        {37, u"assignfont", true, {S(u"DejaVu Sans"), S(u"20")}, nullptr, nullptr},
        {38, u"SAVEJPG", false, {U(jpg)}, nullptr,
         [&](CVeltro* c, const VARIANT& r) {
             ExpectLong(r, 0);
             EXPECT_EQ(std::string(c->player.snapshotPath), jpg);
         }},
        {39, u"saveavi", false, {U(dir)}, nullptr,
         [&](CVeltro* c, const VARIANT& r) {
             ExpectLong(r, 0);
             EXPECT_EQ(std::string(c->player.recordDir), dir + "/");
         }},
        {40, u"STOPSAVEAVI", false, {D(1.0)}, nullptr, [](CVeltro*, const VARIANT& r) { ExpectLong(r, 0); }},
        {41, u"updatadisplay", false, {S(u"1")}, nullptr,
         [](CVeltro* c, const VARIANT&) { EXPECT_EQ(c->player.frameResizePending, 1); }},
    };

    // The cases reach every row of the interface.
    std::set<std::pair<DISPID, int>> rows, reached;
    // Rows are id and kind together. A member added to the interface without a case here makes the
    // comparison after the loop fail.
    for (const MemberInfo& m : VeltroInterfaceTable().members) rows.insert({m.dispid, m.kind});
    std::vector<std::string> notBuilt;
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.name, std::char_traits<char16_t>::length(c.name)));
        reached.insert({c.dispid, c.put ? INVOKE_PROPERTYPUT : INVOKE_PROPERTYGET});
        // A control of its own for each case, since many of the calls leave state behind that the
        // next check would see.
        CVeltro* fresh = CVeltro::Create();
        IDispatch* d = static_cast<IVeltro*>(fresh);
        EXPECT_EQ(IdOf(d, c.name), c.dispid);
        if (c.setup) c.setup(fresh);
        Call call(d);
        HRESULT hr;
        if (c.put) {
            // Splits off the last argument as the value, so a put case must have at least one.
            std::vector<Arg> leading(c.args.begin(), c.args.end() - 1);
            hr = call.Put(c.dispid, leading, c.args.back());
        } else {
            hr = call.Get(c.dispid, c.args);
        }
        // An unimplemented member is listed in the output and does not fail the test. Its check is
        // skipped, because there is no effect to look at.
        if (call.NotBuilt(hr)) {
            notBuilt.push_back(Utf16ToUtf8(c.name, std::char_traits<char16_t>::length(c.name)));
        } else {
            EXPECT_EQ(hr, S_OK);
            if (c.check) c.check(fresh, call.result);
        }
        // The Call still points at this control and is destroyed only at the end of the pass. That
        // works because its destructor clears its own result and does not touch the target.
        fresh->Release();
    }
    EXPECT_EQ(reached, rows);
    if (!notBuilt.empty()) {
        std::string list;
        for (const std::string& n : notBuilt) list += " " + n;
        std::printf("members answering 'not implemented' so far:%s\n", list.c_str());
    }
    // rmdir removes a directory only when it is empty, so a file left inside would keep it in
    // place.
    rmdir(dir.c_str());
}

// ---- Invoke's errors

TEST_F(DispatchFixture, InvokeErrors) {
    struct ErrorCase {
        const char* what;
        DISPID id;
        uint16_t flags;
        std::vector<Arg> positional;
        // These go to the front of rgvarg, so a single named argument has index 0 in the reported
        // error.
        std::vector<std::pair<DISPID, Arg>> named;
        HRESULT expected;
        // An index into rgvarg, where positional arguments stand last-to-first. For 1, "1O", 3, 4
        // the array is 4, 3, "1O", 1, and the bad second argument is reported as 2.
        UINT argErr;  // 12345: not set
    };
    // The calls fail at different stages: finding a row for the id and kind, matching count and
    // names, converting values. An index is reported where one argument is to blame, while a wrong
    // count or an unknown member has none. The 3e9 row lies above the largest long, 2147483647,
    // and is an overflow and not a type mismatch.
    const std::vector<ErrorCase> cases = {
        {"unknown member", 99, kGetFlags, {}, {}, DISP_E_MEMBERNOTFOUND, 12345},
        {"too few arguments", 1, kGetFlags, {}, {}, DISP_E_BADPARAMCOUNT, 12345},
        {"three of four", 4, kGetFlags, {L(1), L(2), L(3)}, {}, DISP_E_BADPARAMCOUNT, 12345},
        {"too many arguments", 9, kGetFlags, {L(1)}, {}, DISP_E_BADPARAMCOUNT, 12345},
        {"a put with two values", 3, DISPATCH_PROPERTYPUT, {L(1)}, {{DISPID_PROPERTYPUT, L(1)}}, DISP_E_BADPARAMCOUNT, 12345},
        {"not a number", 2, kGetFlags, {S(u"abc")}, {}, DISP_E_TYPEMISMATCH, 0},
        {"the second of four", 4, kGetFlags, {L(1), S(u"1O"), L(3), L(4)}, {}, DISP_E_TYPEMISMATCH, 2},
        {"the value of a put", 11, DISPATCH_PROPERTYPUT, {L(704)}, {{DISPID_PROPERTYPUT, S(u"x")}}, DISP_E_TYPEMISMATCH, 0},
        {"past the long range", 2, kGetFlags, {D(3e9)}, {}, DISP_E_OVERFLOW, 0},
        {"a null where a string is wanted", 1, kGetFlags, {Of(VT_NULL)}, {}, DISP_E_TYPEMISMATCH, 0},
        {"a put invoked as a method", 10, DISPATCH_METHOD, {L(1)}, {}, DISP_E_MEMBERNOTFOUND, 12345},
        {"a get invoked as a put", 9, DISPATCH_PROPERTYPUT, {}, {{DISPID_PROPERTYPUT, L(1)}}, DISP_E_MEMBERNOTFOUND, 12345},
        {"a put without its named value", 10, DISPATCH_PROPERTYPUT, {L(1)}, {}, DISP_E_PARAMNOTOPTIONAL, 12345},
        {"a put's value named by position", 10, DISPATCH_PROPERTYPUT, {}, {{0, L(1)}}, DISP_E_PARAMNOTFOUND, 0},
        {"a name that is no parameter", 1, kGetFlags, {}, {{5, S(u"x")}}, DISP_E_PARAMNOTFOUND, 0},
        {"a parameter given twice", 4, kGetFlags, {L(1), L(2), L(3)}, {{0, L(4)}}, DISP_E_PARAMNOTFOUND, 0},
        {"an omitted argument", 4, kGetFlags, {L(1), Of(VT_ERROR), L(3), L(4)}, {},
         DISP_E_PARAMNOTOPTIONAL, 2},
        {"no call kind", 9, 0, {}, {}, DISP_E_MEMBERNOTFOUND, 12345},
    };
    for (const ErrorCase& c : cases) {
        // A new Call for each case puts argErr back to 12345; otherwise an index from an earlier
        // row would remain.
        Call call(disp);
        std::vector<std::pair<DISPID, VARIANT>> named;
        for (const auto& [id, a] : c.named) named.push_back({id, Make(a)});
        std::vector<VARIANT> positional = Call::Values(c.positional);
        // Automation marks an omitted argument as VT_ERROR with the code DISP_E_PARAMNOTFOUND.
        // Make sets only the type, so the code is filled in here.
        for (VARIANT& v : positional)
            if (v.vt == VT_ERROR) v.scode = DISP_E_PARAMNOTFOUND;
        EXPECT_EQ(call.Raw(c.id, c.flags, positional, named), c.expected) << c.what;
        EXPECT_EQ(call.argErr, c.argErr) << c.what;
    }
    // Nothing happened to the control.
    EXPECT_EQ(control->player.playing, 0);
    EXPECT_EQ(control->player.maxRegionIndex, 0);

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(disp->Invoke(9, IID_IDispatch, 0, kGetFlags, &none, nullptr, nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(disp->Invoke(9, IID_NULL, 0, kGetFlags, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    // Claims one argument but has no array, which Invoke must refuse before it reads from the null
    // pointer.
    DISPPARAMS broken = {nullptr, nullptr, 1, 0};
    EXPECT_EQ(disp->Invoke(9, IID_NULL, 0, kGetFlags, &broken, nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(DispatchFixture, ArgumentOrderNamesAndReferences) {
    control->frameWidth = 640;
    control->frameHeight = 480;
    Call call(disp);
    // Named by position, in any order: h, x, w, y.
    ASSERT_EQ(call.Raw(4, kGetFlags, {}, {{3, Make(L(40))}, {0, Make(L(10))}, {2, Make(L(30))}, {1, Make(L(20))}}), S_OK);
    EXPECT_EQ(std::vector<int32_t>(control->viewportSet, control->viewportSet + 4), (std::vector<int32_t>{10, 20, 30, 40}));
    // Positional first, the rest named.
    ASSERT_EQ(call.Raw(4, kGetFlags, {Make(L(1)), Make(L(2))}, {{3, Make(L(4))}, {2, Make(L(3))}}), S_OK);
    EXPECT_EQ(std::vector<int32_t>(control->viewportSet, control->viewportSet + 4), (std::vector<int32_t>{1, 2, 3, 4}));

    // By-reference arguments, and a VARIANT by reference.
    int32_t x = 352;
    VARIANT inner = Make(S(u"288"));
    VARIANT byLong, byVariant;
    // The VARIANTs hold only addresses, so x and inner have to live until the call has returned.
    byLong.vt = VT_I4 | VT_BYREF;
    byLong.plVal = &x;
    byVariant.vt = VT_VARIANT | VT_BYREF;
    byVariant.pvarVal = &inner;
    // Two conversions happen here: the long is read through its pointer, and the value is first
    // followed to the inner VARIANT and then turned from text into 288. Raw clears the outer
    // VARIANTs afterwards, which leaves inner untouched for the check below.
    ASSERT_EQ(call.Raw(11, DISPATCH_PROPERTYPUT, {byLong}, {{DISPID_PROPERTYPUT, byVariant}}), S_OK);
    EXPECT_EQ(control->videoResWidth.load(), 352);
    EXPECT_EQ(control->videoResHeight.load(), 288);
    EXPECT_EQ(BstrToUtf8(inner.bstrVal), "288") << "the caller's value stays its own";
    VariantClear(&inner);

    // Gets may be asked for as properties or as methods alone.
    EXPECT_EQ(call.Raw(9, DISPATCH_PROPERTYGET, {}, {}), S_OK);
    EXPECT_EQ(call.Text(), "2, 0, 0, 3");
    EXPECT_EQ(call.Raw(9, DISPATCH_METHOD, {}, {}), S_OK);
    EXPECT_EQ(call.Text(), "2, 0, 0, 3");
}

TEST_F(DispatchFixture, HostCallsByName) {
    Call call(disp);
    // In declared order, with the put's value last. The host helper, unlike Raw, leaves the array
    // to its caller, so the same values can be used for several calls.
    VARIANT args[3] = {Make(L(1)), Make(S(u"1")), Make(S(u"seven"))};
    EXPECT_EQ(DispatchCallByName(disp, u"metadatainfo", DISPATCH_PROPERTYPUT, args, 3, nullptr, nullptr,
                                 &call.argErr),
              DISP_E_TYPEMISMATCH);
    // Raw would report 0 for the same mistake, since a put's value comes first in rgvarg.
    EXPECT_EQ(call.argErr, 2u) << "the value, counted in declared order";
    // Frees the old string before the slot is overwritten, as the assignment alone would lose it.
    VariantClear(&args[2]);
    args[2] = Make(S(u"7"));
    ASSERT_EQ(DispatchCallByName(disp, u"metadatainfo", DISPATCH_PROPERTYPUT, args, 3, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(control->player.metadataInfoExtra, 7);
    EXPECT_EQ(DispatchCallByName(disp, u"ViewPort", DISPATCH_METHOD, args, 3, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(DispatchCallByName(disp, u"Viewport2", DISPATCH_METHOD, args, 3, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNNAME);
    VARIANT ports[4] = {Make(L(0)), Make(S(u"x")), Make(L(0)), Make(L(0))};
    EXPECT_EQ(DispatchCallByName(disp, u"ViewPort", DISPATCH_METHOD, ports, 4, nullptr, nullptr, &call.argErr),
              DISP_E_TYPEMISMATCH);
    // The second of four arguments is 1 in declared order, where Invoke itself counts it as 2 from
    // the other end.
    EXPECT_EQ(call.argErr, 1u);
    for (VARIANT& v : args) VariantClear(&v);
    for (VARIANT& v : ports) VariantClear(&v);
}

// ---- The members' own rules through dispatch

TEST_F(DispatchFixture, ResultsAndReturnCodes) {
    long before = LiveBstrCount();
    {
        // The inner scope ends the two Calls, and with them their strings, before the count is
        // compared. Both results are alive at the same time, so different addresses do mean two
        // strings.
        Call a(disp), b(disp);
        ASSERT_EQ(a.Get(Id(u"Version")), S_OK);
        ASSERT_EQ(b.Get(Id(u"Version")), S_OK);
        EXPECT_NE(a.result.bstrVal, b.result.bstrVal) << "a new string on every call";
        EXPECT_EQ(a.Text(), b.Text());
        // With nowhere to put it, the string is freed.
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        // A null result pointer is allowed. The member still produces its string, and nobody but
        // Invoke can free it then.
        EXPECT_EQ(disp->Invoke(9, IID_NULL, 0, kGetFlags, &none, nullptr, nullptr, nullptr), S_OK);
    }
    EXPECT_EQ(LiveBstrCount(), before);

    Call call(disp);
    const DISPID audio = Id(u"Audio");
    ASSERT_EQ(call.Put(audio, {}, L(5)), S_OK);
    ASSERT_EQ(call.Get(audio), S_OK);
    ExpectLong(call.result, 1);
    ASSERT_EQ(call.Put(audio, {}, L(0)), S_OK);
    ASSERT_EQ(call.Get(audio), S_OK);
    ExpectLong(call.result, 0);

    const DISPID update = Id(u"UpDataDisplay");
    // S_FALSE is a success code, so a host sees no error. The flag, still 0, is what shows that
    // nothing was requested.
    EXPECT_EQ(call.Get(update, {L(0)}), S_FALSE);
    EXPECT_EQ(control->player.frameResizePending, 0);
    EXPECT_EQ(call.Get(update, {S(u"1")}), S_OK);
    EXPECT_EQ(control->player.frameResizePending, 1);

    // The other two S_FALSE cases: an empty path, also when it is null.
    for (const Arg& empty : {S(u""), NullText()}) {
        // An empty path makes both members answer S_FALSE, whether the string has length 0 or is a
        // null pointer.
        EXPECT_EQ(call.Get(Id(u"SaveJPG"), {empty}), S_FALSE);
        EXPECT_EQ(call.Get(Id(u"SaveAVI"), {empty}), S_FALSE);
    }
    EXPECT_EQ(call.Get(Id(u"SaveAVI"), {S(u"/nonexistent-dir-of-tamsk")}), S_OK);

    // A null string plays as an empty one.
    ASSERT_EQ(call.Get(Id(u"Play"), {NullText()}), S_OK);
    // A VT_BSTR with a null pointer is taken as text, unlike VT_NULL, which InvokeErrors sees
    // refused as a type mismatch.
    EXPECT_STREQ(control->player.url, "");
}

// ---- Text in: the limits

TEST_F(DispatchFixture, TextLimits) {
    Call call(disp);
    const DISPID play = Id(u"Play");
    const DISPID stop = Id(u"Stop");
    std::string url = "rtsp://127.0.0.1/";
    // Pads the address with the letter a to 600 bytes. 511 of them are kept, followed by the
    // terminator.
    url.resize(600, 'a');
    ASSERT_EQ(call.Get(play, {U(url)}), S_OK);
    EXPECT_EQ(std::string(control->player.url), url.substr(0, 511));
    // Each Play here is followed by a Stop, so that the next text starts from a stopped player.
    ASSERT_EQ(call.Get(stop, {L(0)}), S_OK);

    // Two-byte characters are not split at the limit.
    std::string wide;
    for (int k = 0; k < 300; ++k) wide += "\xC3\xA9";
    ASSERT_EQ(call.Get(play, {U(wide)}), S_OK);
    // 300 characters of two bytes make 600 bytes. A cut at 511 would fall inside the 256th
    // character, so the text ends after 255 whole ones, which is 510 bytes.
    EXPECT_EQ(std::string(control->player.url), wide.substr(0, 510));
    ASSERT_EQ(call.Get(stop, {L(0)}), S_OK);

    // Invalid UTF-16: lone surrogates read as replacement characters.
    ASSERT_EQ(call.Get(play, {S(std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00))}), S_OK);
    // Each lone surrogate becomes U+FFFD, three bytes in UTF-8. The literal is split before the b
    // because b is also a hex digit and would otherwise be read as part of the escape.
    EXPECT_STREQ(control->player.url, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    ASSERT_EQ(call.Get(stop, {L(0)}), S_OK);
}

TEST_F(DispatchFixture, RegionOfInterestReadsNineteenCharacters) {
    // In uiMode 2 the put reads "n&x&y&w&h": the 25-character text is cut
    // inside the height.
    Call call(disp);
    control->player.uiMode = 2;
    const DISPID roi = Id(u"RegionOfInterest");
    // "1&100&200&300&" takes 14 of the 19 characters, which leaves "40099" as the height. The
    // region then reads back as corners: right is 100 + 300 = 400 and bottom is 200 + 40099 =
    // 40299.
    HRESULT hr = call.Put(roi, {}, S(u"1&100&200&300&40099999999"));
    if (call.NotBuilt(hr)) GTEST_SKIP() << "RegionOfInterest is not built yet";
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(call.Get(roi), S_OK);
    // The get returns all regions separated by bars, so only the part before the first bar is
    // compared.
    EXPECT_EQ(call.Text().substr(0, call.Text().find('|')), "1&100&200&400&40299");
}

TEST_F(DispatchFixture, MegabyteStringsThroughEveryStringMember) {
    long before = LiveBstrCount();
    // 1 << 20 is 1048576 characters. The loop below turns every second one into a separator,
    // giving "7&7&7..." so that the members that read number lists meet far more fields than they
    // can store.
    std::u16string big(1 << 20, u'7');
    for (size_t k = 1; k < big.size(); k += 2) big[k] = u'&';
    std::u16string odd = big;
    for (size_t k = 0; k < odd.size(); k += 97) odd[k] = char16_t(0xDBFF);  // lone high surrogates
    int members = 0;
    for (const MemberInfo& m : VeltroInterfaceTable().members) {
        bool text = false;
        // Looks at parameters only. Members that merely return a string are left out, because no
        // text goes into them.
        for (int k = 0; k < m.sig.paramCount; ++k) text |= m.sig.params[k] == VT_BSTR;
        if (!text) continue;
        ++members;
        for (const std::u16string* s : {&big, &odd}) {
            SCOPED_TRACE(m.name);
            std::vector<Arg> args;
            // Parameters that are not strings get 1, so that the call reaches the member and does
            // not stop at a conversion error.
            for (int k = 0; k < m.sig.paramCount; ++k) args.push_back(m.sig.params[k] == VT_BSTR ? S(*s) : L(1));
            Call call(disp);
            HRESULT hr;
            if (m.kind == INVOKE_PROPERTYPUT) {
                // Copied before pop_back, which destroys the element it came from.
                Arg value = args.back();
                args.pop_back();
                hr = call.Put(m.dispid, args, value);
            } else {
                hr = call.Get(m.dispid, args);
            }
            if (!call.NotBuilt(hr)) {
                EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
            }
            if (m.dispid == 1) {
                // Both texts end exactly at the limit. In the second one, the marks at 0, 97, 194,
                // 291, 388 and 485 become three bytes each, and 6 * 3 + 493 plain characters =
                // 511.
                EXPECT_EQ(std::strlen(control->player.url), 511u);
                control->get_Stop(0, nullptr);
            }
        }
    }
    // Twelve puts and the three gets Play, SaveJPG and SaveAVI take text. The fixed number guards
    // against the filter above silently skipping members.
    EXPECT_EQ(members, 15);
    EXPECT_EQ(std::strlen(control->player.snapshotPath), 511u);
    EXPECT_STREQ(control->player.recordDir, "") << "a directory that long cannot hold its file names";
    // Every Call has gone out of scope with its pass through the loop, so a string that is still
    // alive was leaked on the way through a member.
    EXPECT_EQ(LiveBstrCount(), before);
}

}  // namespace
}  // namespace tamsk
