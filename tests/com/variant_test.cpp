/*
 * Runs the VARIANT layer through one large table of conversions and then through scenarios a table
 * row cannot hold. Each row becomes a live VARIANT in Make, goes through VariantChangeType, and
 * comes back as a short string from Show or HrName that is compared with the row's expected text.
 * The scenario tests take over for references, conversion in place, objects with a value property,
 * indirect copies and exception records. Tests that watch for leaks read the live BSTR count first
 * and compare it last, so every string and variant they own has to be released before that final
 * line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/com/com.h"

namespace tamsk {
namespace {

// A source value: numbers for the numeric types, text for VT_BSTR (null for
// a null BSTR).
struct Source {
    VARTYPE vt;
    // A double holds integers exactly only up to 2^53, so rows at the 64-bit limits, such as
    // 9223372036854775807, go in as text instead.
    double number = 0;
    const char16_t* text = nullptr;
};

// The caller owns the result and must pass it to VariantClear, because a VT_BSTR source allocates
// a string here. Types without a case (VT_EMPTY, VT_NULL, the unknown tag 0x7F) keep just their
// tag and the payload left by VariantInit.
VARIANT Make(const Source& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = s.vt;
    switch (s.vt) {
    // Casting a double that is out of range for the integer type is undefined in C++, so a row's
    // number has to fit its own source type. Overflow is tested by the target type: 200 is a valid
    // VT_UI1 and overflows only on the way to VT_I1.
    case VT_I1: v.cVal = static_cast<int8_t>(s.number); break;
    case VT_UI1: v.bVal = static_cast<uint8_t>(s.number); break;
    case VT_I2: v.iVal = static_cast<int16_t>(s.number); break;
    case VT_UI2: v.uiVal = static_cast<uint16_t>(s.number); break;
    case VT_I4: v.lVal = static_cast<int32_t>(s.number); break;
    case VT_UI4: v.ulVal = static_cast<uint32_t>(s.number); break;
    case VT_I8: v.llVal = static_cast<int64_t>(s.number); break;
    case VT_UI8: v.ullVal = static_cast<uint64_t>(s.number); break;
    case VT_R4: v.fltVal = static_cast<float>(s.number); break;
    case VT_R8: v.dblVal = s.number; break;
    case VT_DATE: v.date = s.number; break;
    // VARIANT_TRUE is -1, not 1. Any nonzero number in a row gives that exact value, which is why
    // a row written {VT_BOOL, 1} expects "I4:-1".
    case VT_BOOL: v.boolVal = s.number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_ERROR: v.scode = static_cast<SCODE>(s.number); break;
    case VT_BSTR: v.bstrVal = SysAllocString(s.text); break;
    default: break;
    }
    return v;
}

// "TYPE:value" for comparison in the tables.
std::string Show(const VARIANT& v) {
    char buf[96];
    switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    // to_string has no overload for 8-bit types, so the value is promoted to int and printed as a
    // number, not as a character.
    case VT_I1: return "I1:" + std::to_string(v.cVal);
    case VT_UI1: return "UI1:" + std::to_string(v.bVal);
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
    case VT_I8: return "I8:" + std::to_string(v.llVal);
    case VT_UI8: return "UI8:" + std::to_string(v.ullVal);
    // Nine significant digits identify a float uniquely and seventeen a double, so two different
    // values cannot print alike. The price is that 0.1 as a double shows as 0.10000000000000001,
    // as the table expects.
    case VT_R4: std::snprintf(buf, sizeof buf, "R4:%.9g", v.fltVal); return buf;
    case VT_R8: std::snprintf(buf, sizeof buf, "R8:%.17g", v.dblVal); return buf;
    case VT_DATE: std::snprintf(buf, sizeof buf, "DATE:%.17g", v.date); return buf;
    // A boolean that is neither VARIANT_TRUE nor zero shows as "?", so a conversion that stored 1
    // for true would fail its row.
    case VT_BOOL: return std::string("BOOL:") + (v.boolVal == VARIANT_TRUE ? "TRUE" : v.boolVal ? "?" : "FALSE");
    // The "(null)" suffix separates a null BSTR from an allocated empty one. The row from VT_EMPTY
    // to VT_BSTR expects plain "BSTR:", so it demands a real, empty string.
    case VT_BSTR: return "BSTR:" + BstrToUtf8(v.bstrVal) + (v.bstrVal ? "" : "(null)");
    // Only the tag is printed for other types; VT_NULL converted to itself gives "vt1".
    default: return "vt" + std::to_string(v.vt);
    }
}

// The names are the very strings used in the expected column. An unlisted code becomes "other",
// which no row expects, so it always fails the comparison.
const char* HrName(HRESULT hr) {
    switch (hr) {
    case S_OK: return "S_OK";
    case DISP_E_OVERFLOW: return "OVERFLOW";
    case DISP_E_TYPEMISMATCH: return "TYPEMISMATCH";
    case DISP_E_BADVARTYPE: return "BADVARTYPE";
    default: return "other";
    }
}

struct Case {
    Source from;
    VARTYPE to;
    // One field can serve both outcomes because the strings Show produces, such as "I4:2", "EMPTY"
    // or "vt1", never equal a failure name from HrName.
    const char* expected;  // Show() of the result, or the name of the failure
    // Passed straight to VariantChangeType; only the two VARIANT_ALPHABOOL rows set it.
    uint16_t flags = 0;
};

// NaN compares false with everything, so a range check of the form "below minimum or above
// maximum" lets it through. The rows using it require OVERFLOW all the same.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Some rows sit exactly on an edge. 2147483647.5 rounds to the even 2147483648 and overflows,
// while -2147483648.5 rounds to the even -2147483648 and fits. 0.1 + 0.2 is 0.30000000000000004 at
// 17 digits but 0.3 at the 15 used for text. In a negative date the fraction still counts forward
// from midnight: -1.25 is day -1, 29 December 1899, plus a quarter of a day, 6 AM. Dates run from
// -657434 (1 January 100) to 2958465 (31 December 9999), so -657435 overflows.
const Case kCases[] = {
    // Integers from reals: halves round to the even neighbour.
    {{VT_R8, 2.5}, VT_I4, "I4:2"},
    {{VT_R8, 3.5}, VT_I4, "I4:4"},
    {{VT_R8, -2.5}, VT_I4, "I4:-2"},
    {{VT_R8, -2.6}, VT_I4, "I4:-3"},
    {{VT_R4, 1.5}, VT_I4, "I4:2"},
    {{VT_R8, 2147483647.4}, VT_I4, "I4:2147483647"},
    {{VT_R8, 2147483647.5}, VT_I4, "OVERFLOW"},
    {{VT_R8, -2147483648.5}, VT_I4, "I4:-2147483648"},
    {{VT_R8, -2147483649.0}, VT_I4, "OVERFLOW"},
    {{VT_R8, kNaN}, VT_I4, "OVERFLOW"},
    {{VT_R8, 1e300}, VT_I8, "OVERFLOW"},
    {{VT_DATE, 1.6}, VT_I4, "I4:2"},
    // Integers from integers: the range of the target.
    {{VT_I2, -5}, VT_I4, "I4:-5"},
    {{VT_UI4, 4294967295.0}, VT_I4, "OVERFLOW"},
    {{VT_I4, 128}, VT_I1, "OVERFLOW"},
    {{VT_I4, -128}, VT_I1, "I1:-128"},
    {{VT_I4, 32768}, VT_I2, "OVERFLOW"},
    {{VT_I4, -1}, VT_UI1, "OVERFLOW"},
    {{VT_I4, 255}, VT_UI1, "UI1:255"},
    {{VT_I4, -1}, VT_UI4, "OVERFLOW"},
    {{VT_I8, -2147483648.0}, VT_I4, "I4:-2147483648"},
    {{VT_UI1, 200}, VT_I1, "OVERFLOW"},
    // Booleans: TRUE is -1, or every bit of an unsigned target.
    {{VT_BOOL, 1}, VT_I4, "I4:-1"},
    {{VT_BOOL, 0}, VT_I4, "I4:0"},
    {{VT_BOOL, 1}, VT_UI1, "UI1:255"},
    {{VT_BOOL, 1}, VT_UI2, "UI2:65535"},
    {{VT_BOOL, 1}, VT_R8, "R8:-1"},
    {{VT_I4, 2}, VT_BOOL, "BOOL:TRUE"},
    {{VT_I4, 0}, VT_BOOL, "BOOL:FALSE"},
    {{VT_R8, 0.25}, VT_BOOL, "BOOL:TRUE"},
    // Empty is zero, or an empty text; null converts to nothing.
    {{VT_EMPTY}, VT_I4, "I4:0"},
    {{VT_EMPTY}, VT_BSTR, "BSTR:"},
    {{VT_EMPTY}, VT_BOOL, "BOOL:FALSE"},
    {{VT_NULL}, VT_I4, "TYPEMISMATCH"},
    {{VT_NULL}, VT_BSTR, "TYPEMISMATCH"},
    {{VT_NULL}, VT_NULL, "vt1"},
    {{VT_ERROR, static_cast<double>(DISP_E_PARAMNOTFOUND)}, VT_I4, "TYPEMISMATCH"},
    // Numbers from text.
    {{VT_BSTR, 0, u"42"}, VT_I4, "I4:42"},
    {{VT_BSTR, 0, u"  -7 \t"}, VT_I4, "I4:-7"},
    {{VT_BSTR, 0, u"+8"}, VT_I4, "I4:8"},
    {{VT_BSTR, 0, u"1.5"}, VT_I4, "I4:2"},
    {{VT_BSTR, 0, u"2.5"}, VT_I4, "I4:2"},
    {{VT_BSTR, 0, u".5"}, VT_R8, "R8:0.5"},
    {{VT_BSTR, 0, u"1e3"}, VT_I4, "I4:1000"},
    {{VT_BSTR, 0, u"-1.5E2"}, VT_R8, "R8:-150"},
    {{VT_BSTR, 0, u"0.1"}, VT_R8, "R8:0.10000000000000001"},
    {{VT_BSTR, 0, u"&H1F"}, VT_I4, "I4:31"},
    {{VT_BSTR, 0, u"&o17"}, VT_I4, "I4:15"},
    {{VT_BSTR, 0, u"&H"}, VT_I4, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"abc"}, VT_I4, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"12abc"}, VT_I4, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"1 2"}, VT_I4, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"1,5"}, VT_R8, "TYPEMISMATCH"},  // one decimal point, whatever the locale
    {{VT_BSTR, 0, u"1e"}, VT_I4, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"."}, VT_I4, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u""}, VT_I4, "TYPEMISMATCH"},
    {{VT_BSTR, 0, nullptr}, VT_I4, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"\uFF11"}, VT_I4, "TYPEMISMATCH"},  // a full-width digit is not a digit
    {{VT_BSTR, 0, u"2147483647"}, VT_I4, "I4:2147483647"},
    {{VT_BSTR, 0, u"2147483648"}, VT_I4, "OVERFLOW"},
    {{VT_BSTR, 0, u"4294967295"}, VT_UI4, "UI4:4294967295"},
    {{VT_BSTR, 0, u"9223372036854775807"}, VT_I8, "I8:9223372036854775807"},
    {{VT_BSTR, 0, u"-9223372036854775808"}, VT_I8, "I8:-9223372036854775808"},
    {{VT_BSTR, 0, u"9223372036854775808"}, VT_I8, "OVERFLOW"},
    {{VT_BSTR, 0, u"18446744073709551615"}, VT_UI8, "UI8:18446744073709551615"},
    {{VT_BSTR, 0, u"18446744073709551616"}, VT_UI8, "OVERFLOW"},
    {{VT_BSTR, 0, u"1e400"}, VT_R8, "OVERFLOW"},
    {{VT_BSTR, 0, u"-1e400"}, VT_R8, "OVERFLOW"},
    {{VT_BSTR, 0, u"1e-400"}, VT_R8, "R8:0"},
    {{VT_BSTR, 0, u"0.000e999"}, VT_R8, "R8:0"},
    {{VT_BSTR, 0, u"1e39"}, VT_R4, "OVERFLOW"},
    {{VT_R8, 1e39}, VT_R4, "OVERFLOW"},
    {{VT_R8, 1.5}, VT_R4, "R4:1.5"},
    // Booleans from text.
    {{VT_BSTR, 0, u"true"}, VT_BOOL, "BOOL:TRUE"},
    {{VT_BSTR, 0, u" FALSE "}, VT_BOOL, "BOOL:FALSE"},
    {{VT_BSTR, 0, u"0"}, VT_BOOL, "BOOL:FALSE"},
    {{VT_BSTR, 0, u"-1"}, VT_BOOL, "BOOL:TRUE"},
    {{VT_BSTR, 0, u"yes"}, VT_BOOL, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"true"}, VT_I4, "TYPEMISMATCH"},
    // Text from numbers: 15 significant digits for doubles, 7 for floats.
    {{VT_I4, -42}, VT_BSTR, "BSTR:-42"},
    {{VT_UI1, 200}, VT_BSTR, "BSTR:200"},
    {{VT_R8, 0.1}, VT_BSTR, "BSTR:0.1"},
    {{VT_R8, 0.1 + 0.2}, VT_BSTR, "BSTR:0.3"},
    {{VT_R8, -1.5}, VT_BSTR, "BSTR:-1.5"},
    {{VT_R8, -0.0}, VT_BSTR, "BSTR:0"},
    {{VT_R8, 123456789012345.0}, VT_BSTR, "BSTR:123456789012345"},
    {{VT_R8, 1e20}, VT_BSTR, "BSTR:1E+20"},
    {{VT_R8, 1e-7}, VT_BSTR, "BSTR:1E-07"},
    {{VT_R4, 0.1}, VT_BSTR, "BSTR:0.1"},
    {{VT_BOOL, 1}, VT_BSTR, "BSTR:-1"},
    {{VT_BOOL, 0}, VT_BSTR, "BSTR:0"},
    {{VT_BOOL, 1}, VT_BSTR, "BSTR:True", VARIANT_ALPHABOOL},
    {{VT_BOOL, 0}, VT_BSTR, "BSTR:False", VARIANT_ALPHABOOL},
    // Dates: days since 30 December 1899, month/day/year with a 12-hour clock.
    {{VT_DATE, 0}, VT_BSTR, "BSTR:12:00:00 AM"},
    {{VT_DATE, 2}, VT_BSTR, "BSTR:1/1/1900"},
    {{VT_DATE, 45000.5}, VT_BSTR, "BSTR:3/15/2023 12:00:00 PM"},
    {{VT_DATE, -1.25}, VT_BSTR, "BSTR:12/29/1899 6:00:00 AM"},
    {{VT_DATE, 0.75}, VT_BSTR, "BSTR:6:00:00 PM"},
    {{VT_DATE, 2.99999999}, VT_BSTR, "BSTR:1/2/1900"},  // rounds to the next midnight
    {{VT_DATE, 1e300}, VT_BSTR, "OVERFLOW"},
    {{VT_DATE, kNaN}, VT_BSTR, "OVERFLOW"},
    {{VT_BSTR, 0, u"1/1/1900"}, VT_DATE, "DATE:2"},
    {{VT_BSTR, 0, u"2023-03-15 12:00"}, VT_DATE, "DATE:45000.5"},
    {{VT_BSTR, 0, u"3/15/2023 6:00:00 pm"}, VT_DATE, "DATE:45000.75"},
    {{VT_BSTR, 0, u"12/29/1899 6:00 AM"}, VT_DATE, "DATE:-1.25"},
    {{VT_BSTR, 0, u"6:00 AM"}, VT_DATE, "DATE:0.25"},
    {{VT_BSTR, 0, u"12:00 AM"}, VT_DATE, "DATE:0"},
    {{VT_BSTR, 0, u"2/29/2000"}, VT_DATE, "DATE:36585"},
    {{VT_BSTR, 0, u"2/29/2001"}, VT_DATE, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"0100-01-01"}, VT_DATE, "DATE:-657434"},
    {{VT_BSTR, 0, u"9999-12-31"}, VT_DATE, "DATE:2958465"},
    {{VT_BSTR, 0, u"0099-12-31"}, VT_DATE, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"13/1/2000"}, VT_DATE, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"25:00"}, VT_DATE, "TYPEMISMATCH"},
    {{VT_BSTR, 0, u"noon"}, VT_DATE, "TYPEMISMATCH"},
    {{VT_I4, 3}, VT_DATE, "DATE:3"},
    {{VT_R8, 3e6}, VT_DATE, "OVERFLOW"},
    {{VT_R8, -657435}, VT_DATE, "OVERFLOW"},
    {{VT_DATE, 45000.5}, VT_R8, "R8:45000.5"},
    // Types this layer does not convert.
    {{VT_I4, 1}, VT_I4 | VT_BYREF, "BADVARTYPE"},
    {{VT_I4, 1}, VT_VARIANT, "BADVARTYPE"},
    {{0x7F}, VT_I4, "BADVARTYPE"},
    {{VT_I4, 1}, VT_DISPATCH, "TYPEMISMATCH"},
    {{VT_I4, 5}, VT_EMPTY, "EMPTY"},
};

// EXPECT rather than ASSERT is used in the loop, so one wrong row does not hide the ones after it
// and the clean-up at the end of each pass still runs.
TEST(VariantChangeType, ConversionRules) {
    long before = LiveBstrCount();
    for (const Case& c : kCases) {
        VARIANT src = Make(c.from);
        VARIANT dst;
        VariantInit(&dst);
        HRESULT hr = VariantChangeType(&dst, &src, c.flags, c.to);
        std::string got = SUCCEEDED(hr) ? Show(dst) : HrName(hr);
        // A plain structure copy that shares the source's BSTR. It exists for the message alone
        // and must not be cleared, or the string would be freed twice.
        VARIANT shown = src;
        EXPECT_EQ(got, c.expected) << Show(shown) << " to vt " << c.to;
        if (FAILED(hr)) {
            // The target was fresh from VariantInit, so VT_EMPTY is the state it had before the
            // call.
            EXPECT_EQ(dst.vt, VT_EMPTY) << "a failure leaves the target as it was";
        }
        VariantClear(&dst);
        VariantClear(&src);
    }
    EXPECT_EQ(LiveBstrCount(), before);
}

// Each by-reference source points at a local variable, and the conversion has to read the value
// behind the pointer: 41 becomes "41", the text "2.5" rounds to 2 and the inner 3.5 rounds to 4.
TEST(VariantChangeType, ReadsThroughReferences) {
    int32_t number = 41;
    BSTR text = SysAllocString(u"2.5");
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_R8;
    inner.dblVal = 3.5;

    // The by-reference variants own nothing, so they are never cleared; the locals they point at
    // must outlive them.
    VARIANT byLong, byText, byVariant, dst;
    VariantInit(&dst);
    byLong.vt = VT_I4 | VT_BYREF;
    byLong.plVal = &number;
    byText.vt = VT_BSTR | VT_BYREF;
    byText.pbstrVal = &text;
    byVariant.vt = VT_VARIANT | VT_BYREF;
    byVariant.pvarVal = &inner;

    ASSERT_EQ(VariantChangeType(&dst, &byLong, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Show(dst), "BSTR:41");
    // The target still holds the BSTR "41" from the previous call. Releasing it is left to
    // VariantChangeType, which replaces the old value on success.
    ASSERT_EQ(VariantChangeType(&dst, &byText, 0, VT_I4), S_OK);
    EXPECT_EQ(Show(dst), "I4:2");
    ASSERT_EQ(VariantChangeType(&dst, &byVariant, 0, VT_I4), S_OK);
    EXPECT_EQ(Show(dst), "I4:4");
    // The same type through a reference is a copy of the value, not of the
    // reference.
    ASSERT_EQ(VariantChangeType(&dst, &byText, 0, VT_BSTR), S_OK);
    // Different pointers mean two separate strings, so clearing dst and freeing text below each
    // release their own.
    EXPECT_NE(dst.bstrVal, text);
    EXPECT_EQ(Show(dst), "BSTR:2.5");
    VariantClear(&dst);

    VARIANT nested;
    nested.vt = VT_VARIANT | VT_BYREF;
    nested.pvarVal = &byVariant;
    // Only one level of indirection is followed: a reference to a variant that is itself a
    // reference is refused by type.
    EXPECT_EQ(VariantChangeType(&dst, &nested, 0, VT_I4), DISP_E_BADVARTYPE);
    VARIANT nullRef;
    nullRef.vt = VT_I4 | VT_BYREF;
    nullRef.plVal = nullptr;
    EXPECT_EQ(VariantChangeType(&dst, &nullRef, 0, VT_I4), E_INVALIDARG);
    SysFreeString(text);
}

// Source and target are the same variant, so the new value has to be complete before the old BSTR
// is released; freeing first would leave nothing to read.
TEST(VariantChangeType, InPlaceReleasesTheOldValue) {
    long before = LiveBstrCount();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"17");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(Show(v), "I4:17");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Show(v), "BSTR:17");
    // A failed conversion in place keeps the value.
    v.bstrVal[0] = u'x';
    // Overwriting the first character turns "17" into "x7", which is no number. The old string
    // must survive the failure, so the next line can still read it.
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Show(v), "BSTR:x7");
    VariantClear(&v);
    EXPECT_EQ(LiveBstrCount(), before);
}

// An object whose value property is a number.
struct ValueObject : IDispatch {
    int refs = 1;
    VARIANT value{};
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        // Answers for the default property only, and only when there is somewhere to put the
        // result.
        if (id != DISPID_VALUE || !result) return DISP_E_MEMBERNOTFOUND;
        // The caller receives its own copy, so clearing the result does not touch the stored
        // value.
        return VariantCopy(result, &value);
    }
};

TEST(VariantChangeType, ObjectsConvertAsTheirValue) {
    ValueObject object;
    object.value.vt = VT_R8;
    object.value.dblVal = 6.5;
    VARIANT src, dst;
    VariantInit(&dst);
    src.vt = VT_DISPATCH;
    // The pointer is stored without AddRef, so src holds no counted reference and must not be
    // cleared.
    src.pdispVal = &object;
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), S_OK);
    EXPECT_EQ(Show(dst), "I4:6");
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Show(dst), "BSTR:6.5");
    VariantClear(&dst);
    // VARIANT_NOVALUEPROP forbids asking the object for its value, which leaves nothing that could
    // become a number.
    EXPECT_EQ(VariantChangeType(&dst, &src, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    // An object to an object is a new reference.
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_UNKNOWN), S_OK);
    // One reference is the test's and one belongs to dst. A count of exactly 2 also shows that the
    // earlier value conversions kept none.
    EXPECT_EQ(object.refs, 2);
    VariantClear(&dst);
    EXPECT_EQ(object.refs, 1);
}

TEST(Variant, CopyIndTakesTheValue) {
    long before = LiveBstrCount();
    BSTR text = SysAllocString(u"stopped");
    VARIANT ref, dst;
    VariantInit(&dst);
    ref.vt = VT_BSTR | VT_BYREF;
    ref.pbstrVal = &text;
    ASSERT_EQ(VariantCopyInd(&dst, &ref), S_OK);
    EXPECT_EQ(dst.vt, VT_BSTR);
    EXPECT_NE(dst.bstrVal, text);
    EXPECT_EQ(BstrToUtf8(dst.bstrVal), "stopped");
    VariantClear(&dst);

    // Too large for 32 bits, so a copy that took only the low half of the value would show a
    // different number.
    int64_t big = -5000000000;
    ref.vt = VT_I8 | VT_BYREF;
    ref.pllVal = &big;
    ASSERT_EQ(VariantCopyInd(&dst, &ref), S_OK);
    EXPECT_EQ(Show(dst), "I8:-5000000000");
    SysFreeString(text);
    EXPECT_EQ(LiveBstrCount(), before);
}

TEST(Variant, ExcepInfoClearFreesItsTexts) {
    long before = LiveBstrCount();
    EXCEPINFO e{};
    e.bstrSource = SysAllocString(u"TamskLib");
    e.bstrDescription = SysAllocString(u"not built");
    e.scode = E_NOTIMPL;
    // The record started zeroed, so fields that were never set are null here. The description's
    // pointer is not compared, but its release is covered by the live count below.
    ClearExcepInfo(&e);
    EXPECT_EQ(e.scode, 0);
    EXPECT_EQ(e.bstrSource, nullptr);
    EXPECT_EQ(LiveBstrCount(), before);
}

}  // namespace
}  // namespace tamsk
