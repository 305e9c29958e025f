// What the processor reports about itself.
#pragma once

namespace tavro::platform {

// True when the processor has the MMX instructions (identification
// function 1, EDX bit 23); false on processors without that instruction set.
bool CpuHasMmx();

}  // namespace tavro::platform
