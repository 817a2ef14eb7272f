#include "fake_log.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { maxAnswers = 64, maxNames = 16, nameSlots = 8, handleBase = 0x10000, handleStep = 16 };

static char* logText;
static size_t logLength;
static size_t logCapacity;

static struct {
    char key[64];
    double value;
} answers[maxAnswers];
static int answerCount;

static struct {
    const void* object;
    const char* name;
} names[maxNames];
static int nameCount;

static unsigned long handleCount;

void fake_log(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    if ((size_t)length > sizeof line - 2) {
        length = (int)sizeof line - 2;
    }
    line[length++] = '\n';
    if (logLength + (size_t)length + 1 > logCapacity) {
        size_t capacity = logCapacity ? logCapacity * 2 : 4096;
        while (capacity < logLength + (size_t)length + 1) {
            capacity *= 2;
        }
        char* grown = realloc(logText, capacity);
        if (!grown) {
            abort();
        }
        logText = grown;
        logCapacity = capacity;
    }
    memcpy(logText + logLength, line, (size_t)length);
    logLength += (size_t)length;
    logText[logLength] = '\0';
}

const char* fake_log_text(void) {
    return logText ? logText : "";
}

void fake_reset(void) {
    logLength = 0;
    if (logText) {
        logText[0] = '\0';
    }
    answerCount = 0;
    handleCount = 0;
}

void fake_set(const char* key, double value) {
    for (int i = 0; i < answerCount; ++i) {
        if (strcmp(answers[i].key, key) == 0) {
            answers[i].value = value;
            return;
        }
    }
    if (answerCount < maxAnswers) {
        snprintf(answers[answerCount].key, sizeof answers[answerCount].key, "%s", key);
        answers[answerCount].value = value;
        ++answerCount;
    }
}

double fake_get(const char* key, double fallback) {
    for (int i = 0; i < answerCount; ++i) {
        if (strcmp(answers[i].key, key) == 0) {
            return answers[i].value;
        }
    }
    return fallback;
}

void* fake_new_handle(void) {
    ++handleCount;
    return (void*)(uintptr_t)(handleBase + handleStep * handleCount);
}

void fake_name_object(const void* object, const char* name) {
    if (nameCount < maxNames) {
        names[nameCount].object = object;
        names[nameCount].name = name;
        ++nameCount;
    }
}

const char* fake_name(const void* object) {
    static char slots[nameSlots][32];
    static int next;
    if (object == NULL) {
        return "null";
    }
    for (int i = 0; i < nameCount; ++i) {
        if (names[i].object == object) {
            return names[i].name;
        }
    }
    char* slot = slots[next++ % nameSlots];
    uintptr_t value = (uintptr_t)object;
    if (value > handleBase && (value - handleBase) % handleStep == 0 &&
        (value - handleBase) / handleStep <= handleCount) {
        snprintf(slot, 32, "h%lu", (unsigned long)((value - handleBase) / handleStep));
    } else {
        snprintf(slot, 32, "%p", object);
    }
    return slot;
}
