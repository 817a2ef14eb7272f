// Fuzzes decodeMessage with arbitrary bytes. Besides the sanitizers' findings it fails when
// an exception escapes, an error text is empty, a ParsedOk breaks its promises, or a
// ParsedOk does not survive encoding and decoding again unchanged.
#include "quorva_support_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

using namespace quorva::protocol;

// %.* prints the string_view by length, since it need not end in a NUL; abort makes the fuzzer
// record the input as a crash.
[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "protocol_decode_fuzzer: %s %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// An error only has to carry text. A ParsedOk must be an object with a type and an id, be accepted
// by checkGrant with both grant flags set, and survive a round trip: encode, decode to an equal
// map, and encode again to the same bytes.
void checkOne(std::string_view payload) {
    const Parsed parsed = decodeMessage(payload);
    if (const auto* error = std::get_if<ParsedError>(&parsed)) {
        if (error->error.empty()) {
            fail("empty error text");
        }
        return;
    }
    const ParsedOk& ok = std::get<ParsedOk>(parsed);
    if (!ok.msg.is_object() || ok.t().empty() || ok.id().empty()) {
        fail("ParsedOk without object, type or id");
    }
    if (!checkGrant(ok.t(), Grants{true, true}).ok) {
        fail("full grants refuse a catalogue type", ok.t());
    }

    std::string bytes;
    try {
        bytes = encodeMessage(ok.msg);
    } catch (const EncodeError& error) {
        fail("a decoded message cannot be encoded:", error.what());
    }
    const Parsed again = decodeMessage(bytes);
    const auto* okAgain = std::get_if<ParsedOk>(&again);
    if (okAgain == nullptr) {
        fail("re-encoded message fails to decode:", std::get<ParsedError>(again).error);
    }
    if (okAgain->msg != ok.msg) {
        fail("re-encoded message decodes to a different map:", bytes);
    }
    // Stability is checked against the first encoding, not the input payload, which may have been
    // written differently.
    if (encodeMessage(okAgain->msg) != bytes) {
        fail("encoding is not stable:", bytes);
    }
}

}  // namespace

// Any exception reaching here counts as a failure; returning 0 tells libFuzzer the input was
// handled.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        checkOne(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception& error) {
        fail("exception escaped:", error.what());
    } catch (...) {
        fail("unknown exception escaped");
    }
    return 0;
}
