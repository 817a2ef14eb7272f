/* Stands in for IOKit's power assertions. */
#include <stdint.h>

#include "fake_log.h"

int32_t IOPMAssertionCreateWithName(const void* type, uint32_t level, const void* name,
                                    uint32_t* id) {
    int32_t status = (int32_t)fake_get("IOPMAssertionCreateWithName", 0);
    if (status == 0) {
        *id = (uint32_t)fake_get("assertion_id", 77);
    }
    fake_log("IOPMAssertionCreateWithName type=%s level=%u name=%s -> %d", fake_name(type), level,
             fake_name(name), status);
    return status;
}

#ifndef FAKE_WITHOUT_IOPMAssertionRelease
int32_t IOPMAssertionRelease(uint32_t id) {
    fake_log("IOPMAssertionRelease %u -> 0", id);
    return 0;
}
#endif
