// bench-empty.dll: empty functions of the forms a host calls in a gauge module, built with the
// gauges' compiler, flags and linker, so that `panelhost bench` can put what a gauge's function
// costs beside what a call that does nothing costs.
#include <stdint.h>

extern "C" {
void __stdcall empty_routine() {}
void __stdcall empty_routine_1(uint32_t) {}
double __stdcall empty_callback(void *) { return 0.0; }
uint32_t __stdcall empty_mouse(void *, uint32_t) { return 0; }

int __stdcall DllEntry(void *, uint32_t, void *) { return 1; }
// The compiler marks a module that uses floating point with this symbol, which a C runtime
// would define.
constinit int _fltused = 0;
}
