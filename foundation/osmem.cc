#include "foundation/osmem.h"

#include <cstdlib>

// malloc(0) may answer null, which callers would take for exhaustion.
void* memAlloc(unsigned size, unsigned /*flags*/) { return std::malloc(size ? size : 1); }

bool memFree(void* p) {
  std::free(p);
  return true;
}

void* cpuAddrToPciAddr(void* addr) { return addr; }
void* pciAddrToCpuAddr(void* addr) { return addr; }
void* iopAddrToPciAddr(void* addr, unsigned /*pool*/) { return addr; }
void* pciAddrToIopAddr(void* addr, unsigned /*pool*/) { return addr; }
