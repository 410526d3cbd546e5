#include "platform/com/com.h"

#include <gtest/gtest.h>

namespace tamsk {
namespace {

TEST(Bstr, LengthCountsEmbeddedZeros) {
    const char16_t text[] = {u'a', 0, u'b', 0, u'c'};
    BSTR s = SysAllocStringLen(text, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(s[5], 0);  // still zero-terminated
    EXPECT_EQ(BstrToUtf8(s), std::string("a\0b\0c", 5));
    SysFreeString(s);

    BSTR plain = SysAllocString(u"Norvik");
    EXPECT_EQ(SysStringLen(plain), 6u);
    SysFreeString(plain);

    BSTR zeroed = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(zeroed), 3u);
    EXPECT_EQ(zeroed[0], 0);
    SysFreeString(zeroed);
}

TEST(Bstr, NullReadsAsEmpty) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(BstrToUtf8(nullptr), "");
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

struct Counted : IUnknown {
    int refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

TEST(Variant, CopyAndClearOwnTheirContent) {
    long before = LiveBstrCount();
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    EXPECT_EQ(a.vt, VT_EMPTY);

    a.vt = VT_BSTR;
    a.bstrVal = Utf8ToBstr("stopped");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.bstrVal, a.bstrVal);  // a deep copy
    EXPECT_EQ(BstrToUtf8(b.bstrVal), "stopped");
    VariantClear(&a);
    VariantClear(&b);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(LiveBstrCount(), before);

    Counted unk;
    a.vt = VT_UNKNOWN;
    a.punkVal = &unk;
    unk.AddRef();
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(unk.refs, 3);
    VariantClear(&b);
    VariantClear(&a);
    EXPECT_EQ(unk.refs, 1);

    // By-reference values are not owned.
    int32_t value = 7;
    a.vt = VT_I4 | VT_BYREF;
    a.plVal = &value;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(*b.plVal, 7);
    VariantClear(&b);
    VariantClear(&a);

    a.vt = VT_I4;
    a.lVal = -5;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.lVal, -5);
}

TEST(Guid, FormatsAndCompares) {
    EXPECT_EQ(GuidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    EXPECT_TRUE(IID_IUnknown == IID_IUnknown);
    EXPECT_TRUE(IID_IUnknown != IID_IDispatch);
}

}  // namespace
}  // namespace tamsk
