// The control's script engine: a line-oriented script that drives one
// control through its IDispatch (by member name, as a page script does),
// its window's message map (the mouse), its paints, the metadata feed and
// its pictures.
//
//   # a comment; blank lines are skipped
//   UIMode = 9                       put by name
//   MetadataInfo(1, 1) = 0           put with leading parameters
//   call ViewPort(0, 0, 320, 240)    prints "ViewPort -> 0"
//   get UIMode                       prints "UIMode = 9"
//   expect UIMode = 9
//   expect call checkIsPolyCompleted() -> 1
//   press X Y | release X Y | move X Y | rpress X Y | rrelease X Y | dblclick X Y
//   wait MS | wait-event NAME MS [ARG...] | wait-frames N MS | paint
//   screenshot FILE.png | frame FILE.png
//   expect pixel X Y = R G B [within T]        the window's surface
//   expect frame pixel X Y = R G B [within T]  the frame buffer
//   expect [frame] [no] colour R G B in X Y W H [within T]
//                                    some pixel (none) of the block has it
//   meta box X Y W H | meta track X Y X2 Y2 | meta clear
//
// Values are integers or double-quoted strings with \" and \\ escapes.
// Threading: a script runs on the control's thread (the thread of its
// window); it pumps that thread's message loop after every line.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/window/window.h"

namespace tamsk {

class CVeltro;

enum class ScriptOp {
    Put,         // name(args...) = value
    Call,        // call name(args...)
    Get,         // get name
    ExpectGet,   // expect name = value
    ExpectCall,  // expect call name(args...) -> value | (none)
    Mouse,       // press/release/move/rpress/rrelease/dblclick x y
    Wait,        // wait ms
    WaitEvent,   // wait-event name ms
    WaitFrames,  // wait-frames n ms: n more pictures shown
    Paint,
    Screenshot,  // screenshot file
    Frame,       // frame file
    ExpectPixel,  // expect [frame] pixel x y = r g b [within t]
    ExpectColour,  // expect [frame] [no] colour r g b in x y w h [within t]
    MetaBox,     // meta box x y w h
    MetaTrack,   // meta track x y x2 y2
    MetaClear,
};

// An integer, a string, or nothing (a member that wrote no result).
struct ScriptValue {
    enum Kind { None, Int, Text } kind = None;
    long long number = 0;
    std::string text;
};
// The value as a script writes it: 12, "a \"b\"", (none).
std::string FormatScriptValue(const ScriptValue& v);

// Calls one member of control by name, as a script line does: kind is
// DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT; args in
// declared order and, for a put, value last. On success *result (may be
// null) holds what the member gave; on failure *failure says why in a
// user's words and *code (may be null) holds the HRESULT.
bool CallMemberByName(IDispatch* control, const std::string& name, uint16_t kind, const std::vector<ScriptValue>& args,
                      const ScriptValue* value, ScriptValue* result, std::string* failure, HRESULT* code = nullptr);

struct ScriptLine {
    int lineNo = 0;
    ScriptOp op = ScriptOp::Paint;
    std::string name;                // member, event, file or mouse word
    std::vector<ScriptValue> args;   // a call's or put's leading arguments
    ScriptValue value;               // a put's value, an expected value
    bool frameBuffer = false;        // expect frame pixel / colour
    bool absent = false;             // expect ... no colour
    int32_t numbers[7] = {};         // mouse x y; wait ms; pixel x y r g b; colour r g b x y w h
    int32_t tolerance = 0;           // expect pixel ... within t
};

struct ScriptSyntaxError {
    int lineNo = 0;
    std::string message;
};

// Parses one line (without its newline). Returns false with *error set
// (message only; the caller knows the line) on a syntax error; a comment
// or blank line gives true with *empty set.
bool ParseScriptLine(const std::string& text, ScriptLine* line, bool* empty, std::string* error);
// Parses a whole script; false at the first syntax error.
bool ParseScript(const std::string& text, std::vector<ScriptLine>* lines, ScriptSyntaxError* error);

// Exit statuses of a run.
constexpr int kScriptOk = 0;
constexpr int kScriptFailed = 1;
constexpr int kScriptSyntax = 2;

// What a host adds to a run.
struct ScriptHooks {
    // When it becomes non-zero (a signal, say), the script stops as failed
    // at the line it is in.
    const std::atomic<int>* interrupted = nullptr;
    // Called after each pump of the message loop (a host's own chores,
    // such as passing on debug output).
    std::function<void()> pumped;
};

// Runs a parsed script against control, writing its output lines (call
// results, gets, events) to out and its failure to err. Returns kScriptOk
// or kScriptFailed. The control must have its window.
int RunScript(CVeltro* control, const std::vector<ScriptLine>& lines, FILE* out, FILE* err,
              const ScriptHooks& hooks = {});
// Parses text and runs it; kScriptSyntax when it does not parse.
int RunScriptText(CVeltro* control, const std::string& text, FILE* out, FILE* err, const ScriptHooks& hooks = {});

// ---- Shared with the viewer
// An event of the control as one line: its name and its arguments in the
// order of the event's declaration (params holds them last to first).
std::string EventLine(DISPID dispid, const DISPPARAMS* params);
// Rows of 24-bit BGR pixels written as an RGB PNG file.
bool WriteBgrPng(const uint8_t* bits, int32_t pitch, int32_t w, int32_t h, const std::string& path);
// The control's frame buffer as a PNG; false without a picture in it.
bool WriteFramePng(CVeltro* control, const std::string& path);
// What the control's window shows (its paint surface) as a PNG.
bool WriteWindowPng(HWND window, const std::string& path);

}  // namespace tamsk
