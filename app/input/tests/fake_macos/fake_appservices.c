/* Stands in for ApplicationServices: accessibility trust and its prompt option. */
#include "fake_log.h"

static const char promptKeyObject[] = "AXTrustedCheckOptionPrompt";

#ifndef FAKE_WITHOUT_kAXTrustedCheckOptionPrompt
const void* const kAXTrustedCheckOptionPrompt = promptKeyObject;
#endif

__attribute__((constructor)) static void nameObjects(void) {
    fake_name_object(promptKeyObject, "promptKey");
}

unsigned char AXIsProcessTrusted(void) {
    unsigned char answer = fake_get("AXIsProcessTrusted", 1) != 0;
    fake_log("AXIsProcessTrusted -> %d", answer);
    return answer;
}

unsigned char AXIsProcessTrustedWithOptions(const void* options) {
    unsigned char answer = fake_get("AXIsProcessTrustedWithOptions", 0) != 0;
    fake_log("AXIsProcessTrustedWithOptions %s -> %d", fake_name(options), answer);
    return answer;
}
