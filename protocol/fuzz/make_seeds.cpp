// Writes the seed corpus of protocol_decode_fuzzer into the directory given as argument:
// a valid message of every type, near misses of each check, and hostile byte strings.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Wraps fields in the envelope with version 1, the given type and a fixed id; the comma is added
// only when fields are present, so message("file_request", "") is the envelope alone.
std::string message(const std::string& type, const std::string& fields) {
    std::string text =
        R"({"v":1,"t":")" + type + R"(","id":"3f2b8c1e-5d7a-4c2e-9b1f-0a6d4e8c2b71")";
    return text + (fields.empty() ? "" : "," + fields) + "}";
}

std::vector<std::pair<std::string, std::string>> seeds() {
    // The near misses change one thing each: the version as a string, as 1.0 or as 2, an empty id,
    // an unknown or list-valued type, 1.0001 for a normalised value, an integer written as 5e2,
    // upper-case phase, 8001 characters of text, and repeated keys whose values disagree. The odd
    // inputs add a BOM prefix, invalid UTF-8, a lone surrogate, 200 levels of nesting, numbers
    // past double range and one past the 64-bit integer limits, and an embedded NUL, kept because
    // the string length is passed explicitly.
    return {
        // One valid message of every type.
        {"screen", message("screen", R"("w":1280,"h":800,"rotation":0,"mode":"app")")},
        {"screen_paused", message("screen_paused", R"("reason":"locked")")},
        {"control_state",
         message("control_state", R"("granted":true,"scope":"device","reason":null)")},
        {"clipboard", message("clipboard", R"("ref":"m-1","text":"hello")")},
        {"mic_state", message("mic_state", R"("on":false,"reason":"mic_failed")")},
        {"control_request", message("control_request", R"("scope":"app")")},
        {"tap", message("tap", R"("x":0.25,"y":1)")},
        {"long_press", message("long_press", R"("x":0.5,"y":0.5,"ms":800)")},
        {"swipe", message("swipe", R"("x1":0,"y1":0.1,"x2":0.9,"y2":1,"ms":300)")},
        {"touch", message("touch", R"("phase":"move","x":0.1,"y":0.2,"pointer":3)")},
        {"text", message("text", R"("value":"Gr\u00fc\u00dfe \ud83d\ude00")")},
        {"global", message("global", R"("action":"recents")")},
        {"pointer", message("pointer", R"("x":0.4,"y":0.6)")},
        {"ack", message("ack", R"("ref":"m-2","ok":false,"error":"not_granted")")},
        {"mic", message("mic", R"("on":true)")},
        {"clipboard_set", message("clipboard_set", "\"text\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"")},
        {"clipboard_get", message("clipboard_get", R"("extra":{"a":[1,2.5,null,true]})")},
        {"file_request", message("file_request", "")},
        {"key", message("key", R"("key":"word_backspace")")},
        {"edit", message("edit", R"("action":"select_all")")},
        {"pinch", message("pinch", R"("x":0.5,"y":0.5,"scale":0.2,"ms":0)")},
        {"scroll", message("scroll", R"("x":0.5,"y":0.5,"dx":-10000,"dy":120.5)")},
        {"end", message("end", R"("reason":"user_ended")")},
        // Near misses of the envelope and the field checks.
        {"version_string", R"({"v":"1","t":"tap","id":"a","x":0,"y":0})"},
        {"version_2", R"({"v":2,"t":"tap"})"},
        {"version_float", R"({"v":1.0,"t":"tap","id":"a","x":0,"y":0})"},
        {"id_empty", R"({"v":1,"t":"tap","id":"","x":0,"y":0})"},
        {"type_unknown", R"({"v":1,"id":"a","t":"zoom"})"},
        {"type_list", R"({"v":1,"id":"a","t":["tap",{"k":-0.0}]})"},
        {"norm_out", message("tap", R"("x":1.0001,"y":0)")},
        {"int_float", message("long_press", R"("x":0,"y":0,"ms":5e2)")},
        {"pointer_out", message("touch", R"("phase":"up","x":0,"y":0,"pointer":10)")},
        {"phase_caps", message("touch", R"("phase":"DOWN","x":0,"y":0)")},
        {"text_long", message("clipboard_set", "\"text\":\"" + std::string(8001, 'a') + "\"")},
        {"duplicate_keys", R"({"v":2,"t":"mic","id":"a","on":true,"v":1,"on":"x"})"},
        // Hostile bytes.
        {"empty", ""},
        {"array", R"([{"v":1}])"},
        {"bare_string", R"("tap")"},
        {"bad_utf8", message("text", "\"value\":\"\xC3\x28\xED\xA0\x80\xF4\x90\x80\x80\"")},
        {"bom", "\xEF\xBB\xBF" + message("mic", R"("on":true)")},
        {"lone_surrogate", message("text", R"("value":"\ud800")")},
        {"deep",
         message("clipboard_get", "\"d\":" + std::string(200, '[') + std::string(200, ']'))},
        {"huge_numbers",
         message("scroll", R"("x":1e400,"y":)" + std::string(400, '9') +
                               R"(,"dx":18446744073709551616,"dy":-9223372036854775809)")},
        {"control_chars", std::string("{\"v\":1,\0\"t\":\"tap\"\x01}", 19)},
    };
}

}  // namespace

// Exit code 2 is a usage error, 1 a file that could not be written, 0 success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: protocol_decode_seed_writer <directory>\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // Does nothing if the directory already exists; it throws if the directory cannot be created.
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : seeds()) {
        // Binary mode writes the bytes exactly, NULs included, and trunc makes a rerun replace
        // older seeds.
        std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
        file << bytes;
        if (!file) {
            std::cerr << "protocol_decode_seed_writer: cannot write " << (dir / name) << '\n';
            return 1;
        }
    }
    return 0;
}
