// Helpers shared by the benchmarks.
#pragma once

// Calls to malloc, calloc and realloc so far in this process (operator new
// included, since it calls malloc).
long long XpBenchAllocationCount();
