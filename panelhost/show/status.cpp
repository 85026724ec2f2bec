/*
 * Builds what the window shows under the picture and in its title from the mouse, the variables,
 * the key events, design mode and the reloads. It draws that text into the canvas only when the
 * joined lines differ from last_status. repaint ties this to drawing the picture and design mode's
 * outlines. It asks Windows for a paint only when either changed, and WM_PAINT then copies the
 * canvas.
 */
#include "show/status.h"

#include <string>
#include <vector>

#include "base/common.h"
#include "show/canvas.h"
#include "show/design.h"
#include "show/events.h"
#include "show/keys.h"
#include "show/mouse.h"
#include "show/reload.h"
#include "show/session.h"
#include "show/variables.h"

namespace live {

// The title follows the status: the hover text and a standing refusal show in both.
std::string title_text() {
    std::string title = "panelhost show " + options.file + design_title();
    if (const std::string h = hover_text(); !h.empty()) title += " - " + h;
    if (standing()) title += " - reload refused";
    return title;
}

namespace {

// refused marks a standing refusal, heed a line that waits on the user, help the lists of keys,
// and plain everything else.
constexpr COLORREF plain = RGB(0xE0, 0xE0, 0xE0), refused = RGB(0xFF, 0x80, 0x60), heed = RGB(0xFF, 0xC8, 0x60),
                   help = RGB(0x90, 0x90, 0x90);

struct status_line {
    std::string text;
    int rows;  // of line_height: a long line wraps into them
    COLORREF colour;
};

// A standing refusal outranks a held panel change, which outranks the plain reload text. rows
// passes through: two rows in the usual view, one in design mode.
status_line reload_status(int rows) {
    if (const watched_file *w = standing())
        return { "reload: reload refused, the last good one runs: " + w->refusal, rows, refused };
    if (panel_change_held())
        return {
            "reload: panel.cfg changed on disk meanwhile, and is not reloaded over gauges moved here and not "
            "written; Ctrl+S will not overwrite it, and reloads it",
            rows, heed
        };
    return { "reload: " + reload_text(), rows, plain };
}

std::vector<status_line> usual_status() {
    const std::string h = hover_text();
    std::string vars;
    // While an id is being typed, the typed hex replaces the list of variables.
    if (const std::string *typed = typed_id()) {
        vars = "variable id, hex: " + *typed + "_  (Enter adds it, Esc cancels)";
    } else {
        for (uint32_t id : variables()) {
            const std::string t = variable_text(id);
            // The selected variable is bracketed, so the one the keys change stands out in the
            // row.
            vars += (vars.empty() ? "" : "   ") + (id == selected ? "[" + t + "]" : t);
        }
        if (vars.empty()) vars = "the gauges have read no variable yet (V adds one by id)";
    }
    // A reversed copy puts the newest first, cut to sixteen so the line stays short.
    std::vector<key_event> latest(recent_events.rbegin(), recent_events.rend());
    if (latest.size() > 16) latest.resize(16);
    return {
        { "mouse: " + (h.empty() ? std::string("on no rectangle") : h), 1, plain },
        { "variables: " + vars, 2, plain },
        { "key events, latest first: " + (latest.empty() ? std::string("none yet") : events_text(latest, false)), 1,
          plain },
        reload_status(2),
        { "keys: Tab next variable, Up/Down one step, PgUp/PgDn ten, Home zero, V variable by id, W next window, " +
              std::string(panel_mode ? "D design mode, " : "") + "Esc close",
          2, help },
    };
}

std::vector<status_line> design_lines() {
    // Reads d[0] to d[3], so design_status must give at least four lines.
    const std::vector<std::string> d = design_status();
    const std::string h = hover_text();
    // rfind(..., 0) == 0 is a starts-with test. Any lint line not starting "lint: clean" has
    // findings and is coloured heed.
    const bool findings = d[2].rfind("lint: clean", 0) != 0;
    return {
        { d[0] + (h.empty() ? "" : "; " + h), 2, plain },
        { d[1], 1, plain },
        { d[2], 1, findings ? heed : plain },
        { d[3], 1, d[3].find("Enter writes") != std::string::npos || d[3].rfind("not written", 0) == 0 ? heed : plain },
        reload_status(1),
        { "design keys: drag a gauge to move it, its corner to size it; arrows nudge 1 unit, Shift+arrows 10; Tab "
          "next gauge; Ctrl+Z undo; Ctrl+S write panel.cfg; D or Esc leave design mode",
          2, help },
    };
}

// Null until make_status_font runs, which open_window does before its first repaint.
HFONT font = nullptr;

void draw_status() {
    const std::vector<status_line> lines = designing() ? design_lines() : usual_status();
    std::string all;
    for (const status_line &l : lines) all += l.text + "\n";
    // Joining with newlines makes a change that only moves text between lines still count as a
    // change, and an unchanged status costs no drawing.
    if (all == last_status) return;
    last_status = all;
    // The status area starts right below the picture as drawn at its scale.
    const int top = picture_height * options.scale;
    RECT area{ 0, top, canvas.width, canvas.height };
    // The background brush lives only for this fill and is deleted straight after.
    HBRUSH ground = CreateSolidBrush(RGB(0x20, 0x20, 0x20));
    FillRect(canvas.dc, &area, ground);
    DeleteObject(ground);
    SelectObject(canvas.dc, font);
    SetBkMode(canvas.dc, TRANSPARENT);
    int y = top + 4;
    for (const status_line &l : lines) {
        SetTextColor(canvas.dc, l.colour);
        // Each line gets rows times line_height. DT_WORDBREAK wraps into those rows,
        // DT_END_ELLIPSIS marks text cut off, and DT_NOPREFIX keeps '&' as written.
        RECT r{ 6, y, canvas.width - 6, y + l.rows * line_height };
        const std::wstring w = wide(l.text);
        DrawTextW(canvas.dc, w.c_str(), int(w.size()), &r, DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
        y += l.rows * line_height;
    }
    // The title is only set when the status text changed.
    SetWindowTextW(window, wide(title_text()).c_str());
}

}  // namespace

void make_status_font() {
    font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
}

void repaint() {
    // Keeps the outlines last drawn, so they are drawn again only with a picture that was itself
    // drawn.
    static std::vector<outline> drawn;  // design mode's outlines over the picture
    const std::vector<outline> outlines = design_outlines();
    const bool changed = draw_picture(outlines != drawn);
    if (changed) draw_outlines(drawn = outlines);
    // Taken first because draw_status overwrites last_status.
    const std::string before = last_status;
    draw_status();
    // FALSE leaves the background unerased; WM_PAINT copies the whole canvas anyway.
    if (changed || before != last_status) InvalidateRect(window, nullptr, FALSE);
}

}  // namespace live
