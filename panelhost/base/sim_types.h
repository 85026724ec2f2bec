// What passes between a gauge and the simulator the host stands in for, named alike by the host
// that serves the gauge and by the scenario steps that drive and examine it.
#pragma once
#include <cstdint>

// A key event as a gauge or the host sent it, or as a step expects it.
struct key_event {
    uint32_t id;
    int32_t value;
    bool by_host;
};

// What the host hands an element's callback: its own MODULE_VAR, a null pointer, or another's.
enum class pass_mode { own, null, var };
