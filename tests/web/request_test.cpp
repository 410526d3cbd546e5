// A page's messages as tamsk-web reads them: every field checked, every
// refusal an error reply that names the field.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/tamsk-web/request.h"

namespace tamsk::web {
namespace {

using nlohmann::json;

// The reply to a refused message, parsed.
json Refusal(const std::string& text) {
    Request r;
    std::string reply;
    EXPECT_FALSE(ReadRequest(text, &r, &reply)) << text;
    // With exceptions turned off, a malformed reply becomes a discarded value that fails the
    // object check below instead of throwing.
    json j = json::parse(reply, nullptr, false);
    EXPECT_TRUE(j.is_object()) << reply;
    return j;
}

// Each text breaks one field and keeps the others it needs valid, so only one name can be right in
// the reply. Several rows sit just past a limit, such as x at 32768 or height at 4097. Others aim
// at number conversion: 18446744073709551615 would turn into -1 if it were cast to a signed 64-bit
// integer, and 0.5 would turn into button 0 if it were truncated before the check.
TEST(WebRequest, WrongTypesAndRangesNameTheirField) {
    struct Row {
        const char* text;
        const char* field;
    } rows[] = {
        // The messages that once ended the server.
        {R"({"op":5})", "op"},
        {R"({"op":"mouse","type":5,"x":1,"y":1})", "type"},
        {R"({"op":"mouse","type":"down","x":"1","y":1})", "x"},
        {R"({"op":"size","width":"320","height":240})", "width"},
        // op
        {R"({})", "op"},
        {R"({"op":null})", "op"},
        {R"({"op":"delete"})", "op"},
        {R"({"op":["get"]})", "op"},
        // get, put, call
        {R"({"op":"get"})", "name"},
        {R"({"op":"get","name":7})", "name"},
        {R"({"op":"get","name":""})", "name"},
        {R"({"op":"call","name":"Play","args":"rtsp://x"})", "args"},
        {R"({"op":"call","name":"Play","args":[{"a":1}]})", "args"},
        {R"({"op":"call","name":"Play","args":[[1]]})", "args"},
        {R"({"op":"put","name":"UIMode","args":[1,2,3,4,5,6,7,8,9,10]})", "args"},
        // mouse
        {R"({"op":"mouse","x":1,"y":1})", "type"},
        {R"({"op":"mouse","type":"wheel","x":1,"y":1})", "type"},
        {R"({"op":"mouse","type":"down","button":"0","x":1,"y":1})", "button"},
        {R"({"op":"mouse","type":"down","button":5,"x":1,"y":1})", "button"},
        {R"({"op":"mouse","type":"down","button":-1,"x":1,"y":1})", "button"},
        {R"({"op":"mouse","type":"down","button":0.5,"x":1,"y":1})", "button"},
        {R"({"op":"mouse","type":"down","buttons":32,"x":1,"y":1})", "buttons"},
        {R"({"op":"mouse","type":"down","buttons":18446744073709551615,"x":1,"y":1})", "buttons"},
        {R"({"op":"mouse","type":"down","shift":1,"x":1,"y":1})", "shift"},
        {R"({"op":"mouse","type":"down","ctrl":"yes","x":1,"y":1})", "ctrl"},
        {R"({"op":"mouse","type":"down","y":1})", "x"},
        {R"({"op":"mouse","type":"down","x":1})", "y"},
        {R"({"op":"mouse","type":"down","x":32768,"y":1})", "x"},
        {R"({"op":"mouse","type":"down","x":1,"y":-1e300})", "y"},
        {R"({"op":"mouse","type":"down","x":null,"y":1})", "x"},
        // size
        {R"({"op":"size","height":240})", "width"},
        {R"({"op":"size","width":320})", "height"},
        {R"({"op":"size","width":0,"height":240})", "width"},
        {R"({"op":"size","width":320,"height":4097})", "height"},
        {R"({"op":"size","width":320.5,"height":240})", "width"},
        {R"({"op":"size","width":-9223372036854775808,"height":240})", "width"},
        {R"({"op":"size","width":true,"height":240})", "width"},
    };
    for (const Row& r : rows) {
        json reply = Refusal(r.text);
        // The empty default makes a missing key fail the comparison with the row named, where a
        // plain lookup would not show which message was at fault.
        EXPECT_EQ(reply.value("error", ""), "E_INVALIDARG") << r.text;
        EXPECT_EQ(reply.value("field", ""), r.field) << r.text;
        // The field must appear in the readable message as well as in its own key.
        EXPECT_NE(reply.value("message", "").find(r.field), std::string::npos) << r.text;
    }
}

TEST(WebRequest, GoodMessagesKeepTheirFields) {
    // One Request serves all the reads in this test, so values left over from an earlier message
    // would show up in a later one.
    Request r;
    std::string reply;
    ASSERT_TRUE(ReadRequest(R"({"id":3,"op":"mouse","type":"down","button":2,"buttons":2,"shift":true,)"
                            R"("x":-12.7,"y":300})",
                            &r, &reply));
    EXPECT_EQ(r.op, Op::Mouse);
    EXPECT_EQ(r.type, "down");
    EXPECT_EQ(r.button, 2);
    EXPECT_EQ(r.buttons, 2);
    EXPECT_TRUE(r.shift);
    EXPECT_FALSE(r.ctrl);
    // Fractions of a coordinate are cut towards zero: -12.7 gives -12, where rounding down would
    // give -13.
    EXPECT_EQ(r.x, -12);
    EXPECT_EQ(r.y, 300);
    ASSERT_TRUE(ReadRequest(R"({"id":"a","op":"size","width":4096,"height":1.0})", &r, &reply));
    // 4096 is the largest size accepted; the refusal table has 4097.
    EXPECT_EQ(r.width, 4096);
    // A number written as 1.0 counts as whole, unlike the 320.5 that the refusal table holds.
    EXPECT_EQ(r.height, 1);
    ASSERT_TRUE(ReadRequest(R"({"op":"call","name":"Play","args":["rtsp://x",null,true,1.5]})", &r, &reply));
    EXPECT_EQ(r.op, Op::Call);
    EXPECT_EQ(r.name, "Play");
    EXPECT_EQ(r.args.size(), 4u);
    ASSERT_TRUE(ReadRequest(R"({"op":"get","name":"Version"})", &r, &reply));
    // The read before this one stored four arguments, so the empty array shows that a message
    // without args clears them.
    EXPECT_TRUE(r.args.is_array() && r.args.empty());
    EXPECT_TRUE(r.id.is_null());
}

TEST(WebRequest, NestingIsLimitedBeforeParsing) {
    // Puts depth arrays inside the message object, so depth 2 gives an id of [[1]] and three
    // levels in all.
    auto nested = [](int depth) {
        return R"({"op":"members","id":)" + std::string(depth, '[') + "1" + std::string(depth, ']') + "}";
    };
    // The object itself is one level.
    Request r;
    std::string reply;
    // These arrays and the object around them reach exactly kMaxNesting, the deepest message still
    // read.
    EXPECT_TRUE(ReadRequest(nested(kMaxNesting - 1), &r, &reply));
    EXPECT_TRUE(r.id.is_null());  // an array id is not echoed
    // With the object counted, the first depth is one level too many; the second is far beyond the
    // limit and must get the same orderly refusal.
    for (int depth : {kMaxNesting, 100000}) {
        json refused = Refusal(nested(depth));
        EXPECT_NE(refused.value("message", "").find("nests"), std::string::npos);
        EXPECT_TRUE(refused["id"].is_null());
    }
    // Brackets inside strings are text.
    EXPECT_TRUE(NestingWithin(R"({"a":"[[[[[[[[[[\"[[[["})", 1));
    // Depth is counted as brackets open, so the second one exceeds the limit although neither is
    // closed.
    EXPECT_FALSE(NestingWithin("[[", 1));
    // Neither malformed text nor an array nor invalid UTF-8 is a message.
    for (const char* text : {"", "{", "[]", "{\"op\":\"get\",\"name\":\"\xff\"}", "nul"})
        EXPECT_EQ(Refusal(text).value("error", ""), "E_INVALIDARG") << text;
}

TEST(WebRequest, RepliesEchoOnlyNumbersAndShortStrings) {
    // The two lengths straddle the limit: kMaxIdText characters are echoed, and one more turns the
    // id into null.
    const std::string longId(kMaxIdText + 1, 'x'), shortId(kMaxIdText, 'x');
    struct Row {
        json id;
        json echoed;
    } rows[] = {
        {7, 7},
        {-1.5, -1.5},
        {shortId, shortId},
        {longId, nullptr},
        {json::array({1}), nullptr},
        {json::object({{"a", 1}}), nullptr},
        {true, nullptr},
    };
    for (const Row& r : rows) {
        // The unknown op forces a refusal, so the id has to be carried into an error reply and not
        // just into a successful read.
        json msg = {{"id", r.id}, {"op", "nothing"}};
        json reply = Refusal(msg.dump());
        EXPECT_EQ(reply["id"], r.echoed) << msg.dump();
    }
    // A text that does not hold UTF-8 is still sent, with the bad bytes
    // replaced.
    EXPECT_EQ(json::parse(JsonText(json{{"x", "a\xff"}}))["x"], "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tamsk::web
