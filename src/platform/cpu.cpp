/*
 * Reads one CPUID feature bit, and answers false where the leaf or the x86 architecture itself is
 * missing.
 */
#include "platform/cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tavro::platform {

bool CpuHasMmx() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx >> 23) & 1;
#else
  return false;
#endif
}

}  // namespace tavro::platform
