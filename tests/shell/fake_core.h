// A stand-in for the core's service interface, linked into the CoreLoop tests
// in place of the real core so a test decides what each pass does and wants.
#pragma once
#include "core/app.h"

#include <functional>
#include <vector>

struct FakeCore {
    std::vector<pollfd> wanted;
    int64_t deadline_offset_ms = 1000;
    int passes = 0;
    std::function<void(rlv_app *)> during_pass;
};

FakeCore &fake_core();
