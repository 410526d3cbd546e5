/*
 * Turns one WebSocket text into a checked Request, or into a JSON error reply for the page.
 * ReadRequest bounds the nesting, parses, picks up the id, then lets op choose a reader for that
 * operation's fields. The field helpers hand back a Problem, empty on success, and the readers
 * stop at the first one, so a reply names a single field. The request is built in a local and
 * moved out only when no Problem is left.
 */
#include "host/tamsk-web/request.h"

#include <cmath>

namespace tamsk::web {

using nlohmann::json;

namespace {

// What went wrong with one field; empty when nothing did.
struct Problem {
    std::string field, message;
    // The field alone decides, so a Problem made with an empty field name would pass as success.
    explicit operator bool() const { return !field.empty(); }
};

// The field name also opens the message: field "x" with "is missing" reads "x is missing".
Problem Bad(const std::string& field, const std::string& message) { return {field, field + " " + message}; }

// The field's value, or null when the message has none.
const json* Field(const json& msg, const char* name) {
    // The pointer leads into msg and lives no longer than it. A field present as JSON null gives a
    // pointer to that null, not a null pointer, so "button": null is refused while a missing
    // button is accepted.
    auto it = msg.find(name);
    return it == msg.end() ? nullptr : &*it;
}

// An integer field in [lo, hi]; absent leaves *out as it is unless required.
Problem Integer(const json& msg, const char* name, int64_t lo, int64_t hi, bool required, int64_t* out) {
    const json* v = Field(msg, name);
    if (!v) return required ? Bad(name, "is missing") : Problem{};
    const std::string range = "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (v->is_number_unsigned()) {
        uint64_t u = v->get<uint64_t>();
        // Compared while still unsigned, since a value above the int64_t range could turn negative
        // in the cast. The cast of hi needs hi to be zero or more.
        if (u > static_cast<uint64_t>(hi)) return Bad(name, range);
        *out = static_cast<int64_t>(u);
    } else if (v->is_number_integer()) {
        *out = v->get<int64_t>();
    } else if (v->is_number_float()) {
        double d = v->get<double>();
        // Whole-valued floats pass: 640.0 becomes 640, 640.5 is refused. The range is tested
        // before the cast because converting a double that does not fit is undefined.
        if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
            return Bad(name, range);
        *out = static_cast<int64_t>(d);
    } else {
        return Bad(name, range);
    }
    // Catches what the integer branches let through, such as -1 or a 0 where lo is 1. By now *out
    // is overwritten, so callers must not use it after a Problem.
    if (*out < lo || *out > hi) return Bad(name, range);
    return {};
}

// A coordinate: any finite number in [lo, hi], taken toward zero.
Problem Coordinate(const json& msg, const char* name, int32_t* out) {
    const json* v = Field(msg, name);
    if (!v) return Bad(name, "is missing");
    if (!v->is_number()) return Bad(name, "must be a number");
    double d = v->is_number_float() ? v->get<double>()
               : v->is_number_unsigned() ? static_cast<double>(v->get<uint64_t>())
                                         : static_cast<double>(v->get<int64_t>());
    // Tested before truncation: 12.9 becomes 12 and -12.9 becomes -12, but 32767.5 is refused
    // although it would truncate to 32767.
    if (!std::isfinite(d) || d < -32768 || d > 32767) return Bad(name, "must be a number from -32768 to 32767");
    *out = static_cast<int32_t>(d);
    return {};
}

Problem Boolean(const json& msg, const char* name, bool* out) {
    const json* v = Field(msg, name);
    // Absent leaves the Request's default, false, in place.
    if (!v) return {};
    if (!v->is_boolean()) return Bad(name, "must be true or false");
    *out = v->get<bool>();
    return {};
}

Problem ReadMember(const json& msg, Request* r) {
    const json* name = Field(msg, "name");
    if (!name) return Bad("name", "is missing");
    if (!name->is_string()) return Bad("name", "must be a string");
    r->name = name->get<std::string>();
    if (r->name.empty() || r->name.size() > kMaxNameText)
        return Bad("name", "must be 1 to " + std::to_string(kMaxNameText) + " bytes");
    const json* args = Field(msg, "args");
    // Missing and null both mean no arguments, so r->args is an array either way.
    if (!args || args->is_null()) {
        r->args = json::array();
        return {};
    }
    if (!args->is_array()) return Bad("args", "must be an array");
    if (args->size() > kMaxArgs) return Bad("args", "holds more than " + std::to_string(kMaxArgs) + " arguments");
    // Elements must be scalars; a nested array or object is refused here even when the nesting
    // limit allowed it.
    for (const json& a : *args)
        if (!a.is_null() && !a.is_boolean() && !a.is_number() && !a.is_string())
            return Bad("args", "must hold only numbers, strings, booleans or null");
    r->args = *args;
    return {};
}

Problem ReadMouse(const json& msg, Request* r) {
    const json* type = Field(msg, "type");
    if (!type) return Bad("type", "is missing");
    if (!type->is_string()) return Bad("type", "must be a string");
    r->type = type->get<std::string>();
    if (r->type != "down" && r->type != "up" && r->type != "dblclick" && r->type != "move")
        return Bad("type", "must be down, up, dblclick or move");
    int64_t n = 0;
    if (Problem p = Integer(msg, "button", 0, 4, false, &n)) return p;
    r->button = static_cast<int>(n);
    // Integer leaves n alone when the field is absent. Without this reset, button 2 with no
    // buttons field would also give buttons 2.
    n = 0;
    if (Problem p = Integer(msg, "buttons", 0, 31, false, &n)) return p;
    r->buttons = static_cast<int>(n);
    if (Problem p = Boolean(msg, "shift", &r->shift)) return p;
    if (Problem p = Boolean(msg, "ctrl", &r->ctrl)) return p;
    if (Problem p = Coordinate(msg, "x", &r->x)) return p;
    return Coordinate(msg, "y", &r->y);
}

Problem ReadSize(const json& msg, Request* r) {
    int64_t w = 0, h = 0;
    if (Problem p = Integer(msg, "width", 1, 4096, true, &w)) return p;
    if (Problem p = Integer(msg, "height", 1, 4096, true, &h)) return p;
    // The range check makes the narrowing lossless, and neither side is stored unless both passed.
    r->width = static_cast<int32_t>(w);
    r->height = static_cast<int32_t>(h);
    return {};
}

}  // namespace

bool NestingWithin(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // An escaped character is skipped whole, so in "a\"[" the inner quote does not end the
            // string and the bracket is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 64, the 64th open bracket passes and the 65th fails.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closing brackets cannot push the depth below zero and so buy extra nesting
            // later. Whether brackets match is left to the parser.
            --depth;
        }
    }
    return true;
}

json EchoableId(const json& id) {
    if (id.is_number()) return id;
    // The type test comes first because get_ref throws on a value that is not a string.
    if (id.is_string() && id.get_ref<const std::string&>().size() <= kMaxIdText) return id;
    return nullptr;
}

// The library's default handler throws on invalid UTF-8, hence the explicit one; -1 keeps the text
// on one line.
std::string JsonText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string ErrorReply(const json& id, const std::string& error, const std::string& message,
                       const std::string& field) {
    json msg = {{"id", EchoableId(id)}, {"error", error}, {"message", message}};
    if (!field.empty()) msg["field"] = field;
    return JsonText(msg);
}

bool ReadRequest(const std::string& text, Request* out, std::string* reply) {
    if (!NestingWithin(text, kMaxNesting)) {
        *reply = ErrorReply(nullptr, "E_INVALIDARG", "the message nests deeper than " + std::to_string(kMaxNesting));
        return false;
    }
    // The false turns exceptions off: a syntax error yields a discarded value, tested next.
    json msg = json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) {
        *reply = ErrorReply(nullptr, "E_INVALIDARG", "a message must be a JSON object");
        return false;
    }
    Request r;
    // Read before op, so that errors found from here on carry the id and the page can match them
    // to its request.
    if (const json* id = Field(msg, "id")) r.id = EchoableId(*id);
    Problem p;
    const json* op = Field(msg, "op");
    if (!op) {
        p = Bad("op", "is missing");
    } else if (!op->is_string()) {
        p = Bad("op", "must be a string");
    } else {
        const std::string& name = op->get_ref<const std::string&>();
        if (name == "get" || name == "put" || name == "call") {
            r.op = name == "get" ? Op::Get : name == "put" ? Op::Put : Op::Call;
            p = ReadMember(msg, &r);
        } else if (name == "members") {
            // Takes no further fields; p stays empty and the request passes.
            r.op = Op::Members;
        } else if (name == "mouse") {
            r.op = Op::Mouse;
            p = ReadMouse(msg, &r);
        } else if (name == "size") {
            r.op = Op::Size;
            p = ReadSize(msg, &r);
        } else {
            p = Bad("op", "must be get, put, call, members, mouse or size");
        }
    }
    if (p) {
        *reply = ErrorReply(r.id, "E_INVALIDARG", p.message, p.field);
        return false;
    }
    *out = std::move(r);
    return true;
}

}  // namespace tamsk::web
