#pragma once

namespace halvorn::platform {

// Hands the heap's free pages back to the system. The heap only grows while
// a process starts: what start-up made and let go of stays resident, held
// for allocations that may never come.
void returnFreeMemory();

} // namespace halvorn::platform
