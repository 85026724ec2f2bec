#include "show/status.h"

#include <string>
#include <vector>

#include "base/common.h"
#include "show/canvas.h"
#include "show/events.h"
#include "show/keys.h"
#include "show/mouse.h"
#include "show/reload.h"
#include "show/session.h"
#include "show/variables.h"

namespace live {

std::string title_text() {
    std::string title = "panelhost show " + options.file;
    if (const std::string h = hover_text(); !h.empty()) title += " - " + h;
    if (standing()) title += " - reload refused";
    return title;
}

namespace {

std::vector<std::string> status_text() {
    std::vector<std::string> lines;
    const std::string h = hover_text();
    lines.push_back("mouse: " + (h.empty() ? std::string("on no rectangle") : h));
    std::string vars;
    if (const std::string *typed = typed_id()) {
        vars = "variable id, hex: " + *typed + "_  (Enter adds it, Esc cancels)";
    } else {
        for (uint32_t id : variables()) {
            const std::string t = variable_text(id);
            vars += (vars.empty() ? "" : "   ") + (id == selected ? "[" + t + "]" : t);
        }
        if (vars.empty()) vars = "the gauges have read no variable yet (V adds one by id)";
    }
    lines.push_back("variables: " + vars);
    std::vector<key_event> latest(recent_events.rbegin(), recent_events.rend());
    if (latest.size() > 16) latest.resize(16);
    lines.push_back("key events, latest first: " +
                    (latest.empty() ? std::string("none yet") : events_text(latest, false)));
    const watched_file *refused = standing();
    lines.push_back("reload: " +
                    (refused ? "reload refused, the last good one runs: " + refused->refusal : reload_text()));
    return lines;
}

const wchar_t *const keys_help =
    L"keys: Tab next variable, Up/Down one step, PgUp/PgDn ten, Home zero, V variable by id, W next window, "
    L"Esc close";

HFONT font = nullptr;

void draw_status() {
    const std::vector<std::string> lines = status_text();
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    if (all == last_status) return;
    last_status = all;
    const int top = picture_height * options.scale;
    RECT area{ 0, top, canvas.width, canvas.height };
    HBRUSH ground = CreateSolidBrush(RGB(0x20, 0x20, 0x20));
    FillRect(canvas.dc, &area, ground);
    DeleteObject(ground);
    SelectObject(canvas.dc, font);
    SetBkMode(canvas.dc, TRANSPARENT);
    // Lines: mouse (1), variables (2), events (1), reload (2), keys (1).
    const int rows[] = { 1, 2, 1, 2 };
    int y = top + 4;
    for (size_t i = 0; i < lines.size(); ++i) {
        SetTextColor(canvas.dc, i == 3 && standing() ? RGB(0xFF, 0x80, 0x60) : RGB(0xE0, 0xE0, 0xE0));
        RECT r{ 6, y, canvas.width - 6, y + rows[i] * line_height };
        const std::wstring w = wide(lines[i]);
        DrawTextW(canvas.dc, w.c_str(), int(w.size()), &r, DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
        y += rows[i] * line_height;
    }
    SetTextColor(canvas.dc, RGB(0x90, 0x90, 0x90));
    RECT r{ 6, y, canvas.width - 6, y + 2 * line_height };
    DrawTextW(canvas.dc, keys_help, -1, &r, DT_WORDBREAK | DT_NOPREFIX);
    SetWindowTextW(window, wide(title_text()).c_str());
}

}  // namespace

void make_status_font() {
    font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
}

void repaint() {
    const bool changed = draw_picture();
    const std::string before = last_status;
    draw_status();
    if (changed || before != last_status) InvalidateRect(window, nullptr, FALSE);
}

}  // namespace live
