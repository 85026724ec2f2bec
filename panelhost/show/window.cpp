/*
 * Opens the Win32 window sized to the shown picture and routes its messages. Mouse and button
 * messages go to design mode's handlers and to the gauge's mouse, each as the message needs. Keys
 * go to the key handlers. Most handlers end in repaint, which brings the off-screen canvas up to
 * date and asks for a paint. WM_PAINT only copies that canvas to the screen, so all drawing
 * happens outside it.
 */
#include "show/window.h"

#include <windows.h>

#include "base/common.h"
#include "module/host.h"
#include "run/shown.h"
#include "picture/render.h"
#include "show/canvas.h"
#include "show/design.h"
#include "show/events.h"
#include "show/keys.h"
#include "show/mouse.h"
#include "show/session.h"
#include "show/status.h"

namespace live {
namespace {

LRESULT CALLBACK window_procedure(HWND h, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            // Copies the whole canvas whatever part needs painting; the canvas already holds the
            // latest picture and status.
            BitBlt(dc, 0, 0, canvas.width, canvas.height, canvas.dc, 0, 0, SRCCOPY);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_MOUSEMOVE: {
            // design_mouse_moved runs first and mouse_moved always runs, so both keep the pointer
            // position. Design mode's answer counts only while designing.
            const bool designed = design_mouse_moved(l) && designing();
            if (mouse_moved(l) || designed) repaint();
            // Windows sends WM_MOUSELEAVE once per request, so leave tracking is asked for again
            // on every move.
            TRACKMOUSEEVENT track{ sizeof track, TME_LEAVE, h, 0 };
            TrackMouseEvent(&track);
            return 0;
        }
        case WM_MOUSELEAVE:
            mouse_left();
            design_mouse_left();
            repaint();
            return 0;
        case WM_SETCURSOR:
            // Outside the client area the default handling sets the frame's cursors. Returning
            // TRUE inside it keeps Windows from resetting the cursor set here.
            if (LOWORD(l) != HTCLIENT) break;
            if (!design_set_cursor()) set_cursor();
            return TRUE;
        case WM_LBUTTONDOWN:
            // In design mode the mouse places the gauges instead of clicking them.
            if (designing())
                design_button_down(h, l), repaint();
            else if (button_down(h, l))
                take_events(), repaint();
            return 0;
        case WM_LBUTTONUP:
        // Losing capture, as to another window, releases the press like a button up but is passed
        // as false, not as a real release.
        case WM_CAPTURECHANGED:
            design_button_up(message == WM_LBUTTONUP);
            button_up(message == WM_LBUTTONUP);
            repaint();
            return 0;
        case WM_CLOSE:
            // Returning 0 swallows the close, so the window stays open; the repaint shows the
            // reason in the status.
            if (!may_close()) return repaint(), 0;
            break;
        case WM_KEYDOWN:
            key(w);
            repaint();
            return 0;
        case WM_CHAR:
            if (type_character(w)) repaint();
            return 0;
        // Posts WM_QUIT, which ends a GetMessage loop.
        case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(h, message, w, l);
}

}  // namespace

void open_window() {
    for (const panel_window &w : host.windows) hold_to_window(w.background.width, w.background.height);
    const picture &p = shown_picture();
    hold_to_window(p.width, p.height);
    WNDCLASSW c{};
    c.lpfnWndProc = window_procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    // With no class cursor, Windows does not reset the cursor on each move; WM_SETCURSOR picks it
    // per place.
    c.hCursor = nullptr;  // set for each place: WM_SETCURSOR
    c.lpszClassName = L"panelhost show";
    if (!RegisterClassW(&c)) fail(exit_error, "cannot open a window: " + windows_error(GetLastError()));
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // Set before the client size is asked for just below.
    picture_width = p.width, picture_height = p.height;
    RECT r{ 0, 0, client_width(), client_height() };
    // Grows the rectangle to the outer size for this style, so the client area comes out at
    // exactly the size asked; FALSE means no menu bar.
    AdjustWindowRect(&r, style, FALSE);
    window = CreateWindowW(c.lpszClassName, wide(title_text()).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                           r.right - r.left, r.bottom - r.top, nullptr, nullptr, c.hInstance, nullptr);
    if (!window)
        fail(exit_error,
             "cannot open a window (on Linux Wine needs an X display: bin/panelhost opens it on DISPLAY, or on "
             "WINE_RUN_DISPLAY where that is set): " +
                 windows_error(GetLastError()));
    // The font and the canvas must exist before the first repaint, which draws into both.
    make_status_font();
    make_canvas();
    repaint();
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    POINT origin{ 0, 0 };
    // Turns the client area's corner into screen coordinates for the log line.
    ClientToScreen(window, &origin);
    note(format("window open: %s, picture %dx%d at scale %d, client area at (%ld, %ld), %dx%d, %d updates a second",
                options.file.c_str(), picture_width, picture_height, options.scale, origin.x, origin.y, client_width(),
                client_height(), options.rate));
}

}  // namespace live
