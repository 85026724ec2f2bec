// A stand-in for decelunit, the companion module that keeps the autobrake selector's setting
// and whether the autobrake is in use.  It exports the two integers modeplate imports, and
// nothing runs in it: panelhost's `poke` step sets them the way decelunit itself would.
// For tests and previews only; it is never shipped.
#include <stdint.h>

extern "C" __declspec(dllexport) constinit int32_t autobrakes = 0;  // 0 RTO ... 7 MAX
extern "C" __declspec(dllexport) constinit int32_t ab_in_use = 0;   // 1 while in use

extern "C" int __stdcall DllEntry(void *, uint32_t, void *) { return 1; }
