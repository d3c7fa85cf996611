// Monotonic milliseconds for every deadline of the simulator.
#pragma once
#include <chrono>
#include <cstdint>

namespace sim {

inline int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace sim
