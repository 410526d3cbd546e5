// A page's WebSocket message as tamsk-web reads it: any bytes give either
// a checked request whose fields lie in their ranges or an error reply that
// is itself valid JSON; nothing throws, nothing nests without bound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/tamsk-web/request.h"

#define CHECK(cond)       \
    do {                  \
        if (!(cond)) std::abort(); \
    } while (0)

using nlohmann::json;
using namespace tamsk::web;

namespace {

void CheckId(const json& id) {
    CHECK(id.is_null() || id.is_number() || (id.is_string() && id.get_ref<const std::string&>().size() <= kMaxIdText));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Request r;
    std::string reply;
    if (ReadRequest(text, &r, &reply)) {
        CheckId(r.id);
        switch (r.op) {
        case Op::Get:
        case Op::Put:
        case Op::Call:
            CHECK(!r.name.empty() && r.name.size() <= kMaxNameText);
            CHECK(r.args.is_array() && r.args.size() <= kMaxArgs);
            for (const json& a : r.args) CHECK(a.is_null() || a.is_boolean() || a.is_number() || a.is_string());
            break;
        case Op::Mouse:
            CHECK(r.type == "down" || r.type == "up" || r.type == "dblclick" || r.type == "move");
            CHECK(r.button >= 0 && r.button <= 4 && r.buttons >= 0 && r.buttons <= 31);
            CHECK(r.x >= -32768 && r.x <= 32767 && r.y >= -32768 && r.y <= 32767);
            break;
        case Op::Size: CHECK(r.width >= 1 && r.width <= 4096 && r.height >= 1 && r.height <= 4096); break;
        case Op::Members: break;
        }
        // What the control thread sends back carries the id as it is.
        reply = JsonText(json{{"id", r.id}, {"result", r.args}});
    }
    json back = json::parse(reply, nullptr, false);
    CHECK(back.is_object());
    CheckId(back.contains("id") ? back["id"] : json());
    return 0;
}
