/* Stands in for CoreFoundation: release, dictionaries, strings and the boolean true. */
#include <stdint.h>

#include "fake_log.h"

typedef struct {
    long version;
    const void* callbacks[5];
} FakeDictionaryCallBacks;

static const char booleanTrueObject[] = "true";

const void* const kCFBooleanTrue = booleanTrueObject;
const FakeDictionaryCallBacks kCFTypeDictionaryKeyCallBacks = {0, {0}};
const FakeDictionaryCallBacks kCFTypeDictionaryValueCallBacks = {0, {0}};

__attribute__((constructor)) static void nameObjects(void) {
    fake_name_object(booleanTrueObject, "booleanTrue");
    fake_name_object(&kCFTypeDictionaryKeyCallBacks, "keyCallBacks");
    fake_name_object(&kCFTypeDictionaryValueCallBacks, "valueCallBacks");
}

void CFRelease(const void* object) {
    fake_log("CFRelease %s", fake_name(object));
}

const void* CFDictionaryCreate(const void* allocator, const void** keys, const void** values,
                               intptr_t count, const void* keyCallBacks,
                               const void* valueCallBacks) {
    const void* dictionary = fake_new_handle();
    fake_log(
        "CFDictionaryCreate allocator=%s keys=[%s] values=[%s] count=%ld keyCallBacks=%s "
        "valueCallBacks=%s -> %s",
        fake_name(allocator), count > 0 ? fake_name(keys[0]) : "",
        count > 0 ? fake_name(values[0]) : "", (long)count, fake_name(keyCallBacks),
        fake_name(valueCallBacks), fake_name(dictionary));
    return dictionary;
}

const void* CFStringCreateWithCString(const void* allocator, const char* text, uint32_t encoding) {
    const void* string = fake_new_handle();
    fake_log("CFStringCreateWithCString allocator=%s text=%s encoding=%u -> %s",
             fake_name(allocator), text, encoding, fake_name(string));
    return string;
}
