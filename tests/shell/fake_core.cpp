/*
 * Answers the core's service calls from one record shared by the whole process, so a test scripts
 * each pass and reads back how many ran.
 */
#include "tests/shell/fake_core.h"

#include <cstring>

FakeCore &fake_core() {
    static FakeCore fc;
    return fc;
}

void app_service(rlv_app *core) {
    fake_core().passes++;
    if (fake_core().during_pass) fake_core().during_pass(core);
}

int app_wanted_fds(const rlv_app *, struct pollfd *out, int max) {
    int n = 0;
    for (const pollfd &p : fake_core().wanted)
        if (n < max) out[n++] = p;
    return n;
}

int64_t app_next_deadline(const rlv_app *, int64_t now) {
    return now + fake_core().deadline_offset_ms;
}
