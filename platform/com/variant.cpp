// Variants: initialisation, ownership (clear, copy) and the conversion
// between the value types that hosts send.
//
// Conversion goes through one of three routes: to text (each source type
// prints itself), from text (parsed as a number, a boolean or a date by the
// target), or through a Number, the exact value of any numeric source, which
// each numeric target then range-checks.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/com/com.h"

namespace tamsk {

// Overwrites without releasing, so it is for raw memory or for a variant that owns nothing; one
// that holds a string or an object needs VariantClear.
void VariantInit(VARIANT* v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // A by-reference variant only points at someone else's value, so nothing is released for it.
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_DISPATCH:
            if (v->pdispVal) v->pdispVal->Release();
            break;
        case VT_UNKNOWN:
            if (v->punkVal) v->punkVal->Release();
            break;
        default:
            break;
        }
    }
    // Leaves VT_EMPTY behind, so a second clear finds nothing to release.
    VariantInit(v);
    return S_OK;
}

namespace {

// Types that hold their value in the variant itself and own nothing.
bool IsPlainValue(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8:
    case VT_DATE: case VT_BOOL: case VT_ERROR:
        return true;
    default:
        return false;
    }
}

// A view of the value src holds or points to, owning nothing: by-reference
// forms are read through, a VARIANT by reference one level deep.
HRESULT ReadThrough(const VARIANT* src, VARIANT* out) {
    if (src->vt == (VT_VARIANT | VT_BYREF)) {
        if (!src->pvarVal) return E_INVALIDARG;
        src = src->pvarVal;
        if (src->vt == (VT_VARIANT | VT_BYREF)) return DISP_E_BADVARTYPE;
    }
    // out becomes a shallow view that shares the source's string or object pointer. Passing it to
    // VariantClear would release what the source still owns.
    VariantInit(out);
    if (!(src->vt & VT_BYREF)) {
        *out = *src;
        return S_OK;
    }
    if (!src->byref) return E_INVALIDARG;
    // With the flag gone, the view carries the plain type, so the conversion code never meets a
    // by-reference form.
    VARTYPE base = src->vt & ~VT_BYREF;
    out->vt = base;
    switch (base) {
    case VT_I1: out->cVal = *src->pcVal; break;
    case VT_UI1: out->bVal = *src->pbVal; break;
    case VT_I2: out->iVal = *src->piVal; break;
    case VT_UI2: out->uiVal = *src->puiVal; break;
    case VT_I4: case VT_INT: out->lVal = *src->plVal; break;
    case VT_UI4: case VT_UINT: out->ulVal = *src->pulVal; break;
    case VT_I8: out->llVal = *src->pllVal; break;
    case VT_UI8: out->ullVal = *src->pullVal; break;
    case VT_R4: out->fltVal = *src->pfltVal; break;
    case VT_R8: out->dblVal = *src->pdblVal; break;
    case VT_DATE: out->date = *src->pdate; break;
    case VT_BOOL: out->boolVal = *src->pboolVal; break;
    case VT_ERROR: out->scode = *src->pscode; break;
    case VT_BSTR: out->bstrVal = *src->pbstrVal; break;
    case VT_DISPATCH: out->pdispVal = *src->ppdispVal; break;
    case VT_UNKNOWN: out->punkVal = *src->ppunkVal; break;
    default:
        VariantInit(out);
        return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// A plain value with what it owns duplicated (a new string, a reference).
HRESULT CopyOwned(VARIANT* dst, const VARIANT& src) {
    // Built aside, so dst stays untouched when the copy fails.
    VARIANT tmp = src;
    switch (src.vt) {
    case VT_BSTR:
        if (src.bstrVal) {
            // Copies by stored length, so characters after an embedded zero survive. A null string
            // stays null.
            tmp.bstrVal = SysAllocStringLen(src.bstrVal, SysStringLen(src.bstrVal));
            if (!tmp.bstrVal) return E_OUTOFMEMORY;
        }
        break;
    case VT_DISPATCH:
        if (src.pdispVal) src.pdispVal->AddRef();
        break;
    case VT_UNKNOWN:
        if (src.punkVal) src.punkVal->AddRef();
        break;
    default:
        // Types outside the known set, such as arrays, are refused, since a shallow copy would
        // leave two owners of the same data.
        if (!IsPlainValue(src.vt)) return DISP_E_BADVARTYPE;
        break;
    }
    *dst = tmp;
    return S_OK;
}

// Moves a freshly made value into dst, releasing what dst held (dst may be
// the source the value came from).
void Store(VARIANT* dst, const VARIANT& value) {
    // value must already own its string or reference. If dst held the last reference to the same
    // object, clearing it first would otherwise destroy what is about to be stored.
    VariantClear(dst);
    *dst = value;
}

// ---- Numbers

// The exact value of a numeric source.
struct Number {
    // kind tells which of i, u and d holds the value. Signed and unsigned stay apart from Real
    // because a double cannot hold 18446744073709551615 exactly and an int64_t cannot hold it at
    // all.
    enum Kind { Int, UInt, Real } kind = Int;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool fromBool = false;  // TRUE sets every bit of an unsigned target
};

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is -3, which is
// odd, so the result is -2.
double RoundHalfEven(double x) {
    double f = std::floor(x);
    double diff = x - f;
    if (diff > 0.5) return f + 1;
    if (diff < 0.5) return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

bool IsBlank(OLECHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The text of a BSTR with the blanks around it removed; units past 0x7F are
// kept as 0x7F so that they never match a digit or a keyword.
std::string TrimmedAscii(BSTR s) {
    // Both ends are trimmed by index, and n stops at a, so text made only of blanks gives an empty
    // string.
    UINT n = SysStringLen(s), a = 0;
    while (a < n && IsBlank(s[a])) ++a;
    while (n > a && IsBlank(s[n - 1])) --n;
    std::string out;
    out.reserve(n - a);
    for (UINT k = a; k < n; ++k) out += static_cast<char>(s[k] < 0x80 ? s[k] : 0x7F);
    return out;
}

// Only a is folded, so b must be given in lower case.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t k = 0; k < n; ++k) {
        char c = a[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[k]) return false;
    }
    return true;
}

// Writes out only on a match, so VariantChangeType can go on to the number route when this returns
// false.
bool IsBoolWord(BSTR s, VARIANT* out) {
    std::string t = TrimmedAscii(s);
    bool yes = EqualsNoCase(t, "true");
    if (!yes && !EqualsNoCase(t, "false")) return false;
    VariantInit(out);
    out->vt = VT_BOOL;
    out->boolVal = yes ? VARIANT_TRUE : VARIANT_FALSE;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number from its sign and magnitude; false past the 64-bit range.
bool SetWhole(Number* out, bool negative, uint64_t mag) {
    if (negative) {
        // The negative side reaches one further than the positive: a magnitude of 2^63 is allowed
        // and gives the lowest int64_t.
        if (mag > (uint64_t{1} << 63)) return false;
        out->kind = Number::Int;
        // The subtraction is done unsigned, where wrapping is defined: a magnitude of 5 gives 2^64
        // - 5, which converts to -5.
        out->i = static_cast<int64_t>(0 - mag);
    } else {
        // Values without a minus sign are kept as UInt, even small ones, so the whole range up to
        // 2^64 - 1 takes one path.
        out->kind = Number::UInt;
        out->u = mag;
    }
    return true;
}

// Reads a number: [sign] digits [. digits] [e [sign] digits], or [sign]
// &H hex-digits, or [sign] &O octal-digits. Thousands separators and
// currency signs are not taken.
HRESULT ParseNumber(const std::string& t, Number* out) {
    // k moves over the text, which the callers have already trimmed; a character left over at the
    // end makes the whole text a mismatch.
    size_t k = 0;
    bool negative = false;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) negative = t[k++] == '-';
    if (k + 1 < t.size() && t[k] == '&') {
        char r = t[k + 1];
        unsigned radix = (r == 'h' || r == 'H') ? 16 : (r == 'o' || r == 'O') ? 8 : 0;
        if (radix == 0) return DISP_E_TYPEMISMATCH;
        k += 2;
        if (k == t.size()) return DISP_E_TYPEMISMATCH;
        uint64_t mag = 0;
        for (; k < t.size(); ++k) {
            char c = t[k];
            // 99 stands above both radixes, so one test rejects letters outside the set and digits
            // too large for octal, such as 9. &HFF gives 255 and -&H10 gives -16.
            unsigned v = IsDigit(c)               ? c - '0'
                         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                  : 99;
            if (v >= radix) return DISP_E_TYPEMISMATCH;
            // Tested before multiplying, since the product would wrap unseen. Too many hex or
            // octal digits are an overflow; unlike decimals, they do not fall back to a double.
            if (mag > (std::numeric_limits<uint64_t>::max() - v) / radix) return DISP_E_OVERFLOW;
            mag = mag * radix + v;
        }
        return SetWhole(out, negative, mag) ? S_OK : DISP_E_OVERFLOW;
    }
    size_t start = k, intDigits = 0, fracDigits = 0;
    while (k < t.size() && IsDigit(t[k])) ++k, ++intDigits;
    bool point = k < t.size() && t[k] == '.';
    if (point) {
        ++k;
        while (k < t.size() && IsDigit(t[k])) ++k, ++fracDigits;
    }
    // A digit on either side of the point is enough: "5." and ".5" pass, while "." and a lone sign
    // do not.
    if (intDigits + fracDigits == 0) return DISP_E_TYPEMISMATCH;
    size_t mantissaEnd = k;
    bool exponent = k < t.size() && (t[k] == 'e' || t[k] == 'E');
    long exp = 0;
    if (exponent) {
        ++k;
        bool expNeg = false;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) expNeg = t[k++] == '-';
        size_t digits = 0;
        // Further digits are still consumed, but exp stops growing once it reaches 100000, so it
        // stays below a million and a long exponent cannot overflow it.
        for (; k < t.size() && IsDigit(t[k]); ++k, ++digits)
            if (exp < 100000) exp = exp * 10 + (t[k] - '0');
        if (digits == 0) return DISP_E_TYPEMISMATCH;
        if (expNeg) exp = -exp;
    }
    if (k != t.size()) return DISP_E_TYPEMISMATCH;

    // Plain whole numbers are first read exactly, since a double would lose the low digits of
    // large 64-bit values. One that does not fit goes on to the double route.
    if (!point && !exponent) {
        uint64_t mag = 0;
        bool fits = true;
        for (size_t p = start; p < mantissaEnd && fits; ++p) {
            unsigned v = t[p] - '0';
            if (mag > (std::numeric_limits<uint64_t>::max() - v) / 10) fits = false;
            else mag = mag * 10 + v;
        }
        if (fits && SetWhole(out, negative, mag)) return S_OK;
    }
    double value = 0;
    // Parsing starts after the sign because from_chars takes no leading plus; a minus is put back
    // at the end.
    auto res = std::from_chars(t.data() + start, t.data() + k, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: tell them apart by the
        // position of the first significant digit.
        long magnitude = exp;
        size_t p = start;
        while (p < mantissaEnd && (t[p] == '0' || t[p] == '.')) ++p;
        if (p == mantissaEnd) {
            value = 0;
        } else {
            long lead = 0;
            size_t pointAt = start + intDigits;
            // Counts places from the point to the first significant digit. "1e400" has lead 1, so
            // the magnitude is 401 and it overflows; "0.001e-400" has lead -3, so it is -403 and
            // the value becomes 0.
            lead = p < pointAt ? static_cast<long>(pointAt - p) : -static_cast<long>(p - pointAt);
            magnitude += lead;
            if (magnitude > 0) return DISP_E_OVERFLOW;
            value = 0;
        }
    } else if (res.ec != std::errc() || res.ptr != t.data() + k) {
        return DISP_E_TYPEMISMATCH;
    }
    out->kind = Number::Real;
    out->d = negative ? -value : value;
    return S_OK;
}

HRESULT ParseDate(const std::string& t, DATE* out);

// The signed cases set only i and rely on out arriving fresh, with kind at its default of Int.
HRESULT ToNumber(const VARIANT& v, uint16_t flags, Number* out) {
    switch (v.vt) {
    case VT_EMPTY: out->kind = Number::Int; out->i = 0; return S_OK;
    case VT_I1: out->i = v.cVal; return S_OK;
    case VT_I2: out->i = v.iVal; return S_OK;
    case VT_I4: case VT_INT: out->i = v.lVal; return S_OK;
    case VT_I8: out->i = v.llVal; return S_OK;
    case VT_UI1: out->kind = Number::UInt; out->u = v.bVal; return S_OK;
    case VT_UI2: out->kind = Number::UInt; out->u = v.uiVal; return S_OK;
    case VT_UI4: case VT_UINT: out->kind = Number::UInt; out->u = v.ulVal; return S_OK;
    case VT_UI8: out->kind = Number::UInt; out->u = v.ullVal; return S_OK;
    case VT_R4: out->kind = Number::Real; out->d = v.fltVal; return S_OK;
    case VT_R8: out->kind = Number::Real; out->d = v.dblVal; return S_OK;
    case VT_DATE: out->kind = Number::Real; out->d = v.date; return S_OK;
    case VT_BOOL:
        out->kind = Number::Int;
        // TRUE counts as -1, as VARIANT_TRUE does. fromBool lets FromNumber tell it from an
        // ordinary -1, which an unsigned target refuses.
        out->i = v.boolVal ? -1 : 0;
        out->fromBool = v.boolVal != 0;
        return S_OK;
    case VT_BSTR: {
        std::string t = TrimmedAscii(v.bstrVal);
        return ParseNumber(t, out);
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// The integer a number gives, rounded; false when it has none (NaN).
bool WholeValue(const Number& n, __int128* out) {
    // __int128 holds the full ranges of int64_t and uint64_t, so one signed comparison serves all
    // the integer targets.
    if (n.kind == Number::Int) *out = n.i;
    else if (n.kind == Number::UInt) *out = n.u;
    else {
        if (!std::isfinite(n.d)) return false;
        double r = RoundHalfEven(n.d);
        // Converting a double that does not fit an integer type is undefined, so large values stop
        // here. The limit lies above the largest uint64_t, about 1.8e19, so no value that could
        // fit is lost.
        if (r < -1e20 || r > 1e20) return false;  // past every target: overflow
        *out = static_cast<__int128>(r);
    }
    return true;
}

constexpr double kDateMin = -657434.0;  // 1 January 100
constexpr double kDateEnd = 2958466.0;  // just past 31 December 9999

// Turns the common Number into one target type. Real and date targets take the value without
// rounding, booleans only ask whether it is zero, and integers are rounded and then checked
// against the range of the type. out is meaningful only on S_OK.
HRESULT FromNumber(const Number& n, VARTYPE vt, VARIANT* out) {
    VariantInit(out);
    out->vt = vt;
    double real = n.kind == Number::Int ? static_cast<double>(n.i)
                  : n.kind == Number::UInt ? static_cast<double>(n.u) : n.d;
    switch (vt) {
    case VT_R8: out->dblVal = real; return S_OK;
    case VT_R4:
        // Infinity and NaN pass through to the float; only a finite value too large for it is an
        // overflow.
        if (std::isfinite(real) && std::fabs(real) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(real);
        return S_OK;
    case VT_DATE:
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too.
        if (!(real >= kDateMin && real < kDateEnd)) return DISP_E_OVERFLOW;
        out->date = real;
        return S_OK;
    case VT_BOOL:
        // Tests the value before rounding, so 0.3 gives TRUE although it would round to 0.
        out->boolVal = (n.kind == Number::Int ? n.i != 0 : n.kind == Number::UInt ? n.u != 0 : real != 0)
                           ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    default:
        break;
    }
    __int128 lo, hi;
    switch (vt) {
    case VT_I1: lo = INT8_MIN; hi = INT8_MAX; break;
    case VT_UI1: lo = 0; hi = UINT8_MAX; break;
    case VT_I2: lo = INT16_MIN; hi = INT16_MAX; break;
    case VT_UI2: lo = 0; hi = UINT16_MAX; break;
    case VT_I4: case VT_INT: lo = INT32_MIN; hi = INT32_MAX; break;
    case VT_UI4: case VT_UINT: lo = 0; hi = UINT32_MAX; break;
    case VT_I8: lo = INT64_MIN; hi = INT64_MAX; break;
    case VT_UI8: lo = 0; hi = UINT64_MAX; break;
    default: return DISP_E_BADVARTYPE;
    }
    __int128 w = 0;
    // lo is 0 only for unsigned targets: TRUE gives 255 as VT_UI1 but -1 as VT_I2. Other values
    // are rounded before the range check, so 255.5 becomes 256 and overflows VT_UI1.
    if (n.fromBool && lo == 0) w = hi;  // TRUE: every bit set
    else if (!WholeValue(n, &w) || w < lo || w > hi) return DISP_E_OVERFLOW;
    switch (vt) {
    case VT_I1: out->cVal = static_cast<int8_t>(w); break;
    case VT_UI1: out->bVal = static_cast<uint8_t>(w); break;
    case VT_I2: out->iVal = static_cast<int16_t>(w); break;
    case VT_UI2: out->uiVal = static_cast<uint16_t>(w); break;
    case VT_I4: case VT_INT: out->lVal = static_cast<int32_t>(w); break;
    case VT_UI4: case VT_UINT: out->ulVal = static_cast<uint32_t>(w); break;
    case VT_I8: out->llVal = static_cast<int64_t>(w); break;
    default: out->ullVal = static_cast<uint64_t>(w); break;
    }
    return S_OK;
}

// ---- Dates: days since 30 December 1899; a negative date counts its days
// backwards but its time of day forwards (-1.25 is 29 December 1899, 6 AM).

int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Counts years from March, which puts the leap day at the end of the year; January and
    // February belong to the year before. The result is in days from 1 January 1970.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down. Each era
    // is 400 years, or 146097 days.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Days since 1 March, without a month table: March starts at 0, April at 155 / 5 = 31 and May
    // at 308 / 5 = 61.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. For z = 0 the era is 4, doe 135080, yoe 369, doy 306 and mp 10,
// which comes back as 1 January 1970.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
    // count as the start of the next.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// Links the two day counts: a DATE's whole part plus this is the day number CivilFromDays takes.
// It is -25569, so DATE 25569 is 1 January 1970.
const int64_t kDateEpoch = DaysFromCivil(1899, 12, 30);

// m indexes the table unchecked and must be 1 to 12. Century years are leap only when divisible by
// 400: 2000 is, 1900 is not.
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// False for a value outside the dates of years 100 to 9999.
bool FormatDate(DATE value, std::string* text) {
    if (!(value >= kDateMin && value < kDateEnd)) return false;
    // Truncating towards zero separates the day from the time on both sides of zero: -1.25 gives
    // day -1 and a quarter of a day.
    double whole = std::trunc(value);
    int64_t day = static_cast<int64_t>(whole);
    int64_t secs = std::llround(std::fabs(value - whole) * 86400.0);
    // Rounding to whole seconds can reach a full day: 1.999999 gives 86400 seconds, so it is shown
    // as day 2 at midnight.
    if (secs >= 86400) {
        secs -= 86400;
        day += value < 0 ? -1 : 1;
    }
    char buf[64];
    std::string out;
    // Day 0 stands for a time with no date, so 0.5 prints as "12:00:00 PM". ParseDate gives such
    // texts day 0 in turn.
    if (day != 0) {
        int y, m, d;
        CivilFromDays(day + kDateEpoch, &y, &m, &d);
        std::snprintf(buf, sizeof buf, "%d/%d/%d", m, d, y);
        out = buf;
    }
    // A date at midnight prints without a time; 36526 is "1/1/2000" and 36526.75 is "1/1/2000
    // 6:00:00 PM". Day 0 at midnight still prints its time, so the text is never empty.
    if (day == 0 || secs != 0) {
        int h = static_cast<int>(secs / 3600), mi = static_cast<int>(secs / 60 % 60), s = static_cast<int>(secs % 60);
        std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, mi, s, h < 12 ? "AM" : "PM");
        if (!out.empty()) out += ' ';
        out += buf;
    }
    *text = out;
    return true;
}

// Reads up to maxDigits digits at t[k]; false when there are none.
bool ReadField(const std::string& t, size_t& k, size_t maxDigits, int* value, size_t* count = nullptr) {
    // k moves only past digits that were read. Digits beyond maxDigits stay in place, where the
    // caller finds them instead of a separator and rejects the text. The callers pass at most 4,
    // so v cannot overflow.
    size_t n = 0;
    int v = 0;
    while (k < t.size() && IsDigit(t[k]) && n < maxDigits) v = v * 10 + (t[k++] - '0'), ++n;
    if (count) *count = n;
    *value = v;
    return n > 0;
}

// Dates as M/D/Y or Y-M-D (or Y/M/D), a time as H:MM[:SS] with an optional
// AM or PM, or both, the time after the date (blank or 'T' between).
// Two-digit years below 30 are 20xx, others 19xx.
HRESULT ParseDate(const std::string& t, DATE* out) {
    size_t k = 0;
    // The defaults are the DATE epoch, so a text with only a time comes out as day 0 plus that
    // time.
    int y = 1899, m = 12, d = 30, h = 0, mi = 0, s = 0;
    bool haveDate = false, haveTime = false;
    int a = 0;
    size_t aDigits = 0;
    size_t save = k;
    // The separator after the first number decides between date and time. For "10:30" the number
    // is read, no date separator follows, and k goes back to be read again as an hour.
    if (ReadField(t, k, 4, &a, &aDigits) && k < t.size() && (t[k] == '/' || t[k] == '-')) {
        char sep = t[k++];
        int b = 0, c = 0;
        size_t cDigits = 0;
        if (!ReadField(t, k, 2, &b) || k >= t.size() || t[k] != sep) return DISP_E_TYPEMISMATCH;
        ++k;
        if (!ReadField(t, k, 4, &c, &cDigits)) return DISP_E_TYPEMISMATCH;
        // Four leading digits mean the year comes first: "2000-1-2" and "1/2/2000" are both 2
        // January 2000. With the year last, only slashes are taken.
        if (aDigits == 4) {
            y = a, m = b, d = c;
            if (cDigits > 2) return DISP_E_TYPEMISMATCH;
        } else {
            if (sep != '/' || aDigits > 2) return DISP_E_TYPEMISMATCH;
            m = a, d = b, y = c;
            if (cDigits <= 2) y += y < 30 ? 2000 : 1900;
            else if (cDigits != 4) return DISP_E_TYPEMISMATCH;
        }
        // The month test must come before the DaysInMonth call, which uses the month as an index.
        if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return DISP_E_TYPEMISMATCH;
        haveDate = true;
        if (k < t.size()) {
            if (t[k] != ' ' && t[k] != 'T') return DISP_E_TYPEMISMATCH;
            while (k < t.size() && (t[k] == ' ' || t[k] == 'T')) ++k;
        }
    } else {
        k = save;
    }
    if (k < t.size()) {
        if (!ReadField(t, k, 2, &h) || k >= t.size() || t[k] != ':') return DISP_E_TYPEMISMATCH;
        ++k;
        size_t n = 0;
        // Minutes, and seconds below, need exactly two digits, so "1:5" is refused.
        if (!ReadField(t, k, 2, &mi, &n) || n != 2) return DISP_E_TYPEMISMATCH;
        if (k < t.size() && t[k] == ':') {
            ++k;
            if (!ReadField(t, k, 2, &s, &n) || n != 2) return DISP_E_TYPEMISMATCH;
        }
        while (k < t.size() && t[k] == ' ') ++k;
        if (k < t.size()) {
            std::string rest = t.substr(k);
            bool pm = EqualsNoCase(rest, "pm");
            if (!pm && !EqualsNoCase(rest, "am")) return DISP_E_TYPEMISMATCH;
            // With AM or PM the hour must be 1 to 12, so "13:00 PM" and "0:30 AM" are refused.
            if (h < 1 || h > 12) return DISP_E_TYPEMISMATCH;
            // The remainder turns 12 into 0 first: 12 AM becomes hour 0 and 12 PM becomes 12.
            h = h % 12 + (pm ? 12 : 0);
            k = t.size();
        }
        if (h > 23 || mi > 59 || s > 59) return DISP_E_TYPEMISMATCH;
        haveTime = true;
    }
    if (!haveDate && !haveTime) return DISP_E_TYPEMISMATCH;
    double day = static_cast<double>(DaysFromCivil(y, m, d) - kDateEpoch);
    // The time is a fraction of a day and points away from zero on negative days: 29 December
    // 1899, 6 AM is -1 - 0.25 = -1.25, the form FormatDate splits again.
    double time = (h * 3600 + mi * 60 + s) / 86400.0;
    *out = day >= 0 ? day + time : day - time;
    return S_OK;
}

// ---- Text out

std::string FormatReal(double v, int precision) {
    // Also catches negative zero, which to_chars would print as "-0".
    if (v == 0) return "0";
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // Fifteen digits, as ToText asks for, hide the noise of binary fractions: 0.1 + 0.2 prints as
    // "0.3".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    std::string out(buf, res.ptr);
    for (char& c : out)
        if (c == 'e') c = 'E';
    return out;
}

std::string FormatFloat(float v) {
    if (v == 0) return "0";
    // Infinity and NaN go to FormatReal for their words, so both widths print the same ones.
    if (!std::isfinite(v)) return FormatReal(v, 7);
    char buf[64];
    // Formats the float itself with 7 digits, about what its precision holds, so 0.1f prints as
    // "0.1". Widened to a double and given 15 digits, it would show its rounding error.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 7);
    std::string out(buf, res.ptr);
    for (char& c : out)
        if (c == 'e') c = 'E';
    return out;
}

// The source type alone decides the form; flags matter only for booleans, which print as words
// under either BOOL flag and as -1 or 0 otherwise.
HRESULT ToText(const VARIANT& v, uint16_t flags, std::string* out) {
    switch (v.vt) {
    case VT_EMPTY: out->clear(); return S_OK;
    case VT_I1: *out = std::to_string(v.cVal); return S_OK;
    case VT_I2: *out = std::to_string(v.iVal); return S_OK;
    case VT_I4: case VT_INT: *out = std::to_string(v.lVal); return S_OK;
    case VT_I8: *out = std::to_string(v.llVal); return S_OK;
    case VT_UI1: *out = std::to_string(v.bVal); return S_OK;
    case VT_UI2: *out = std::to_string(v.uiVal); return S_OK;
    case VT_UI4: case VT_UINT: *out = std::to_string(v.ulVal); return S_OK;
    case VT_UI8: *out = std::to_string(v.ullVal); return S_OK;
    case VT_R4: *out = FormatFloat(v.fltVal); return S_OK;
    case VT_R8: *out = FormatReal(v.dblVal, 15); return S_OK;
    case VT_DATE: return FormatDate(v.date, out) ? S_OK : DISP_E_OVERFLOW;
    case VT_BOOL:
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) *out = v.boolVal ? "True" : "False";
        else *out = v.boolVal ? "-1" : "0";
        return S_OK;
    case VT_NULL: case VT_ERROR:
        return DISP_E_TYPEMISMATCH;
    default:
        return DISP_E_BADVARTYPE;
    }
}

// The value property (DISPID_VALUE) of an object, unless the caller asked
// for no such look-up.
HRESULT ValueOfObject(IUnknown* unk, uint16_t flags, VARIANT* value) {
    // Set first, so the early returns leave value empty. On success it may own a string or an
    // object, which the caller has to clear.
    VariantInit(value);
    if (!unk || (flags & VARIANT_NOVALUEPROP)) return DISP_E_TYPEMISMATCH;
    IDispatch* disp = nullptr;
    if (FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))) || !disp)
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // Asks for a property or a method in one call, since some objects offer their value as one and
    // some as the other. No arguments are passed, so a member that needs some fails and becomes a
    // type mismatch.
    HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, 0x409, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, value,
                              nullptr, nullptr);
    disp->Release();
    if (FAILED(hr)) {
        VariantInit(value);
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

HRESULT ToObject(const VARIANT& v, VARTYPE vt, VARIANT* out) {
    if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    VariantInit(out);
    out->vt = vt;
    // A null object converts to a null pointer of the new type, not to an error.
    if (!v.punkVal) return S_OK;
    void* p = nullptr;
    if (FAILED(v.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p)) || !p)
        return DISP_E_TYPEMISMATCH;
    // The reference that QueryInterface added now belongs to out, so there is no AddRef here and
    // no Release.
    out->byref = p;
    return S_OK;
}

// By-reference types match none of these, so a conversion never yields one.
bool IsTarget(VARTYPE vt) {
    return vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || IsPlainValue(vt);
}

}  // namespace

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    if (dst == src) return S_OK;
    VARIANT tmp;
    if (src->vt & VT_BYREF) {
        // The copy depends on the same outside storage as src and must not be used after that is
        // gone. VariantCopyInd is the form that fetches the value.
        tmp = *src;  // the pointer, not what it points to
    } else {
        HRESULT hr = CopyOwned(&tmp, *src);
        if (FAILED(hr)) return hr;
    }
    Store(dst, tmp);
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    VARIANT view, tmp;
    HRESULT hr = ReadThrough(src, &view);
    if (FAILED(hr)) return hr;
    // The view borrows from src, so it is duplicated before it is stored and is never cleared
    // itself. The result is never by reference.
    hr = CopyOwned(&tmp, view);
    if (FAILED(hr)) return hr;
    Store(dst, tmp);
    return S_OK;
}

// Picks one route from source and target type; the order of the branches matters, since the last
// one treats all that is left as numbers. The result is built aside in tmp, so a failure leaves
// dst as it was and dst may be src.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, uint16_t flags, VARTYPE vt) {
    if (!dst || !src) return E_INVALIDARG;
    if (!IsTarget(vt)) return DISP_E_BADVARTYPE;
    VARIANT v, tmp;
    HRESULT hr = ReadThrough(src, &v);
    if (FAILED(hr)) return hr;
    if (v.vt != VT_BSTR && v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN && !IsPlainValue(v.vt))
        return DISP_E_BADVARTYPE;

    // The same type still needs a copy of its own, as v only borrows from src. VT_EMPTY accepts
    // all source types that passed the check above, VT_NULL included.
    if (v.vt == vt || (vt == VT_EMPTY)) {
        if (vt == VT_EMPTY) VariantInit(&tmp);
        else if (FAILED(hr = CopyOwned(&tmp, v))) return hr;
    } else if (vt == VT_NULL || vt == VT_ERROR || v.vt == VT_NULL || v.vt == VT_ERROR) {
        // VT_NULL and VT_ERROR convert only to themselves or to VT_EMPTY, both handled above.
        return DISP_E_TYPEMISMATCH;
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (FAILED(hr = ToObject(v, vt, &tmp))) return hr;
    } else if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
        // An object converts as its value; a value that is an object again
        // does not convert.
        VARIANT value;
        if (FAILED(hr = ValueOfObject(v.punkVal, flags, &value))) return hr;
        // The added flag ends the recursion after one step: if the value is an object again, the
        // inner call refuses to look for its value.
        hr = VariantChangeType(dst, &value, flags | VARIANT_NOVALUEPROP, vt);
        // value owns what the object returned, so it is cleared whether or not the conversion
        // worked; dst holds a copy of its own by then.
        VariantClear(&value);
        return hr;
    } else if (vt == VT_BSTR) {
        std::string text;
        if (FAILED(hr = ToText(v, flags, &text))) return hr;
        VariantInit(&tmp);
        tmp.vt = VT_BSTR;
        tmp.bstrVal = Utf8ToBstr(text);
        if (!tmp.bstrVal) return E_OUTOFMEMORY;
    } else if (v.vt == VT_BSTR && vt == VT_BOOL && IsBoolWord(v.bstrVal, &tmp)) {
        // "True" or "False" in any case; other texts are read as numbers.
    } else if (v.vt == VT_BSTR && vt == VT_DATE) {
        VariantInit(&tmp);
        tmp.vt = VT_DATE;
        if (FAILED(hr = ParseDate(TrimmedAscii(v.bstrVal), &tmp.date))) return hr;
    } else {
        // Needs a fresh Number, as ToNumber relies on its defaults. "2.5" to VT_I4 is read as Real
        // 2.5, rounded to 2 and then range-checked.
        Number n;
        if (FAILED(hr = ToNumber(v, flags, &n))) return hr;
        if (FAILED(hr = FromNumber(n, vt, &tmp))) return hr;
    }
    // The only place where this call itself changes dst, and tmp owns its contents by now, so
    // releasing the old value cannot harm it.
    Store(dst, tmp);
    return S_OK;
}

// Frees the three strings and zeroes the rest, so the struct can be filled again without old
// pointers in it. The strings must be owned by e.
void ClearExcepInfo(EXCEPINFO* e) {
    if (!e) return;
    SysFreeString(e->bstrSource);
    SysFreeString(e->bstrDescription);
    SysFreeString(e->bstrHelpFile);
    std::memset(e, 0, sizeof *e);
}

}  // namespace tamsk
