// A gauge's element tree as its records hold it: every element checked before it is used, and
// named in messages by its place in the tree.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "module/gauge.h"

std::vector<uint32_t> walk(const placed_gauge &g, uint32_t root);  // elements, depth-first pre-order, checked
std::vector<uint32_t> tree(const placed_gauge &g);                 // walk(the gauge header's root)
int index_of(const placed_gauge &g, uint32_t element);             // in tree(g), or -1
std::string name_of(const placed_gauge &g, uint32_t element);      // "element 2 (icon at +0x3040)"
uint32_t kind_of(const placed_gauge &g, uint32_t element);
const char *kind_name(uint32_t kind);

// A walk in room kept from one walk to the next, for the walks of every update: no heap work once
// the room is there. Walks nest (a callback may call a service that walks), so each open walk has
// room of its own, given back when it ends.
class walked {
public:
    walked(const placed_gauge &g, uint32_t root);
    ~walked();
    walked(const walked &) = delete;
    walked &operator=(const walked &) = delete;
    const std::vector<uint32_t> &elements() const { return *elements_; }

private:
    std::vector<uint32_t> *elements_;
};
