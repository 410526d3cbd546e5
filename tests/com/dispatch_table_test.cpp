// The table-driven dispatcher on an object of its own: what a member's
// failure, its result and its arguments become, and the lifetime of the
// type library objects.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/dispatch_table.h"

namespace tamsk {
namespace {

struct Sample {
    int32_t lastA = 0, lastValue = 0;
    std::string lastText;
    HRESULT failWith = S_OK;
    bool writeText = true;

    HRESULT get_Sum(LONG a, LONG b, LONG* pVal) {
        if (pVal) *pVal = a * 10 + b;  // the order shows in the digits
        return S_OK;
    }
    HRESULT get_Text(BSTR* pVal) {
        if (pVal && writeText) *pVal = Utf8ToBstr("made");
        return failWith;
    }
    HRESULT put_Label(LONG a, BSTR text, LONG newVal) {
        lastA = a;
        lastText = BstrToUtf8(text);
        lastValue = newVal;
        return S_OK;
    }
};

constexpr MemberInfo kMembers[] = {
    {1, INVOKE_PROPERTYGET, "Sum", "sum", {"a", "b"}, MemberOf<&Sample::get_Sum>},
    {2, INVOKE_PROPERTYGET, "Text", "text", {}, MemberOf<&Sample::get_Text>},
    {3, INVOKE_PROPERTYPUT, "Label", "label", {"a", "text"}, MemberOf<&Sample::put_Label>},
    {4, INVOKE_FUNC, "Notice", "declared only", {"what"}, Declared<BSTR>},
};
constexpr GUID kGuid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr TypeTable kTypes[] = {
    {"ISample", kGuid, "a sample", TypeForm::DualInterface, TYPEFLAG_FDUAL, "pVal", kMembers, {}},
};
constexpr LibraryTable kLib = {"SampleLib", kGuid, 2, 5, 0x409, "sample library", kTypes};

VARIANT Long(int32_t v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

TEST(DispatchTable, ArgumentsInDeclaredOrder) {
    Sample object;
    VARIANT args[2] = {Long(2), Long(1)};  // last-to-first: a = 1, b = 2
    DISPPARAMS dp = {args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(TableInvoke(kTypes[0], &object, 1, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 12);

    // A put: leading parameters positional, the value named.
    VARIANT put[3];
    put[0] = Long(7);  // the value
    VariantInit(&put[1]);
    put[1].vt = VT_R8;
    put[1].dblVal = 2.5;  // text: converted to "2.5"
    put[2] = Long(4);     // a
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS pdp = {put, &named, 3, 1};
    long before = LiveBstrCount();
    ASSERT_EQ(TableInvoke(kTypes[0], &object, 3, DISPATCH_PROPERTYPUT, &pdp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(object.lastA, 4);
    EXPECT_EQ(object.lastText, "2.5");
    EXPECT_EQ(object.lastValue, 7);
    EXPECT_EQ(LiveBstrCount(), before) << "converted arguments are freed after the call";

    // Declared-only members cannot be called.
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(TableInvoke(kTypes[0], &object, 4, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST(DispatchTable, FailureBecomesAnException) {
    long before = LiveBstrCount();
    Sample object;
    object.failWith = E_NOTIMPL;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep;
    std::memset(&excep, 0xAB, sizeof excep);
    EXPECT_EQ(TableInvoke(kTypes[0], &object, 2, DISPATCH_PROPERTYGET, &none, &result, &excep, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_NOTIMPL);
    EXPECT_EQ(excep.bstrDescription, nullptr);
    EXPECT_EQ(result.vt, VT_EMPTY) << "no result from a failed call";
    EXPECT_EQ(LiveBstrCount(), before) << "what the member made before failing is freed";

    // Success codes reach the caller.
    object.failWith = S_FALSE;
    EXPECT_EQ(TableInvoke(kTypes[0], &object, 2, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(BstrToUtf8(result.bstrVal), "made");
    VariantClear(&result);
}

TEST(DispatchTable, UnwrittenTextLeavesTheResultEmpty) {
    Sample object;
    object.writeText = false;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(TableInvoke(kTypes[0], &object, 2, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_EMPTY) << "a host tells 'nothing written' from an empty text";
    object.writeText = true;
    ASSERT_EQ(TableInvoke(kTypes[0], &object, 2, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    VariantClear(&result);
}

TEST(DispatchTable, TypeInfoServesTheTable) {
    ITypeLib* lib = nullptr;
    ASSERT_EQ(CreateTableTypeLib(kLib, &lib), S_OK);
    ITypeInfo* info = nullptr;
    ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(lib->GetTypeInfo(1, &none), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(lib->GetTypeInfo(0, &info), S_OK);
    // The library lives while a type info of it does.
    EXPECT_EQ(lib->Release(), 1u);

    const OLECHAR* names[] = {u"sUM", u"B"};
    MEMBERID ids[2] = {};
    ASSERT_EQ(info->GetIDsOfNames(names, 2, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 1);

    Sample object;
    VARIANT args[2] = {Long(5), Long(3)};
    DISPPARAMS dp = {args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(info->Invoke(nullptr, 1, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), E_INVALIDARG);
    ASSERT_EQ(info->Invoke(&object, 1, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.lVal, 35);

    ITypeLib* owner = nullptr;
    ASSERT_EQ(info->GetContainingTypeLib(&owner, nullptr), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(owner->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->wMajorVerNum, 2);
    EXPECT_EQ(attr->wMinorVerNum, 5);
    owner->ReleaseTLibAttr(attr);
    owner->Release();
    info->Release();  // the last reference: the library goes (the leak checker sees it)
}

}  // namespace
}  // namespace tamsk
