// The SDL host runs on the real system: the layer keeps real time and no call log.

#include "platform/portable/host.h"

const host::Simulation* const host::kSimulation = nullptr;
