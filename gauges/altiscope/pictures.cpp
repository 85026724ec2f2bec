// Paints the radar altimeter's six bitmaps: the dial with its bezel and knob, the height needle,
// the empty ground needle, the decision-height bug and the two lamps.  The scale marks and
// figures stand where the calibration tables point, so the needles read true.
#include <cmath>
#include <string>
#include <vector>

#include "dial.h"
#include "layout.h"
#include "pictures/canvas.h"
#include "pictures/palette.h"
#include "pictures/smooth.h"
#include "pictures/strokes.h"

using namespace pictures;
using namespace altiscope;

namespace {

constexpr vec centre{ centre_x, centre_y };

// The background has no pure black: black is the host's transparent colour.
constexpr rgb dial_black = hex(0x0D0D0F);
constexpr rgb knob_black = hex(0x141416);
constexpr rgb ink = hex(0xECECE6);  // marks and lettering
constexpr rgb bezel_top = hex(0x4A4B4E), bezel_bottom = hex(0x323335);
constexpr rgb bezel_light = hex(0x6E6F73), bezel_shadow = hex(0x1E1E20);
constexpr rgb window_grey = hex(0x3A3A3D), window_edge = hex(0x222224), window_lens = hex(0x303033);

constexpr double face_radius = 129;  // the black dial; the bug rides out to 127
constexpr double rim_radius = 135;   // the lip between dial and bezel
constexpr double tick_outer = 110;   // inside the bug's triangle, which starts at 111
constexpr double major_inner = 95, medium_inner = 100, minor_inner = 104;
constexpr double figure_radius = 91;  // figures stay inside this

const stroke_font lettering(0.3);
const stroke_font figures(0.16);

double degrees_of(vec v) { return std::atan2(v.x, -v.y) * 180.0 / std::numbers::pi; }

vec direction(dial::point p) {
    const vec v = vec{ double(p.x), double(p.y) } - centre;
    return v * (1 / length(v));
}

// The knob is centred in the union of its two halves' click boxes.
constexpr vec knob_centre{ (knob_decrease_box.x + knob_increase_box.x + knob_increase_box.width) / 2.0,
                           knob_decrease_box.y + knob_decrease_box.height / 2.0 };
constexpr double knob_radius = 22;

void bezel(canvas &c) {
    const int last = dial_size - 1;
    for (int y = 0; y <= last; ++y) c.row(y, 0, last, mix(bezel_top, bezel_bottom, double(y) / last));
    for (int i = 0; i < 3; ++i) {
        const double fade = 1 - i / 3.0;
        for (int k = i; k <= last - i; ++k) {
            blend(c, k, i, bezel_light, fade), blend(c, i, k, bezel_light, fade);
            blend(c, k, last - i, bezel_shadow, fade), blend(c, last - i, k, bezel_shadow, fade);
        }
    }
}

// A slotted screw head, lit from the top left.
void screw(canvas &c, vec at, double slot_degrees) {
    smooth_disc(c, at + vec{ 0.8, 0.8 }, 8, bezel_shadow);
    for (int y = -9; y <= 9; ++y)
        for (int x = -9; x <= 9; ++x) {
            const vec p{ at.x + x, at.y + y };
            const double cover = std::clamp(7.5 + 0.5 - length(p - at), 0.0, 1.0);
            const double light = std::clamp(0.55 - (x + y) / 22.0, 0.0, 1.0);
            blend(c, int(p.x), int(p.y), mix(hex(0x58595C), hex(0xC8C9CC), light), cover);
        }
    const vec u = bearing(slot_degrees);
    smooth_line(c, at - u * 5.5, at + u * 5.5, 1.8, hex(0x2A2A2C));
}

void dial_face(canvas &c) {
    // The lip: shaded from dark at the top left to light at the bottom right, like a recess.
    for (int y = int(centre.y - rim_radius - 1); y <= int(centre.y + rim_radius + 1); ++y)
        for (int x = int(centre.x - rim_radius - 1); x <= int(centre.x + rim_radius + 1); ++x) {
            const vec p{ double(x), double(y) };
            const double r = length(p - centre);
            const double cover = std::clamp(rim_radius + 0.5 - r, 0.0, 1.0);
            const double light = 0.5 + 0.5 * dot((p - centre) * (1 / std::max(r, 1.0)), vec{ 0.7071, 0.7071 });
            blend(c, x, y, mix(hex(0x1A1A1C), hex(0x808185), light), cover);
        }
    smooth_disc(c, centre, face_radius, dial_black);
}

// The scale: a long mark with a figure at each lettered height, a middle one at the other
// height marks, a short one at every other bug position.
void scale(canvas &c) {
    struct figure {
        std::string text;
        vec at;
        double half_w;
    };
    std::vector<figure> placed;
    const double height = 10, stroke = 1.6, half_h = height / 2 + stroke / 2, gap = 3;
    for (const dial::height_mark &m : dial::height_marks) {
        bool lettered = false;
        for (int f : dial::figure_feet) lettered |= f == m.feet;
        const vec u = direction(m.at);
        smooth_line(c, centre + u * (lettered ? major_inner : medium_inner), centre + u * tick_outer,
                    lettered ? 2.6 : 2.0, ink);
        if (!lettered) continue;
        // The figure's box touches the circle of figure_radius on the mark's line.
        const std::string text = std::to_string(m.feet);
        const double half_w = figures.text_width(text, height) / 2 + stroke / 2;
        const double reach = std::abs(u.x) * half_w + std::abs(u.y) * half_h;
        placed.push_back({ text, centre + u * (figure_radius - reach), half_w });
    }
    // Where the dial is crowded (500 and 1000 lie 16 degrees apart) neighbouring figures move
    // apart sideways, each half the way, until a gap separates their boxes.
    for (size_t i = 1; i < placed.size(); ++i) {
        figure &a = placed[i - 1], &b = placed[i];
        if (std::abs(a.at.y - b.at.y) >= 2 * half_h + gap) continue;
        const double need = a.half_w + b.half_w + gap - std::abs(a.at.x - b.at.x);
        if (need <= 0) continue;
        const double side = a.at.x < b.at.x ? -1 : 1;
        a.at.x += side * need / 2, b.at.x -= side * need / 2;
    }
    for (const figure &f : placed) figures.draw_centred(c, f.at, height, f.text, ink, stroke);
    for (const dial::bug_mark &m : dial::bug_marks) {
        bool has_height_mark = false;
        for (const dial::height_mark &h : dial::height_marks) has_height_mark |= h.feet == m.feet;
        if (has_height_mark) continue;
        const vec u = direction(m.at);
        smooth_line(c, centre + u * minor_inner, centre + u * tick_outer, 1.3, ink);
    }
}

void legends(canvas &c) {
    lettering.draw_centred(c, centre + vec{ 0, -42 }, 8, "RADAR ALTITUDE", ink, 1.2);
    lettering.draw_centred(c, centre + vec{ 0, 42 }, 8, "FEET", ink, 1.2);
    // OFF just left of the 0; NO TRACK in the dead part of the dial, above 2500.
    const double zero = degrees_of(direction(dial::height_marks[0].at));
    lettering.draw_centred(c, centre + bearing(zero - 17) * 82, 8, "OFF", ink, 1.3);
    const vec no_track = centre + bearing(282) * 70;
    lettering.draw_centred(c, no_track + vec{ 0, -7 }, 8, "NO", ink, 1.3);
    lettering.draw_centred(c, no_track + vec{ 0, 7 }, 8, "TRACK", ink, 1.3);
}

// The lamp window; the lamps are painted over the same picture so that their corners match it.
canvas lamp_window() {
    canvas w(lamp_size, lamp_size, window_grey);
    w.frame(0, 0, lamp_size - 1, lamp_size - 1, window_edge);
    smooth_disc(w, { 9, 9 }, 7.2, window_lens);
    return w;
}

void knob(canvas &c) {
    smooth_disc(c, knob_centre + vec{ 1.2, 1.5 }, knob_radius + 0.5, bezel_shadow);
    smooth_disc(c, knob_centre, knob_radius, hex(0x2C2C2F));
    // Knurling: short dark grooves all round the edge.
    for (int i = 0; i < 36; ++i) {
        const vec u = bearing(i * 10.0);
        smooth_line(c, knob_centre + u * (knob_radius - 2.5), knob_centre + u * (knob_radius - 0.3), 1.1,
                    hex(0x111113));
    }
    smooth_disc(c, knob_centre, knob_radius - 3, knob_black);
    lettering.draw_centred(c, knob_centre + vec{ 0, -8 }, 6, "PUSH", ink, 1.05);
    lettering.draw_centred(c, knob_centre + vec{ 0, 0 }, 6, "TO", ink, 1.05);
    lettering.draw_centred(c, knob_centre + vec{ 0, 8 }, 6, "TEST", ink, 1.05);
}

// OFF on the off control below the knob, SET further round the bezel, and between them a double
// arrow curving round the knob.
void knob_legends(canvas &c) {
    const vec off_at{ off_box.x + off_box.width / 2.0, off_box.y + off_box.height / 2.0 };
    const vec set_at = centre + bearing(degrees_of(off_at - centre) - 24) * 146;
    lettering.draw_centred(c, off_at, 7, "OFF", ink, 1.2);
    lettering.draw_centred(c, set_at, 7, "SET", ink, 1.2);
    // A circular arc from beside OFF to beside SET whose centre lies on the knob's side.
    const vec a = off_at + vec{ 14, 5 }, b = set_at + vec{ -13, -6 };
    const double radius = 30, half = length(b - a) / 2;
    vec normal{ -(b - a).y / (2 * half), (b - a).x / (2 * half) };
    if (dot(normal, knob_centre - a) < 0) normal = normal * -1;
    const vec arc_centre = (a + b) * 0.5 + normal * std::sqrt(radius * radius - half * half);
    double from = degrees_of(a - arc_centre), to = degrees_of(b - arc_centre);
    if (to - from > 180) to -= 360;
    if (from - to > 180) to += 360;
    const std::vector<vec> arc = arc_points(arc_centre, radius, radius, from, to);
    smooth_polyline(c, arc, 1.2, ink);
    // A head at each end, along the arc's tangent there.
    const double head = 5.5 * 180 / (std::numbers::pi * radius);  // degrees for 5.5 pixels
    for (double end : { from, to }) {
        const double back_at = end + (end == from ? 1 : -1) * (to > from ? head : -head);
        const vec tip = arc_centre + bearing(end) * radius, back = arc_centre + bearing(back_at) * radius;
        const vec along = (tip - back) * (1 / length(tip - back));
        const vec across{ -along.y, along.x };
        smooth_polygon(c, { tip + along * 1.0, back + across * 3.2, back - across * 3.2 }, ink);
    }
}

canvas background() {
    canvas c(dial_size, dial_size);
    bezel(c);
    const double corner = 16, far = dial_size - 1 - corner;
    screw(c, { corner, corner }, 30), screw(c, { far, corner }, 120);
    screw(c, { corner, far }, 75), screw(c, { far, far }, 160);
    dial_face(c);
    scale(c);
    legends(c);
    const canvas window = lamp_window();
    for (int y = 0; y < lamp_size; ++y)
        for (int x = 0; x < lamp_size; ++x) c.set(lamp_x + x, lamp_y + y, window.at(x, y));
    knob(c);
    knob_legends(c);
    return c;
}

canvas height_needle() {
    canvas c(needle_width, needle_height);
    const double y = needle_pivot_y, tip = needle_width - 1;
    smooth_polygon(c,
                   { { needle_pivot_x + 16.0, y - 3.4 },
                     { tip - 12, y - 1.9 },
                     { tip + 0.4, y },
                     { tip - 12, y + 1.9 },
                     { needle_pivot_x + 16.0, y + 3.4 } },
                   white);
    // The hub, lit from the top left, over the pointer's root.
    const vec pivot{ needle_pivot_x, needle_pivot_y };
    for (int py = 0; py < needle_height; ++py)
        for (int px = 0; px <= 2 * needle_pivot_x; ++px) {
            const vec p{ double(px), double(py) };
            const double cover = std::clamp(23.5 + 0.5 - length(p - pivot), 0.0, 1.0);
            const double light = std::clamp(0.5 - (p.x - pivot.x + p.y - pivot.y) / 60.0, 0.0, 1.0);
            blend(c, px, py, mix(hex(0x2E2F32), hex(0x5E5F63), light), cover);
        }
    smooth_ring(c, pivot, 21.5, 23.5, hex(0x242527));
    smooth_disc(c, pivot, 4.5, hex(0xC4C5C8));
    return c;
}

canvas bug() {
    canvas c(bug_width, bug_height);
    const double right = bug_width - 0.5, mid = bug_pivot_y;
    smooth_polygon(c, { { double(bug_triangle_x), mid }, { right, -0.5 }, { right, bug_height - 0.5 } }, hex(0xFF8C1A));
    smooth_polygon(c, { { bug_triangle_x + 5.0, mid }, { right - 2, 3.0 }, { right - 2, bug_height - 4.0 } },
                   hex(0xFFB050));
    return c;
}

canvas lamp(rgb edge, rgb lit, rgb mark) {
    canvas c = lamp_window();
    const vec middle{ 9, 9 };
    for (int y = 0; y < lamp_size; ++y)
        for (int x = 0; x < lamp_size; ++x) {
            const vec p{ double(x), double(y) };
            const double r = length(p - middle);
            blend(c, x, y, mix(lit, edge, std::clamp(r / 8.0, 0.0, 1.0)), std::clamp(8.0 + 0.5 - r, 0.0, 1.0));
        }
    smooth_disc(c, middle, 2.2, mark);
    return c;
}

void make(const std::string &dir) {
    auto write = [&](const canvas &c, unsigned id) { write_bitmap(dir, id, reduce_colours(c), 8); };
    write(background(), background_bitmap);
    write(height_needle(), height_needle_bitmap);
    write(canvas(needle_width, needle_height), ground_needle_bitmap);
    write(bug(), bug_bitmap);
    write(lamp(hex(0x7A0A08), hex(0xFF3B2E), hex(0xFFA030)), red_lamp_bitmap);
    write(lamp(hex(0x0A5A14), hex(0x3CFF4E), hex(0xF0F040)), green_lamp_bitmap);
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv, make); }
