/*
 * Parses and formats integer lists joined by '&'. ReadExchangeInts forwards to ReadExchangeIntsAt,
 * which takes one field at a time through ReadInt and moves the caller's pointer past whole fields
 * only. WriteExchangeInts goes the other way, appending into a bounded buffer.
 */
#include "control/exchange_text.h"

#include <cstdio>

namespace tamsk {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One "%d" field at *p; advances *p past it on success.
bool ReadInt(const char** p, int32_t* value) {
    const char* s = *p;
    while (IsBlank(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (*s < '0' || *s > '9') return false;
    int64_t v = 0;
    // Digits past the range are still consumed, so the next field starts in the right place:
    // "99999999999" stops growing at 9999999999 and is stored as 2147483647.
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v <= INT32_MAX) v = v * 10 + (*s - '0');  // stops growing once out of range
    *value = SaturateToInt32(negative ? -v : v);
    *p = s;
    return true;
}

}  // namespace

int ReadExchangeIntsAt(const char** text, int32_t* out, int count) {
    if (!text || !*text) return 0;
    const char* p = *text;
    int stored = 0;
    while (stored < count) {
        // A trial cursor: for "5&x" the 5 is stored and p stays on the '&'.
        const char* field = p;
        if (stored > 0) {
            if (*field != '&') break;
            ++field;
        }
        if (!ReadInt(&field, &out[stored])) break;
        p = field;
        ++stored;
    }
    *text = p;
    return stored;
}

int ReadExchangeInts(const char* text, int32_t* out, int count) { return ReadExchangeIntsAt(&text, out, count); }

void WriteExchangeInts(char* out, size_t outSize, const int32_t* values, int count) {
    if (!out || outSize == 0) return;
    size_t used = 0;
    out[0] = '\0';
    for (int i = 0; i < count && used < outSize; ++i) {
        // snprintf returns the length it wanted, so a cut value brings used to outSize or beyond
        // and ends the loop.
        int n = std::snprintf(out + used, outSize - used, i == 0 ? "%d" : "&%d", values[i]);
        if (n < 0) break;
        used += static_cast<size_t>(n);
    }
}

}  // namespace tamsk
