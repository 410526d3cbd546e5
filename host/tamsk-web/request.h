// A page's message, read and checked before anything acts on it. Every
// field is checked for presence, type and range here; what passes is a
// Request whose fields the control thread uses as they are. A message that
// does not pass gets an error reply naming the field. Nothing here throws:
// the JSON library is used only through its checking accessors, and its
// texts are made with invalid UTF-8 replaced.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tamsk::web {

// Arrays and objects nested deeper than this are refused before parsing.
constexpr int kMaxNesting = 64;
// An id longer than this is not echoed (null is).
constexpr size_t kMaxIdText = 64;
// Longest member name.
constexpr size_t kMaxNameText = 128;
// Most arguments of a call: a member's parameters and its value.
constexpr size_t kMaxArgs = 9;

enum class Op { Get, Put, Call, Members, Mouse, Size };

struct Request {
    Op op = Op::Members;
    nlohmann::json id;  // a number, a short string, or null
    // get, put, call: the member and its arguments (each null, a boolean,
    // a number or a string; at most kMaxArgs).
    std::string name;
    nlohmann::json args = nlohmann::json::array();
    // mouse
    std::string type;  // "down", "up", "dblclick" or "move"
    int button = 0;    // 0 to 4
    int buttons = 0;   // 0 to 31
    bool shift = false, ctrl = false;
    int32_t x = 0, y = 0;  // -32768 to 32767
    // size: 1 to 4096 each
    int32_t width = 0, height = 0;
};

// Whether arrays and objects nest at most limit deep in text (brackets
// inside strings do not count). Reads the text once, without parsing it.
bool NestingWithin(const std::string& text, int limit);

// Reads one message. True with *out filled; false with *reply holding the
// error reply to send back.
bool ReadRequest(const std::string& text, Request* out, std::string* reply);

// The id a reply may echo: a number or a string of at most kMaxIdText
// bytes; null for anything else.
nlohmann::json EchoableId(const nlohmann::json& id);

// {"id", "error", "message"[, "field"]} as a text.
std::string ErrorReply(const nlohmann::json& id, const std::string& error, const std::string& message,
                       const std::string& field = "");

// The JSON text of j; never throws (invalid UTF-8 is replaced).
std::string JsonText(const nlohmann::json& j);

}  // namespace tamsk::web
