/*
 * Lets the user move and resize a panel's gauges in the running window and write their new places
 * back to panel.cfg. toggle_design builds one design_state per window from the running copy of
 * panel.cfg. Keys, mouse drags and undo then change those states, and after each change lay_out
 * places the running gauges as shown and lints the panel.cfg those places would write. Ctrl+S
 * writes the file through write_back. Leaving design mode or closing the window with unwritten
 * moves first asks, and the next key goes to answer. design_outlines and draw_outlines paint boxes
 * over the gauges, and design_status feeds the status lines.
 */
#include "show/design.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/common.h"
#include "lang/panel_cfg.h"
#include "lang/panel_design.h"
#include "lang/panel_write.h"
#include "module/host.h"
#include "module/records.h"
#include "run/panel.h"
#include "show/canvas.h"
#include "show/gauges.h"
#include "show/session.h"

namespace live {
namespace {

// What design mode draws over the gauges.
constexpr uint32_t box_colour = 0x40C0FF, rectangle_colour = 0xFFC040, selected_colour = 0xFFFFFF,
                   finding_colour = 0xFF4040;
constexpr int grip = 4;  // window pixels each way from the selected gauge's lower right corner

bool on = false;
std::string as_read;                                         // panel.cfg as the running panel was read from it
std::vector<panel::design_state> states;                     // one for each of the panel's windows, in its order
std::vector<std::vector<int>> lines;                         // each gauge's line in panel.cfg, by window
std::vector<panel::finding> findings;                        // the lint of what the window shows
std::optional<std::vector<panel::placement_change>> linted;  // what that lint was of
// Which leave is waiting on the user's answer; `no` means no question is open and keys act as
// usual.
enum class leaving { no, design, window } asking = leaving::no;
std::string said;  // the last thing done, for the status line

struct {
    bool held = false, corner = false;  // a drag of the selected gauge, or of its corner
    int from_x = 0, from_y = 0, x = 0, y = 0;
} drag;
int mouse_x = -1, mouse_y = -1;  // window pixels, -1: off the window

// Keeps the line for the status line as well as noting it.
void say(const std::string &line) { note(said = line); }

watched_file *panel_cfg_file() {
    for (watched_file &w : watched)
        if (w.kind == panel_file::cfg) return &w;
    return nullptr;
}

// Null when design mode is off, or when the shown window has no state. That happens because
// start_states stops at the fewer of panel.cfg's windows and the host's, and makes none without a
// watched panel.cfg.
panel::design_state *shown() { return on && host.window < states.size() ? &states[host.window] : nullptr; }

// What the load read of gaugeNN=FILE's module, its shape that of the background it draws.
panel::module_facts facts_of(const std::string &file, const placed_gauge &g) {
    // Uses default facts when the load has none for the file. The first bitmap of the gauge's
    // root, when there is one, sets the background size.
    panel::module_facts f = loaded_module(file).value_or(panel::module_facts{});
    if (const auto b = g.bitmaps.find(g.root); b != g.bitmaps.end() && !b->second.empty())
        f.background = { b->second[0].width, b->second[0].height };
    return f;
}

// Each window's design from panel.cfg as the running panel read it (its copy).
void start_states() {
    // Resetting `linted` makes the next lay_out lint anew.
    states.clear(), lines.clear(), linted.reset();
    const watched_file *cfg = panel_cfg_file();
    as_read.clear();
    if (!cfg) return;
    if (std::string why = read_whole_file(cfg->copy, panel::max_file_size, as_read); !why.empty())
        return say("design mode cannot read the running copy of panel.cfg: " + why);
    const panel::panel_cfg read = panel::read_panel_cfg(as_read);
    // Windows and gauges are paired by position, up to the fewer of each. So states[i].gauges[j]
    // and lines[i][j] describe host.windows[i].gauges[j].
    for (size_t i = 0; i < read.windows.size() && i < host.windows.size(); ++i) {
        const panel_window &w = host.windows[i];
        std::vector<panel::module_facts> modules;
        lines.emplace_back();
        for (size_t j = 0; j < read.windows[i].gauges.size() && j < w.gauges.size(); ++j) {
            modules.push_back(facts_of(read.windows[i].gauges[j].file, *w.gauges[j]));
            lines.back().push_back(read.windows[i].gauges[j].line);
        }
        states.push_back(panel::start_design(read.windows[i], w.pixels_per_unit * options.scale, modules));
    }
}

// The placement the window shows for a gauge: the drag's while it lasts.
panel::placement showing(size_t window, size_t gauge) {
    const panel::design_state &s = states[window];
    // Only the selected gauge of the shown window follows a drag. Pressed at (100, 50) and now at
    // (110, 45), it gets dx 10 and dy -5, applied as a resize when the corner was grabbed.
    if (!drag.held || window != host.window || gauge != s.selected) return s.gauges[gauge].now;
    const int dx = drag.x - drag.from_x, dy = drag.y - drag.from_y;
    return drag.corner ? panel::resized(s, dx, dy) : panel::dragged(s, dx, dy);
}

// The running gauges placed as shown, and what that would write linted.
void lay_out() {
    std::vector<panel::placement_change> moved;
    for (size_t i = 0; i < states.size(); ++i)
        for (size_t j = 0; j < states[i].gauges.size(); ++j) {
            const panel::design_gauge &d = states[i].gauges[j];
            const panel::placement p = showing(i, j);
            place_gauge(*host.windows[i].gauges[j], p.x, p.y, p.width.value_or(d.default_width),
                        host.windows[i].pixels_per_unit, d.shape);
            // Collects only gauges whose shown place differs from panel.cfg's, so an unmoved panel
            // yields an empty list.
            if (p != d.as_read) moved.push_back({ states[i].window, d.number, p.x, p.y, p.width });
        }
    // Lints only when that list changed since the last lint, so mouse moves that leave every place
    // as it was cost no rewrite.
    if (linted == moved) return;
    linted = moved;
    std::string text;
    if (std::string why = panel::rewrite_placements(as_read, moved, text); !why.empty())
        findings = { { 0, panel::severity::error, why } };
    else
        findings = lint_loaded_panel(text);
}

std::string placed_text(size_t window, size_t gauge) {
    const panel::design_gauge &d = states[window].gauges[gauge];
    const panel::placement p = showing(window, gauge);
    return format(
        "gauge%02d (%s) at (%d, %d), %s", d.number, host.windows[window].gauges[gauge]->name.c_str(), p.x, p.y,
        p.width ? format("%d wide", *p.width).c_str() : format("%d wide (its default)", d.default_width).c_str());
}

int moved_count() {
    int n = 0;
    // Sums, over all windows, the changes panel::changes reports; the prompt and the status line
    // use it.
    for (const panel::design_state &s : states) n += int(panel::changes(s).size());
    return n;
}

std::string gauges_text(int n) { return format("%d gauge%s", n, n == 1 ? "" : "s"); }
std::string findings_text() { return format("%d finding%s", int(findings.size()), findings.size() == 1 ? "" : "s"); }

// The lint of what the window shows, as the status line gives it.
std::string lint_text() {
    std::string lint = findings.empty() ? "lint: clean" : format("lint, %s:", findings_text().c_str());
    for (size_t i = 0; i < findings.size(); ++i)
        lint += (i ? "; " : " ") + panel::format_finding(file_part(options.file), findings[i]);
    return lint;
}

// A gauge placed, sized, undone or selected, and the lint when that changed it.
void tell_placed(const char *what) {
    // Remembers the last lint line noted, so a move that leaves the lint unchanged does not repeat
    // it.
    static std::string told = "lint: clean";
    if (const panel::design_state *s = shown()) say(std::string(what) + " " + placed_text(host.window, s->selected));
    if (const std::string lint = lint_text(); lint != told) note(told = lint);
}

// Every gauge back where panel.cfg places it, and no undo left.
void drop_moves() {
    for (panel::design_state &s : states) {
        for (panel::design_gauge &g : s.gauges) g.now = g.as_read;
        // Undo is cleared too, so Ctrl+Z cannot bring back a dropped move.
        s.undo.clear();
    }
    lay_out();
}

// Ctrl+S: panel.cfg with the moved gauges' numbers replaced, written over the file while it holds
// what the running panel was read from; the running copy becomes what was written, so the window
// does not reload its own write. Returns whether nothing is left unwritten.
bool write_back() {
    std::vector<panel::placement_change> all;
    for (const panel::design_state &s : states)
        for (const panel::placement_change &c : panel::changes(s)) all.push_back(c);
    // Nothing moved counts as success, so a leave waiting on this write goes ahead.
    if (all.empty()) return say("nothing to write: every gauge stands where panel.cfg places it"), true;
    std::string text;
    if (std::string why = panel::rewrite_placements(as_read, all, text); !why.empty())
        return say("not written: " + why), false;
    bool changed = false;
    // On failure, `changed` set means the file no longer holds as_read. The moves are then
    // dropped, since the window will reload the file.
    if (std::string why = replace_file_as_read(options.file, as_read, text.data(), text.size(), changed);
        !why.empty()) {
        // The sandbox shows panel.cfg's folder writable only to a window opened to design.
        const bool sandboxed = !options.design && GetEnvironmentVariableW(L"PANELHOST_SANDBOX", nullptr, 0);
        say("not written: " + options.file + ": " + why +
            (changed     ? "; the moves are dropped and the window reloads it"
             : sandboxed ? "; the sandbox lets the window write panel.cfg's folder when it is opened with --design"
                         : ""));
        if (changed) drop_moves();
        return false;
    }
    if (watched_file *cfg = panel_cfg_file()) {
        // The running copy and its stamps take the written file, so the watcher sees it as already
        // loaded.
        replace_file(cfg->copy, text.data(), text.size());
        cfg->loaded = cfg->seen = stamp_of(cfg->path);
    }
    // The written text becomes the new baseline: written() marks each state, and the reset lint is
    // redone against it.
    as_read = text;
    for (panel::design_state &s : states) panel::written(s);
    linted.reset();
    lay_out();
    say("written: " + options.file + ", " + gauges_text(int(all.size())) + " placed anew");
    return true;
}

void leave(leaving what) {
    asking = leaving::no;
    // A drag in progress gives up its capture. The window is destroyed only when the question came
    // from closing it.
    if (drag.held) ReleaseCapture();
    on = false;
    note("design mode off");
    if (what == leaving::window) DestroyWindow(window);
}

void ask(leaving what) {
    asking = what;
    say(format("%s moved and not written: Enter writes panel.cfg, N drops the moves, Esc stays in design mode",
               gauges_text(moved_count()).c_str()));
}

void answer(WPARAM k) {
    const leaving what = asking;
    // Esc closes the question and stays. Enter or Y writes, then leaves, but a failed write closes
    // the question and stays. N drops the moves and leaves. Any other key leaves the question
    // open.
    if (k == VK_ESCAPE) return asking = leaving::no, say("stays in design mode");
    if (k == VK_RETURN || k == 'Y') {
        if (!write_back()) return void(asking = leaving::no);
        return leave(what);
    }
    if (k == 'N') {
        drop_moves();
        say("the moves are dropped: every gauge stands where panel.cfg places it");
        return leave(what);
    }
}

constexpr struct {
    WPARAM key;
    panel::arrow way;
} arrows[] = { { VK_LEFT, panel::arrow::left },
               { VK_RIGHT, panel::arrow::right },
               { VK_UP, panel::arrow::up },
               { VK_DOWN, panel::arrow::down } };

// Window pixels to the edge of the picture pixels a placed gauge covers from there, as its
// pixels are hit (on_gauge): the first whose centre lies at or after it.
int edge(double picture_pixels) { return int(std::ceil(picture_pixels - 0.5)) * options.scale; }

void add_rectangles(const placed_gauge &g, std::vector<outline> &out) {
    for (uint32_t list : g.mouse_lists)
        for (uint32_t entry : mouse_entries(g, list)) {
            // Only rectangles of the child kind are outlined.
            if (g.img.u32(entry + rec::rect_kind) != rec::child) continue;
            const mouse_box b = read_mouse_box(g.img, entry);
            // Each corner is scaled by the gauge's scale from its position, then edge turns
            // picture pixels into window pixels. At scale 2, 10.5 gives ceil(10.0) = 10, so 20,
            // while 10.6 gives 11, so 22.
            out.push_back({ edge(g.x + b.x * g.scale), edge(g.y + b.y * g.scale),
                            edge(g.x + (b.x + double(b.width)) * g.scale),
                            edge(g.y + (b.y + double(b.height)) * g.scale), rectangle_colour, false });
        }
}

bool has_finding(int line) {
    return std::any_of(findings.begin(), findings.end(), [&](const panel::finding &f) { return f.line == line; });
}

}  // namespace

bool designing() { return on; }

bool design_unwritten() {
    return std::any_of(states.begin(), states.end(),
                       [](const panel::design_state &s) { return panel::changed_since_read(s); });
}

void toggle_design() {
    // Only a panel can be designed. Turning the mode off with unwritten moves asks first.
    if (!panel_mode) return note("design mode places a panel's gauges: this window shows one module");
    if (on) return design_unwritten() ? ask(leaving::design) : leave(leaving::design);
    on = true;
    start_states();
    lay_out();
    note("design mode on");
}

bool may_close() {
    // Returning false keeps the window open; if the user then writes or drops the moves, leave
    // destroys it.
    if (!on || !design_unwritten()) return true;
    ask(leaving::window);
    return false;
}

void design_reloaded() {
    if (!on) return;
    std::string text;
    const watched_file *cfg = panel_cfg_file();
    // Same only when the running copy still reads exactly as as_read did.
    const bool same = cfg && read_whole_file(cfg->copy, panel::max_file_size, text).empty() && text == as_read;
    // Same text and the same window count keep the moves; only the lint is redone.
    if (same && states.size() == host.windows.size()) {
        linted.reset();  // its modules may have changed
        return lay_out();
    }
    // Otherwise any drag and every unwritten move are dropped, and the states are rebuilt from the
    // new text.
    drag.held = false;
    start_states();
    lay_out();
    say("panel.cfg read again as reloaded");
}

bool design_key(WPARAM k) {
    if (!on) return false;
    // During a drag every key is swallowed; while a question is open every key goes to answer.
    if (drag.held) return true;
    if (asking != leaving::no) return answer(k), true;
    const bool control = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
    // Esc, or D without Ctrl, goes through toggle_design, which may ask instead of leaving.
    if (k == VK_ESCAPE || (k == 'D' && !control)) return toggle_design(), true;
    panel::design_state *s = shown();
    // Returning false lets the key reach the window's other handling when there is nothing to
    // place.
    if (!s || s->gauges.empty()) return false;
    if (control && k == 'S') return write_back(), true;
    if (control && k == 'Z') {
        if (!panel::undo(*s)) return say("nothing to undo"), true;
        lay_out();
        return tell_placed("undone:"), true;
    }
    if (k == VK_TAB) return panel::select_next(*s), tell_placed("selected"), true;
    for (const auto &a : arrows)
        if (a.key == k) {
            // An arrow key is consumed even when nudge reports no change; Shift is passed on to
            // nudge.
            if (panel::nudge(*s, a.way, shift)) lay_out(), tell_placed("placed");
            return true;
        }
    return false;
}

bool design_mouse_moved(LPARAM l) {
    const int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
    // Returns false when the position has not changed. During a drag, each move lays the gauges
    // out again.
    if (x == mouse_x && y == mouse_y) return false;
    mouse_x = x, mouse_y = y;
    if (drag.held) drag.x = x, drag.y = y, lay_out();
    return true;
}

void design_mouse_left() {
    // During a drag the captured mouse keeps its last position, even outside the window.
    if (!drag.held) mouse_x = mouse_y = -1;
}

void design_button_down(HWND h, LPARAM l) {
    panel::design_state *s = shown();
    if (!s || asking != leaving::no || drag.held) return;
    const int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
    // Hits are tested at the pixel's centre, the rule edge follows; grip widens the corner's
    // target.
    const panel::design_hit hit = panel::hit_at(*s, x + 0.5, y + 0.5, grip);
    if (!hit.gauge) return;
    // A press on another gauge selects it before the drag starts; a press off every gauge does
    // nothing.
    if (*hit.gauge != s->selected) s->selected = *hit.gauge, tell_placed("selected");
    drag.held = true, drag.corner = hit.corner;
    drag.from_x = drag.x = x, drag.from_y = drag.y = y;
    SetCapture(h);
}

void design_button_up(bool up) {
    if (!drag.held) return;
    panel::design_state *s = shown();
    // The place reached is read before drag.held is cleared, since showing follows the drag only
    // while it is held.
    const panel::placement p = showing(host.window, s->selected);
    const bool corner = drag.corner;
    drag.held = false;
    // With `up` false the drag is dropped. Nothing is committed, lay_out puts the gauge back at
    // its state's place, and capture is not released here.
    if (up && panel::place(*s, p)) tell_placed(corner ? "sized" : "placed");
    lay_out();
    if (up) ReleaseCapture();
}

bool design_set_cursor() {
    const panel::design_state *s = shown();
    if (!s) return false;
    const panel::design_hit hit = panel::hit_at(*s, mouse_x + 0.5, mouse_y + 0.5, grip);
    // The corner's cursor takes precedence over the gauge's, which takes precedence over the plain
    // arrow.
    SetCursor(LoadCursorA(nullptr, hit.corner ? IDC_SIZENWSE : hit.gauge ? IDC_SIZEALL : IDC_ARROW));
    return true;
}

std::vector<outline> design_outlines() {
    std::vector<outline> out;
    const panel::design_state *s = shown();
    if (!s) return out;
    const std::vector<placed_gauge *> &gauges = host.windows[host.window].gauges;
    // Mouse rectangles go first, so the gauge boxes added after them are drawn over them.
    for (size_t j = 0; j < s->gauges.size(); ++j) add_rectangles(*gauges[j], out);
    for (size_t j = 0; j < s->gauges.size(); ++j) {
        const placed_gauge &g = *gauges[j];
        const auto b = g.bitmaps.find(g.root);
        if (b == g.bitmaps.end() || b->second.empty()) continue;
        const outline box{ edge(g.x),
                           edge(g.y),
                           edge(g.x + b->second[0].width * g.scale),
                           edge(g.y + b->second[0].height * g.scale),
                           has_finding(lines[host.window][j]) ? finding_colour
                           : j == s->selected                 ? selected_colour
                                                              : box_colour,
                           false };
        out.push_back(box);
        if (j != s->selected) continue;
        // A second outline one pixel inside makes the selected box two pixels thick.
        out.push_back({ box.left + 1, box.top + 1, box.right - 1, box.bottom - 1, box.colour, false });
        // A filled grip centred on the corner: with right 200 and bottom 100 it covers x 196 to
        // 203 and y 96 to 103.
        out.push_back({ box.right - grip, box.bottom - grip, box.right + grip, box.bottom + grip, box.colour, true });
    }
    return out;
}

void draw_outlines(const std::vector<outline> &outlines) {
    // Clips to the smaller of the canvas and the scaled picture, so outlines never reach past the
    // picture.
    const int width = std::min(canvas.width, picture_width * options.scale);
    const int height = std::min(canvas.height, picture_height * options.scale);
    auto dot = [&](int x, int y, uint32_t colour) {
        if (x >= 0 && y >= 0 && x < width && y < height) canvas.pixels[size_t(y) * canvas.width + x] = colour;
    };
    for (const outline &o : outlines)
        for (int y = o.top; y < o.bottom; ++y)
            for (int x = o.left; x < o.right; ++x)
                if (o.filled || y == o.top || y == o.bottom - 1 || x == o.left || x == o.right - 1) dot(x, y, o.colour);
}

std::vector<std::string> design_status() {
    const panel::design_state *s = shown();
    if (!s) return { "design: this window has no gauges to place", "", "", "", "" };
    const double units = s->pixels_per_unit;
    std::string cursor = "design: cursor off the window";
    if (mouse_x >= 0) {
        // Units are window pixels divided by the state's pixels per unit.
        cursor = format("design: cursor at (%d, %d) pixels, (%.1f, %.1f) units", mouse_x, mouse_y, mouse_x / units,
                        mouse_y / units);
        const panel::design_hit hit = panel::hit_at(*s, mouse_x + 0.5, mouse_y + 0.5, grip);
        if (hit.gauge)
            cursor +=
                format(", on gauge%02d (%s)%s", s->gauges[*hit.gauge].number,
                       host.windows[host.window].gauges[*hit.gauge]->name.c_str(), hit.corner ? ", its corner" : "");
    }
    std::string selected = "selected: none";
    if (!s->gauges.empty()) {
        const panel::design_gauge &g = s->gauges[s->selected];
        selected = "selected: " + placed_text(host.window, s->selected) +
                   (g.now == g.as_read ? ", as panel.cfg places it"
                                       : format(", panel.cfg: (%d, %d)", g.as_read.x, g.as_read.y));
    }
    const int moved = moved_count();
    // Moves not yet written are counted on the selected line.
    selected += moved ? "; " + gauges_text(moved) + " moved, not written" : "";
    return { cursor, selected, lint_text(), said };
}

std::string design_title() {
    if (!on) return "";
    // Suffix for the window title, empty outside design mode.
    return design_unwritten() ? " - design mode, moves not written" : " - design mode";
}

}  // namespace live
