/*
 * Keys go to key(): while V is typing, every key edits the hex id; otherwise design mode sees it
 * first, then a fixed table picks the action. type_character feeds typed characters into the id
 * only while typing lasts.
 */
#include "show/keys.h"

#include <cctype>

#include "base/common.h"
#include "module/host.h"
#include "show/canvas.h"
#include "show/design.h"
#include "show/variables.h"

namespace live {
namespace {

bool typing = false;  // V: a variable's id being typed
std::string typed;

// V: a variable's id typed in hex, "0x" or not; Enter selects it (and adds it to those shown).
void typed_key(WPARAM k) {
    if (k == VK_ESCAPE) typing = false;
    if (k == VK_BACK && !typed.empty()) typed.pop_back();
    if (k != VK_RETURN) return;
    typing = false;
    int64_t id;
    // A missing prefix is added, so "1a" becomes "0x1a". An id that fails to parse or lies outside
    // 1 to 0xFFFFFFFF is dropped, yet typing still ends.
    const std::string number = typed.rfind("0x", 0) == 0 || typed.rfind("0X", 0) == 0 ? typed : "0x" + typed;
    if (parse_int(number, id) && id > 0 && id <= 0xFFFFFFFF) select_variable(uint32_t(id));
}

struct key_action {
    WPARAM key;
    void (*act)();
};
// W cycles windows: with three, window 2 goes to 0; with none, it stays 0.
constexpr key_action key_actions[] = {
    { VK_ESCAPE, [] { DestroyWindow(window); } },
    { VK_TAB, [] { next_variable(GetKeyState(VK_SHIFT) < 0 ? -1 : 1); } },
    { VK_UP, [] { step_variable(1, false); } },
    { VK_DOWN, [] { step_variable(-1, false); } },
    { VK_PRIOR, [] { step_variable(1, true); } },
    { VK_NEXT, [] { step_variable(-1, true); } },
    { VK_HOME, zero_variable },
    { 'V', [] { typing = true, typed.clear(); } },
    { 'W', [] { host.window = host.windows.empty() ? 0 : (host.window + 1) % host.windows.size(); } },
    { 'D', toggle_design },
};

}  // namespace

void key(WPARAM k) {
    // Checked before design mode, so while typing even D and Esc go to the id.
    if (typing) return typed_key(k);
    if (design_key(k)) return;
    for (const key_action &a : key_actions)
        if (a.key == k) return a.act();
}

bool type_character(WPARAM c) {
    // Only hex digits are taken, at most ten characters.
    if (!typing || !std::isxdigit(int(c)) || typed.size() >= 10) return false;
    typed += char(c);
    return true;
}

const std::string *typed_id() { return typing ? &typed : nullptr; }

}  // namespace live
