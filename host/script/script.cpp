// The script engine: a parser of the script's lines into ScriptLine
// records, and a runner that carries them out on the control's thread.
#include "host/script/script.h"

#include <png.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/com/dispatch_table.h"
#include "platform/window/window.h"
#include "render/metadata_feed.h"
#include "shell/control.h"
#include "shell/interfaces.h"

namespace tamsk {

// ---- Values

std::string FormatScriptValue(const ScriptValue& v) {
    // Expected and actual values are compared in this form, so it has to keep the kinds apart: the
    // number 5 reads 5, the text 5 reads "5" with its quotes, and a missing value reads (none).
    // The backslashes added to quotes and backslashes are the escapes that Lex takes back.
    switch (v.kind) {
    case ScriptValue::Int: return std::to_string(v.number);
    case ScriptValue::Text: {
        std::string s = "\"";
        for (char c : v.text) {
            if (c == '"' || c == '\\') s += '\\';
            s += c;
        }
        return s + "\"";
    }
    case ScriptValue::None: break;
    }
    return "(none)";
}

namespace {

// ---- Lexer: words, integers, strings and the marks ( ) , = ->

struct Token {
    // The default kind End stands for a token that isn't there. Reader returns such a token past
    // the last one, so callers can look at Peek() without first asking for the end.
    enum Kind { Word, Number, String, Mark, End } kind = End;
    std::string text;  // a word, a string's content, a mark
    long long number = 0;
};

// The hyphen is a word character so that wait-event is one word. It also sticks to a word it
// follows directly: an arrow needs a blank or a ')' before it, as "Play->" reads as the word
// "Play-" and then a stray '>'. The cast keeps isalnum defined for bytes above 127.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Splits one line into tokens. The arrow and the numbers are tried before words, because '-' and
// digits are word characters too. Tokens found before an error stay in *out.
bool Lex(const std::string& s, std::vector<Token>* out, std::string* error) {
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        Token t;
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '>') {
            t.kind = Token::Mark;
            t.text = "->";
            i += 2;
        } else if (c == '(' || c == ')' || c == ',' || c == '=') {
            t.kind = Token::Mark;
            t.text = std::string(1, c);
            ++i;
        } else if (c == '"') {
            t.kind = Token::String;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char d = s[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // The character after the backslash is added without being tested as a closing
                // quote, so "a\"b" becomes a"b.
                if (d == '\\') {
                    if (i >= s.size() || (s[i] != '"' && s[i] != '\\')) {
                        *error = "only \\\" and \\\\ may follow a backslash in a string";
                        return false;
                    }
                    d = s[i++];
                }
                t.text += d;
            }
            if (!closed) {
                *error = "a string without its closing quote";
                return false;
            }
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t start = i++;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
            // A word character right after the digits, a hyphen included, is refused instead of
            // starting a second token. The message shows the text up to that character: 12px is
            // reported as 12p.
            if (i < s.size() && IsWordChar(s[i])) {
                *error = "a number with letters in it: " + s.substr(start, i + 1 - start);
                return false;
            }
            std::string digits = s.substr(start, i - start);
            errno = 0;
            long long v = std::strtoll(digits.c_str(), nullptr, 10);
            // ERANGE catches what even long long can't hold, the comparisons the rest. 2147483647
            // passes and 2147483648 does not, so TakeInt's cast to int32_t loses nothing.
            if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
                *error = "the number " + digits + " does not fit 32 bits";
                return false;
            }
            t.kind = Token::Number;
            t.number = v;
        } else if (IsWordChar(c)) {
            size_t start = i;
            while (i < s.size() && IsWordChar(s[i])) ++i;
            t.kind = Token::Word;
            t.text = s.substr(start, i - start);
        } else {
            *error = std::string("unexpected character '") + c + "'";
            return false;
        }
        out->push_back(std::move(t));
    }
    return true;
}

// Reads tokens one by one; every Take* sets the error text when the token
// is not what the line needs.
class Reader {
public:
    // The error text belongs to the caller and must outlive the reader. The position moves past a
    // token only when it is accepted, so after a failure the reader still stands at the token that
    // did not fit.
    Reader(std::vector<Token> tokens, std::string* error) : tokens_(std::move(tokens)), error_(error) {}
    const Token& Peek() const { return pos_ < tokens_.size() ? tokens_[pos_] : end_; }
    bool AtEnd() const { return pos_ >= tokens_.size(); }
    bool IsMark(const char* m) const { return Peek().kind == Token::Mark && Peek().text == m; }
    bool IsWord(const char* w) const { return Peek().kind == Token::Word && Peek().text == w; }
    bool TakeMark(const char* m) {
        if (!IsMark(m)) return Fail(std::string("'") + m + "' expected");
        ++pos_;
        return true;
    }
    bool TakeWord(std::string* w, const char* what) {
        if (Peek().kind != Token::Word) return Fail(std::string(what) + " expected");
        *w = tokens_[pos_++].text;
        return true;
    }
    bool TakeInt(int32_t* v, const char* what) {
        if (Peek().kind != Token::Number) return Fail(std::string(what) + " expected (a whole number)");
        *v = static_cast<int32_t>(tokens_[pos_++].number);
        return true;
    }
    bool TakeInts(int32_t* v, int count, const char* what) {
        for (int k = 0; k < count; ++k)
            if (!TakeInt(&v[k], what)) return false;
        return true;
    }
    bool TakeValue(ScriptValue* v) {
        const Token& t = Peek();
        if (t.kind == Token::Number) {
            v->kind = ScriptValue::Int;
            v->number = t.number;
        } else if (t.kind == Token::String) {
            v->kind = ScriptValue::Text;
            v->text = t.text;
        } else {
            return Fail("a value expected (a whole number or a double-quoted string)");
        }
        ++pos_;
        return true;
    }
    // ( value, ... ) when a '(' comes; nothing otherwise.
    bool TakeArgs(std::vector<ScriptValue>* args) {
        // No list and an empty one both leave args empty, so "call Name" and "call Name()" mean
        // the same. After a comma another value must come.
        if (!IsMark("(")) return true;
        ++pos_;
        if (IsMark(")")) {
            ++pos_;
            return true;
        }
        for (;;) {
            ScriptValue v;
            if (!TakeValue(&v)) return false;
            args->push_back(std::move(v));
            if (IsMark(")")) {
                ++pos_;
                return true;
            }
            if (!TakeMark(",")) return Fail("',' or ')' expected");
        }
    }
    bool TakeEnd() {
        if (!AtEnd()) return Fail("unexpected " + Describe(Peek()) + " at the end of the line");
        return true;
    }
    // Returns false so that a parser can report and leave in one statement. A later call replaces
    // the earlier text, which is how TakeArgs turns TakeMark's message into one that names both
    // choices.
    bool Fail(const std::string& message) {
        *error_ = message;
        return false;
    }

private:
    static std::string Describe(const Token& t) {
        switch (t.kind) {
        case Token::Word: return "word " + t.text;
        case Token::Number: return "number " + std::to_string(t.number);
        case Token::String: return "string";
        case Token::Mark: return "'" + t.text + "'";
        case Token::End: break;
        }
        return "end";
    }
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    Token end_;
    std::string* error_;
};

struct MouseWord {
    const char* word;
    UINT msg;
};
// The parser and Runner::Mouse both look words up here. A new word needs a row, and a case in
// Runner::Mouse as well when it changes which buttons are down.
constexpr MouseWord kMouseWords[] = {
    {"press", WM_LBUTTONDOWN},   {"release", WM_LBUTTONUP},   {"move", WM_MOUSEMOVE},
    {"rpress", WM_RBUTTONDOWN},  {"rrelease", WM_RBUTTONUP},  {"dblclick", WM_LBUTTONDBLCLK},
};

const MouseWord* FindMouseWord(const std::string& w) {
    for (const MouseWord& m : kMouseWords)
        if (w == m.word) return &m;
    return nullptr;
}

// The rest of a line after its first word: a file name, bare or quoted.
bool FileArgument(const std::string& text, size_t after, std::string* file, std::string* error) {
    // Blanks inside a bare name stay and those round it go: "  my shot.png" gives "my shot.png".
    // Only a name that starts with a quote goes through Lex, where backslashes have to be doubled.
    std::string rest = text.substr(after);
    size_t b = rest.find_first_not_of(" \t");
    size_t e = rest.find_last_not_of(" \t\r");
    rest = b == std::string::npos ? "" : rest.substr(b, e - b + 1);
    if (!rest.empty() && rest[0] == '"') {
        std::vector<Token> tokens;
        if (!Lex(rest, &tokens, error)) return false;
        if (tokens.size() != 1 || tokens[0].kind != Token::String) {
            *error = "one file name expected";
            return false;
        }
        rest = tokens[0].text;
    }
    if (rest.empty()) {
        *error = "a file name expected";
        return false;
    }
    *file = rest;
    return true;
}

bool ParseTolerance(Reader& r, ScriptLine* line) {
    // The tolerance holds for each colour part on its own and in both directions: with 3, an
    // expected 100 accepts 97 to 103. This also takes the end of the line, so a parser has to call
    // it last.
    if (r.IsWord("within")) {
        std::string w;
        r.TakeWord(&w, "within");
        if (!r.TakeInt(&line->tolerance, "a tolerance")) return false;
        if (line->tolerance < 0) return r.Fail("a tolerance is not negative");
    }
    return r.TakeEnd();
}

bool TakeColour(Reader& r, int32_t* rgb) {
    if (!r.TakeInts(rgb, 3, "R G B")) return false;
    for (int k = 0; k < 3; ++k)
        if (rgb[k] < 0 || rgb[k] > 255) return r.Fail("colour parts are 0 to 255");
    return true;
}

// pixel X Y = R G B [within T]
bool ParsePixel(Reader& r, ScriptLine* line) {
    // numbers holds x and y at 0 and 1 and the colour at 2 to 4, where Runner::Pixel reads them:
    // "pixel 10 20 = 255 0 0" gives 10, 20, 255, 0, 0.
    line->op = ScriptOp::ExpectPixel;
    return r.TakeInts(line->numbers, 2, "x and y") && r.TakeMark("=") && TakeColour(r, line->numbers + 2) &&
           ParseTolerance(r, line);
}

// colour R G B in X Y W H [within T]
bool ParseColour(Reader& r, ScriptLine* line) {
    // numbers holds R G B at 0 to 2 and X Y W H at 3 to 6, where Runner::Colour reads them. An
    // empty block is refused below, as "no colour" would hold for it without a look at a single
    // pixel.
    line->op = ScriptOp::ExpectColour;
    std::string in;
    if (!TakeColour(r, line->numbers)) return false;
    if (!r.TakeWord(&in, "'in'") || in != "in") return r.Fail("'in' expected after the colour");
    if (!r.TakeInts(line->numbers + 3, 4, "X Y W H")) return false;
    if (line->numbers[5] <= 0 || line->numbers[6] <= 0) return r.Fail("a block has a positive width and height");
    return ParseTolerance(r, line);
}

}  // namespace

// ---- Parser

bool ParseScriptLine(const std::string& text, ScriptLine* line, bool* empty, std::string* error) {
    *empty = false;
    // '\r' counts as blank, so an empty line of a CRLF file is empty here too. '#' starts a
    // comment only as the first character of a line; further on, outside a string, Lex refuses it.
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') {
        *empty = true;
        return true;
    }
    // Lines naming a file take the rest of the line as it is.
    size_t wordEnd = text.find_first_of(" \t", first);
    // These two commands are settled before Lex runs, because a bare file name may hold characters
    // that Lex refuses, such as '/' and '.'. A line that starts with one of them is therefore
    // never read as NAME = VALUE.
    std::string head = text.substr(first, wordEnd == std::string::npos ? std::string::npos : wordEnd - first);
    if (head == "screenshot" || head == "frame") {
        line->op = head == "screenshot" ? ScriptOp::Screenshot : ScriptOp::Frame;
        return FileArgument(text, first + head.size(), &line->name, error);
    }

    std::vector<Token> tokens;
    if (!Lex(text, &tokens, error)) return false;
    Reader r(std::move(tokens), error);
    std::string word;
    if (!r.TakeWord(&word, "a command or a member's name")) return false;

    if (word == "call") {
        line->op = ScriptOp::Call;
        return r.TakeWord(&line->name, "a member's name") && r.TakeArgs(&line->args) && r.TakeEnd();
    }
    if (word == "get") {
        line->op = ScriptOp::Get;
        return r.TakeWord(&line->name, "a member's name") && r.TakeEnd();
    }
    if (word == "expect") {
        // Directly after expect, the words call, frame, pixel, no and colour choose a form of
        // their own. Any other word is taken as a property's name by the ExpectGet form at the
        // end.
        if (r.IsWord("call")) {
            r.TakeWord(&word, "call");
            line->op = ScriptOp::ExpectCall;
            if (!r.TakeWord(&line->name, "a member's name") || !r.TakeArgs(&line->args) || !r.TakeMark("->"))
                return false;
            // (none) is no value to the lexer but a mark, a word and a mark, so it is taken apart
            // here. TakeValue doesn't know it, which is why it can be expected from a call but not
            // from a property.
            if (r.IsMark("(")) {
                std::string none;
                if (!r.TakeMark("(") || !r.TakeWord(&none, "none") || none != "none" || !r.TakeMark(")"))
                    return r.Fail("a value or (none) expected");
                line->value.kind = ScriptValue::None;
                return r.TakeEnd();
            }
            return r.TakeValue(&line->value) && r.TakeEnd();
        }
        if (r.IsWord("frame") || r.IsWord("pixel") || r.IsWord("no") || r.IsWord("colour")) {
            // Both prefixes are optional and come in this order: "expect frame no colour 255 0 0
            // in 0 0 8 8" wants no red in that block of the frame buffer. After no, only colour is
            // accepted.
            if (r.IsWord("frame")) {
                r.TakeWord(&word, "frame");
                line->frameBuffer = true;
            }
            if (r.IsWord("no")) {
                r.TakeWord(&word, "no");
                line->absent = true;
            }
            if (!line->absent && r.IsWord("pixel")) {
                r.TakeWord(&word, "pixel");
                return ParsePixel(r, line);
            }
            if (!r.IsWord("colour")) return r.Fail(line->absent ? "'colour' expected" : "'pixel' or 'colour' expected");
            r.TakeWord(&word, "colour");
            return ParseColour(r, line);
        }
        line->op = ScriptOp::ExpectGet;
        return r.TakeWord(&line->name, "a member's name") && r.TakeMark("=") && r.TakeValue(&line->value) &&
               r.TakeEnd();
    }
    if (const MouseWord* m = FindMouseWord(word)) {
        line->op = ScriptOp::Mouse;
        line->name = m->word;
        return r.TakeInts(line->numbers, 2, "x and y") && r.TakeEnd();
    }
    if (word == "wait" || word == "wait-event" || word == "wait-frames") {
        // numbers[0] is the time and numbers[1] the picture count, although the script names the
        // count first: "wait-frames 5 2000" puts 5 in numbers[1] and 2000 in numbers[0].
        // Runner::Step relies on these places.
        line->op = word == "wait" ? ScriptOp::Wait : word == "wait-event" ? ScriptOp::WaitEvent : ScriptOp::WaitFrames;
        if (line->op == ScriptOp::WaitEvent && !r.TakeWord(&line->name, "an event's name")) return false;
        if (line->op == ScriptOp::WaitFrames && !r.TakeInt(&line->numbers[1], "a count of pictures")) return false;
        if (!r.TakeInt(&line->numbers[0], "milliseconds")) return false;
        if (line->numbers[0] < 0 || line->numbers[1] < 0) return r.Fail("times and counts are not negative");
        // wait-event NAME MS VALUE...: the event's leading arguments.
        while (line->op == ScriptOp::WaitEvent && !r.AtEnd()) {
            ScriptValue v;
            if (!r.TakeValue(&v)) return false;
            line->args.push_back(std::move(v));
        }
        return r.TakeEnd();
    }
    if (word == "paint") {
        line->op = ScriptOp::Paint;
        return r.TakeEnd();
    }
    if (word == "meta") {
        std::string what;
        if (!r.TakeWord(&what, "box, track or clear")) return false;
        if (what == "clear") {
            line->op = ScriptOp::MetaClear;
            return r.TakeEnd();
        }
        if (what != "box" && what != "track") return r.Fail("box, track or clear expected after meta");
        line->op = what == "box" ? ScriptOp::MetaBox : ScriptOp::MetaTrack;
        return r.TakeInts(line->numbers, 4, "four percentages") && r.TakeEnd();
    }
    // NAME [(args)] = VALUE
    line->op = ScriptOp::Put;
    // Whatever is no command is taken as a property's name, so this form has to come last. The
    // missing '=' is then what shows up a mistyped command: "wiat 100" is reported as unknown
    // command wiat.
    line->name = word;
    if (!r.TakeArgs(&line->args)) return false;
    if (!r.IsMark("=")) return r.Fail("unknown command " + word + " (or '=' missing after a member's name)");
    return r.TakeMark("=") && r.TakeValue(&line->value) && r.TakeEnd();
}

// Lines are numbered from 1, with empty and comment lines counted, so lineNo is the line an editor
// shows. Parsing stops at the first bad line; the lines read before it stay in *lines.
bool ParseScript(const std::string& text, std::vector<ScriptLine>* lines, ScriptSyntaxError* error) {
    std::istringstream in(text);
    std::string s;
    int n = 0;
    while (std::getline(in, s)) {
        ++n;
        ScriptLine line;
        bool empty = false;
        std::string message;
        if (!ParseScriptLine(s, &line, &empty, &message)) {
            error->lineNo = n;
            error->message = message;
            return false;
        }
        if (empty) continue;
        line.lineNo = n;
        lines->push_back(std::move(line));
    }
    return true;
}

// ---- Shared with the viewer

namespace {

// This text is printed and also compared with the arguments of wait-event, so a change of form
// here changes which scripts match. By-reference arguments are read at the time of the call.
std::string EventArgText(const VARIANT& v) {
    switch (v.vt) {
    case VT_BSTR: return BstrToUtf8(v.bstrVal);
    case VT_I4:
    case VT_INT: return std::to_string(v.lVal);
    case VT_UI4:
    case VT_UINT: return std::to_string(v.ulVal);
    case VT_I2: return std::to_string(v.iVal);
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_BYREF | VT_I4: return v.plVal ? std::to_string(*v.plVal) : "null";
    case VT_BYREF | VT_BSTR: return v.pbstrVal ? BstrToUtf8(*v.pbstrVal) : "null";
    default: return "(type " + std::to_string(v.vt) + ")";
    }
}

const char* EventName(DISPID dispid) {
    return dispid == DISPID_SendMsgToClient  ? "SendMsgToClient"
           : dispid == DISPID_RegionCompleted ? "RegionCompleted"
           : dispid == DISPID_RectSelected    ? "RectSelected"
                                              : nullptr;
}

}  // namespace

// A null params counts as no arguments. With 7 in rgvarg[0] and the text left in rgvarg[1], the
// line ends in "left 7". An event without a name here is shown by its number.
std::string EventLine(DISPID dispid, const DISPPARAMS* params) {
    const char* name = EventName(dispid);
    std::string line = name ? name : "event " + std::to_string(dispid);
    // The arguments come last to first.
    for (UINT i = params ? params->cArgs : 0; i-- > 0;) line += " " + EventArgText(params->rgvarg[i]);
    return line;
}

// Rows lie pitch bytes apart, but only w * 3 of those are pixels: at w = 5 and pitch 16 the last
// byte of each row is padding and is left out. The first check also turns away a negative pitch,
// so bits has to point at the top row.
bool WriteBgrPng(const uint8_t* bits, int32_t pitch, int32_t w, int32_t h, const std::string& path) {
    if (!bits || w <= 0 || h <= 0 || pitch < w * 3) return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = bits + static_cast<size_t>(y) * pitch;
        uint8_t* dst = rgb.data() + static_cast<size_t>(y) * w * 3;
        for (int32_t x = 0; x < w; ++x) {
            dst[x * 3] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3];
        }
    }
    png_image image;
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call. The row stride passed below is w * 3 because rgb was packed without padding.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), w * 3, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool WriteFramePng(CVeltro* control, const std::string& path) {
    // Until a first picture has been presented there is nothing to write, whatever the buffer
    // holds. The lock below stays held while the file is written, as bits, pitch and size have to
    // belong together until the last row is copied.
    if (control->player.videoPicturesPresented.load() == 0) return false;
    Lock lock(control->controlLock);
    return WriteBgrPng(control->frameBits, control->framePitch, control->frameWidth, control->frameHeight, path);
}

bool WriteWindowPng(HWND window, const std::string& path) {
    HDC dc = GetWindowSurface(window);
    SurfacePixels px;
    if (!dc || !GetSurfacePixels(dc, &px)) return false;
    return WriteBgrPng(px.bits, px.pitch, px.width, px.height, path);
}

// ---- Runner

namespace {

// Prints every event of the control and keeps the names of those that no
// wait-event has taken yet.
class ScriptSink final : public DispatchSink<DIID__IVeltroEvents> {
public:
    explicit ScriptSink(FILE* out) : out_(out) {}
    HRESULT Invoke(DISPID dispid, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        // Flushed at once, so that a reader of the output sees an event when it happens and in
        // order with the runner's own lines.
        std::fprintf(out_, "%s\n", EventLine(dispid, params).c_str());
        std::fflush(out_);
        const char* name = EventName(dispid);
        Event e{name ? name : std::to_string(dispid), {}};
        // params belongs to the sender and is good only during this call, so the arguments are
        // kept as text. They are stored first to last, the order in which Matches reads them.
        for (UINT i = params ? params->cArgs : 0; i-- > 0;) e.args.push_back(EventArgText(params->rgvarg[i]));
        pending.push_back(std::move(e));
        return S_OK;
    }
    // Takes the oldest pending event of this name whose leading arguments
    // read as args; false when none came.
    bool Take(const std::string& name, const std::vector<ScriptValue>& args) {
        // Events that came before the wait-event line count too, as nothing else removes them from
        // pending. One event satisfies one wait: two lines "wait-event RectSelected 500" need two
        // events.
        for (size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].name != name || !Matches(pending[i], args)) continue;
            pending.erase(pending.begin() + static_cast<long>(i));
            return true;
        }
        return false;
    }
    // The pending events of this name, as lines.
    std::string Pending(const std::string& name) const {
        std::string s;
        for (const Event& e : pending) {
            if (e.name != name) continue;
            s += s.empty() ? "" : "; ";
            s += e.name;
            for (const std::string& a : e.args) s += " " + a;
        }
        return s;
    }

private:
    struct Event {
        std::string name;
        std::vector<std::string> args;
    };
    // args is a prefix: an empty list fits every event, one longer than the event's own fits none.
    // The comparison is by text, so 5 and "5" both fit an integer 5, and a boolean has to be asked
    // for as "true" in quotes.
    static bool Matches(const Event& e, const std::vector<ScriptValue>& args) {
        if (args.size() > e.args.size()) return false;
        for (size_t k = 0; k < args.size(); ++k) {
            const ScriptValue& v = args[k];
            if (e.args[k] != (v.kind == ScriptValue::Int ? std::to_string(v.number) : v.text)) return false;
        }
        return true;
    }
    ~ScriptSink() override = default;

    std::vector<Event> pending;
    FILE* out_;
};

using Clock = std::chrono::steady_clock;

std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The argument list as the script wrote it.
std::string ArgsText(const std::vector<ScriptValue>& args) {
    std::string s = "(";
    for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + FormatScriptValue(args[i]);
    return s + ")";
}

// Carries a script through line by line: each Step acts on the control, and the pumping in between
// lets messages and events arrive. buttons_, boxes_ and tracks_ carry over from one line to the
// next, so a mouse or meta line can depend on earlier ones.
class Runner {
public:
    Runner(CVeltro* control, FILE* out, FILE* err, const ScriptHooks& hooks)
        : control_(control), out_(out), err_(err), hooks_(hooks) {}

    int Run(const std::vector<ScriptLine>& lines) {
        // The runner keeps its own reference until the Release at the end, so Step can use sink_
        // whether or not it was connected.
        sink_ = new ScriptSink(out_);
        IConnectionPoint* point = nullptr;
        IConnectionPointContainer* cpc = nullptr;
        if (SUCCEEDED(control_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc))) &&
            cpc) {
            cpc->FindConnectionPoint(DIID__IVeltroEvents, &point);
            cpc->Release();
        }
        DWORD cookie = 0;
        // Without a connection the script still runs, but no events are printed and a wait-event
        // runs into its time limit. Cookie 0 stands for not connected and skips Unadvise at the
        // end.
        if (point && FAILED(point->Advise(sink_, &cookie))) cookie = 0;

        int status = kScriptOk;
        for (const ScriptLine& line : lines) {
            std::string failure;
            bool done = Step(line, &failure);
            // Asked after each step, because an interrupt makes PumpUntil return early and a plain
            // wait then looks finished. It overrides the step's own result, so an interrupted
            // script always ends as failed.
            if (Interrupted()) {
                done = false;
                failure = "interrupted";
            }
            if (!done) {
                std::fprintf(err_, "script: line %d: %s\n", line.lineNo, failure.c_str());
                std::fflush(err_);
                status = kScriptFailed;
                break;
            }
            Pump();
        }
        // Events still on their way are told before the sink goes.
        Pump();
        if (point) {
            if (cookie) point->Unadvise(cookie);
            point->Release();
        }
        sink_->Release();
        return status;
    }

private:
    bool Interrupted() const { return hooks_.interrupted && hooks_.interrupted->load(); }

    // The host's pumped hook runs after each pump, so it is also called again and again during a
    // wait, not just between lines.
    void Pump(uint32_t waitMs = 0) {
        if (waitMs) MessageLoop::ForCurrentThread().WaitAndPump(waitMs);
        else MessageLoop::ForCurrentThread().Pump();
        if (hooks_.pumped) hooks_.pumped();
    }

    // Pumps until done() holds, ms have passed or the run is interrupted;
    // returns done()'s last word.
    template <typename Done>
    bool PumpUntil(int32_t ms, Done done) {
        // done() is asked after a pump and before the clock, so a limit of 0 still gets one look
        // and an event that arrives in the last slice counts. The steady clock keeps changes of
        // the system time out of it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Pump();
            if (done()) return true;
            auto now = Clock::now();
            if (now >= deadline || Interrupted()) return false;
            // Slices of at most 10 ms have done() and the interrupt flag looked at often. With 4
            // ms left it waits 4; less than a whole millisecond rounds to 0 and pumps without
            // waiting.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            Pump(static_cast<uint32_t>(left < 10 ? left : 10));
        }
    }

    // Calls a member by name; *failure tells why it could not be called.
    bool Invoke(const std::string& name, uint16_t kind, const std::vector<ScriptValue>& args,
                const ScriptValue* value, ScriptValue* result, std::string* failure) {
        return CallMemberByName(control_, name, kind, args, value, result, failure);
    }

    bool Mouse(const ScriptLine& line, std::string* failure) {
        HWND hwnd = control_->Window();
        if (!hwnd) {
            *failure = "the control has no window";
            return false;
        }
        const MouseWord* m = FindMouseWord(line.name);
        // buttons_ changes before the message goes out, so a press carries its own button and a
        // release no longer does, as in Windows' own messages. It stays set between lines: in
        // press, move, release the move is sent with MK_LBUTTON, which makes it a drag.
        if (m->msg == WM_LBUTTONDOWN || m->msg == WM_LBUTTONDBLCLK) buttons_ |= MK_LBUTTON;
        if (m->msg == WM_LBUTTONUP) buttons_ &= ~MK_LBUTTON;
        if (m->msg == WM_RBUTTONDOWN) buttons_ |= MK_RBUTTON;
        if (m->msg == WM_RBUTTONUP) buttons_ &= ~MK_RBUTTON;
        SendMessage(hwnd, m->msg, buttons_, MAKELPARAM(line.numbers[0], line.numbers[1]));
        return true;
    }

    // Calls look(bits, pitch, width, height) with the pixels of the window's
    // surface or of the frame buffer (under its lock).
    template <typename Look>
    bool WithPixels(bool frameBuffer, Look look) {
        if (frameBuffer) {
            Lock lock(control_->controlLock);
            return look(control_->frameBits, control_->framePitch, control_->frameWidth, control_->frameHeight);
        }
        SurfacePixels px{};
        HDC dc = GetWindowSurface(control_->Window());
        // After a failed read look() gets null bits and a size of 0. Pixel and Colour both test
        // for null and report the place as outside.
        if (!dc || !GetSurfacePixels(dc, &px)) px = SurfacePixels{};
        return look(px.bits, px.pitch, px.width, px.height);
    }

    static std::string Size(int32_t w, int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

    // bgr is a pixel in memory order and rgb the script's colour, hence the crossed indexes 2 and
    // 0.
    static bool Near(const uint8_t* bgr, const int32_t* rgb, int32_t tolerance) {
        return std::abs(bgr[2] - rgb[0]) <= tolerance && std::abs(bgr[1] - rgb[1]) <= tolerance &&
               std::abs(bgr[0] - rgb[2]) <= tolerance;
    }

    bool Pixel(const ScriptLine& line, std::string* failure) {
        const int32_t x = line.numbers[0], y = line.numbers[1];
        const char* where = line.frameBuffer ? "the frame buffer" : "the window";
        uint8_t bgr[3];
        // The pixel is copied out inside the callback, so the comparison and the message need no
        // lock. With pitch 16, pixel (2, 1) lies at 1 * 16 + 2 * 3 = 22. bgr is filled only when
        // the callback returns true.
        bool inside = WithPixels(line.frameBuffer, [&](const uint8_t* bits, int32_t pitch, int32_t w, int32_t h) {
            if (!bits || x < 0 || y < 0 || x >= w || y >= h) {
                *failure = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside " + where + " (" +
                           Size(w, h) + ")";
                return false;
            }
            std::memcpy(bgr, bits + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 3, 3);
            return true;
        });
        if (!inside) return false;
        if (Near(bgr, line.numbers + 2, line.tolerance)) return true;
        char text[160];
        std::snprintf(text, sizeof text, "pixel (%d, %d) of %s is %d %d %d, expected %d %d %d within %d", x, y, where,
                      bgr[2], bgr[1], bgr[0], line.numbers[2], line.numbers[3], line.numbers[4], line.tolerance);
        *failure = text;
        return false;
    }

    bool Colour(const ScriptLine& line, std::string* failure) {
        const int32_t* rgb = line.numbers;
        const int32_t bx = line.numbers[3], by = line.numbers[4], bw = line.numbers[5], bh = line.numbers[6];
        const char* where = line.frameBuffer ? "the frame buffer" : "the window";
        // -1 means that nothing was counted, because the block reaches outside or there are no
        // pixels. 0 is a real answer: the block was looked at and the colour isn't in it.
        long found = -1;
        WithPixels(line.frameBuffer, [&](const uint8_t* bits, int32_t pitch, int32_t w, int32_t h) {
            if (!bits || bx < 0 || by < 0 || bx + bw > w || by + bh > h) return false;
            found = 0;
            for (int32_t y = by; y < by + bh; ++y)
                for (int32_t x = bx; x < bx + bw; ++x)
                    found += Near(bits + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 3, rgb,
                                  line.tolerance);
            return true;
        });
        char text[200];
        if (found < 0) {
            std::snprintf(text, sizeof text, "the block %d %d %d %d is not inside %s", bx, by, bw, bh, where);
        } else if ((found > 0) != line.absent) {
            // One fitting pixel is enough for colour and one too many for no colour: a count of 3
            // passes the first and fails the second, a count of 0 the other way round.
            return true;
        } else {
            std::snprintf(text, sizeof text, "%ld pixels of the block %d %d %d %d of %s are %d %d %d within %d", found,
                          bx, by, bw, bh, where, rgb[0], rgb[1], rgb[2], line.tolerance);
        }
        *failure = text;
        return false;
    }

    void FeedMeta() {
        // Hands over the full lists each time, not just the new record; after meta clear both are
        // empty.
        FeedMetadata(boxes_.data(), static_cast<int>(boxes_.size()), tracks_.data(), static_cast<int>(tracks_.size()));
    }

    // Carries out one line; false with *failure set ends the script. call and get print what they
    // received, while their expect forms print nothing themselves and fail on a difference. What
    // the numbers mean depends on op, as the parser laid them out.
    bool Step(const ScriptLine& line, std::string* failure) {
        const int32_t* n = line.numbers;
        switch (line.op) {
        case ScriptOp::Put: return Invoke(line.name, DISPATCH_PROPERTYPUT, line.args, &line.value, nullptr, failure);
        case ScriptOp::Call:
        case ScriptOp::ExpectCall: {
            ScriptValue got;
            if (!Invoke(line.name, DISPATCH_METHOD, line.args, nullptr, &got, failure)) return false;
            if (line.op == ScriptOp::Call) {
                std::fprintf(out_, "%s -> %s\n", line.name.c_str(), FormatScriptValue(got).c_str());
                std::fflush(out_);
                return true;
            }
            if (FormatScriptValue(got) == FormatScriptValue(line.value)) return true;
            *failure = "call " + line.name + ArgsText(line.args) + " gave " + FormatScriptValue(got) +
                       ", expected " + FormatScriptValue(line.value);
            return false;
        }
        case ScriptOp::Get:
        case ScriptOp::ExpectGet: {
            ScriptValue got;
            if (!Invoke(line.name, DISPATCH_PROPERTYGET, {}, nullptr, &got, failure)) return false;
            if (line.op == ScriptOp::Get) {
                std::fprintf(out_, "%s = %s\n", line.name.c_str(), FormatScriptValue(got).c_str());
                std::fflush(out_);
                return true;
            }
            if (FormatScriptValue(got) == FormatScriptValue(line.value)) return true;
            *failure = line.name + " is " + FormatScriptValue(got) + ", expected " + FormatScriptValue(line.value);
            return false;
        }
        case ScriptOp::Mouse: return Mouse(line, failure);
        case ScriptOp::Wait:
            // The condition never holds, so messages are handled for the whole time. The false
            // that comes back is no failure here.
            PumpUntil(n[0], [] { return false; });
            return true;
        case ScriptOp::WaitEvent:
            if (PumpUntil(n[0], [&] { return sink_->Take(line.name, line.args); })) return true;
            *failure = "no " + line.name + (line.args.empty() ? "" : " " + ArgsText(line.args)) + " event within " +
                       std::to_string(n[0]) + " ms";
            // A wait with arguments can fail although events of that name came; listing them shows
            // how they differed.
            if (!sink_->Pending(line.name).empty()) *failure += " (came: " + sink_->Pending(line.name) + ")";
            return false;
        case ScriptOp::WaitFrames: {
            auto shown = [&] { return control_->player.videoPicturesPresented.load(); };
            // Pictures are counted from the start of this line, so those shown during earlier
            // lines don't help. A count of 0 passes at the first look.
            const int64_t from = shown();
            if (PumpUntil(n[0], [&] { return shown() - from >= n[1]; })) return true;
            *failure = std::to_string(shown() - from) + " of " + std::to_string(n[1]) + " pictures shown within " +
                       std::to_string(n[0]) + " ms";
            return false;
        }
        case ScriptOp::Paint:
            if (!control_->Window()) {
                *failure = "the control has no window";
                return false;
            }
            // Sent straight to the window, whether or not a part of it is due for painting, and
            // handled before the next line runs.
            SendMessage(control_->Window(), WM_PAINT, 0, 0);
            return true;
        case ScriptOp::Screenshot:
            if (WriteWindowPng(control_->Window(), line.name)) return true;
            *failure = "cannot write the window to " + line.name;
            return false;
        case ScriptOp::Frame:
            if (WriteFramePng(control_, line.name)) return true;
            *failure = "no picture to write to " + line.name;
            return false;
        case ScriptOp::ExpectPixel: return Pixel(line, failure);
        case ScriptOp::ExpectColour: return Colour(line, failure);
        case ScriptOp::MetaBox:
            // Tested before the record is added, so FeedMetadata gets at most kMetaRecordCapacity
            // boxes. Tracks have the same limit, counted separately.
            if (boxes_.size() >= kMetaRecordCapacity) {
                *failure = "at most " + std::to_string(kMetaRecordCapacity) + " boxes";
                return false;
            }
            boxes_.push_back({n[0], n[1], n[2], n[3]});
            FeedMeta();
            return true;
        case ScriptOp::MetaTrack:
            if (tracks_.size() >= kMetaRecordCapacity) {
                *failure = "at most " + std::to_string(kMetaRecordCapacity) + " tracks";
                return false;
            }
            tracks_.push_back({n[0], n[1], n[2], n[3]});
            FeedMeta();
            return true;
        case ScriptOp::MetaClear:
            boxes_.clear();
            tracks_.clear();
            FeedMeta();
            return true;
        }
        return true;
    }

    CVeltro* control_;
    FILE* out_;
    FILE* err_;
    ScriptHooks hooks_;
    ScriptSink* sink_ = nullptr;
    WPARAM buttons_ = 0;
    std::vector<MetaBox> boxes_;
    std::vector<MetaTrack> tracks_;
};

}  // namespace

int RunScript(CVeltro* control, const std::vector<ScriptLine>& lines, FILE* out, FILE* err,
              const ScriptHooks& hooks) {
    return Runner(control, out, err, hooks).Run(lines);
}

int RunScriptText(CVeltro* control, const std::string& text, FILE* out, FILE* err, const ScriptHooks& hooks) {
    std::vector<ScriptLine> lines;
    ScriptSyntaxError error;
    // The whole text is parsed before the first step runs, so a syntax error in the last line
    // still leaves the control untouched. The separate result kScriptSyntax tells this from a
    // script that failed on its way.
    if (!ParseScript(text, &lines, &error)) {
        std::fprintf(err, "script: line %d: syntax error: %s\n", error.lineNo, error.message.c_str());
        std::fflush(err);
        return kScriptSyntax;
    }
    return RunScript(control, lines, out, err, hooks);
}

// Works through IDispatch alone: the values become VARIANTs, DispatchCallByName finds and calls
// the member, and a failed HRESULT becomes a sentence for the script's user. The strings made here
// are freed on success and failure alike. value, result and code may be null; failure may not, as
// it is written without a test.
bool CallMemberByName(IDispatch* control, const std::string& name, uint16_t kind, const std::vector<ScriptValue>& args,
                      const ScriptValue* value, ScriptValue* result, std::string* failure, HRESULT* code) {
    // The arguments go in as written, with the value to be set behind them: for "Name(2) = 7" v
    // holds 2 and 7.
    std::vector<VARIANT> v(args.size() + (value ? 1 : 0));
    auto fill = [](VARIANT* dst, const ScriptValue& src) {
        VariantInit(dst);
        if (src.kind == ScriptValue::Text) {
            dst->vt = VT_BSTR;
            dst->bstrVal = Utf8ToBstr(src.text);
        } else {
            // Numbers go out as 32 bits. Lex has kept those of a script within that range; another
            // caller has to see to it itself.
            dst->vt = VT_I4;
            dst->lVal = static_cast<LONG>(src.number);
        }
    };
    for (size_t i = 0; i < args.size(); ++i) fill(&v[i], args[i]);
    if (value) fill(&v.back(), *value);
    VARIANT out;
    VariantInit(&out);  // stays empty when the member writes no result
    EXCEPINFO excep{};
    UINT argPos = 0;
    BSTR bname = Utf8ToBstr(name);
    HRESULT hr = DispatchCallByName(control, bname, kind, v.data(), static_cast<UINT>(v.size()), &out, &excep,
                                    &argPos);
    SysFreeString(bname);
    for (VARIANT& a : v) VariantClear(&a);
    if (code) *code = hr;
    if (FAILED(hr)) {
        const bool put = kind == DISPATCH_PROPERTYPUT;
        // argPos counts from zero in the order of v: for "Name(2) = 7", 0 is called argument 1 and
        // 1 is called the value. Only the messages about type and range use it.
        std::string which = put && argPos + 1 == v.size() ? "the value" : "argument " + std::to_string(argPos + 1);
        // DISP_E_EXCEPTION only says that the member itself failed. Its own code is in
        // excep.scode, so that one is shown instead of hr.
        if (hr == DISP_E_UNKNOWNNAME) *failure = "unknown member " + name;
        else if (hr == DISP_E_MEMBERNOTFOUND) *failure = name + (put ? " cannot be set" : " cannot be read or called");
        else if (hr == DISP_E_BADPARAMCOUNT) *failure = name + " takes another number of arguments";
        else if (hr == DISP_E_TYPEMISMATCH) *failure = which + " of " + name + " has the wrong type";
        else if (hr == DISP_E_OVERFLOW) *failure = which + " of " + name + " is out of range";
        else if (hr == DISP_E_EXCEPTION) *failure = name + " failed with " + HrText(excep.scode);
        else *failure = name + " failed with " + HrText(hr);
        VariantClear(&out);
        return false;
    }
    if (result) {
        // Only VT_I4 and VT_BSTR carry over. Any other type, an empty result included, becomes
        // None and prints as (none). The text is copied into result, so out can be cleared below.
        if (out.vt == VT_I4) {
            result->kind = ScriptValue::Int;
            result->number = out.lVal;
        } else if (out.vt == VT_BSTR) {
            result->kind = ScriptValue::Text;
            result->text = BstrToUtf8(out.bstrVal);
        } else {
            result->kind = ScriptValue::None;
        }
    }
    VariantClear(&out);
    return true;
}

}  // namespace tamsk
