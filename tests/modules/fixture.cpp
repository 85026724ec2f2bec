// A module with each kind of content a gauge has but resources: code, a read-only constant, a
// writable record and an absolute address to relocate.  Linked once as the gauges are and once
// with lld-link's defaults, it shows the size limit holding the first and catching the second.
#include <stdint.h>

extern "C" {
const char name[] = "fixture";
const char *record[2] = { name, nullptr };

__declspec(dllexport) const char **__stdcall first_record() { return record; }

int __stdcall DllEntry(void *, uint32_t, void *) { return 1; }
}
