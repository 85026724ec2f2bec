// The dial's calibration: where on the background each value points.  The gauge makes its
// calibration records from these tables and the painter draws the scale marks and figures from
// them, so a needle at 100 ft points at the 100 mark and every bug position lies on the rim.
// Plain constexpr data: the gauge is built freestanding, the painter with a hosted compiler.
#pragma once

namespace altiscope::dial {

struct point {
    int x, y;
};

// The height needle's marks.  The values are meters; the feet are what the dial reads there.
struct height_mark {
    point at;
    double meters;
    int feet;
};

inline constexpr height_mark height_marks[] = {
    { { 143, 27 }, 0.0, 0 },      { { 202, 39 }, 15.24, 50 },    { { 238, 64 }, 30.48, 100 },
    { { 268, 111 }, 60.96, 200 }, { { 268, 191 }, 91.44, 300 },  { { 220, 253 }, 121.92, 400 },
    { { 151, 273 }, 152.4, 500 }, { { 117, 269 }, 304.8, 1000 }, { { 85, 256 }, 457.2, 1500 },
    { { 58, 232 }, 609.6, 2000 }, { { 39, 204 }, 762.0, 2500 },
};
inline constexpr int height_mark_count = sizeof height_marks / sizeof height_marks[0];

// The bug's positions: one for each decision height the knob can set, in feet, rising.
struct bug_mark {
    int feet;
    point at;
};

inline constexpr bug_mark bug_marks[] = {
    { 0, { 151, 28 } },     { 10, { 163, 29 } },    { 20, { 174, 30 } },   { 30, { 184, 32 } },
    { 40, { 193, 35 } },    { 50, { 202, 39 } },    { 60, { 210, 43 } },   { 70, { 217, 47 } },
    { 80, { 225, 53 } },    { 90, { 231, 58 } },    { 100, { 238, 64 } },  { 120, { 245, 72 } },
    { 140, { 252, 81 } },   { 160, { 258, 91 } },   { 180, { 263, 101 } }, { 200, { 268, 111 } },
    { 220, { 271, 125 } },  { 240, { 274, 142 } },  { 260, { 274, 159 } }, { 280, { 272, 176 } },
    { 300, { 268, 191 } },  { 320, { 259, 209 } },  { 340, { 253, 222 } }, { 360, { 244, 234 } },
    { 380, { 235, 243 } },  { 400, { 220, 253 } },  { 420, { 208, 261 } }, { 440, { 195, 266 } },
    { 460, { 181, 271 } },  { 480, { 166, 273 } },  { 500, { 151, 274 } }, { 600, { 142, 274 } },
    { 700, { 135, 273 } },  { 800, { 129, 272 } },  { 900, { 124, 270 } }, { 1000, { 117, 269 } },
    { 1100, { 109, 267 } }, { 1200, { 102, 265 } }, { 1300, { 97, 262 } }, { 1400, { 92, 259 } },
    { 1500, { 86, 255 } },  { 1600, { 79, 251 } },  { 1700, { 74, 248 } }, { 1800, { 68, 243 } },
    { 1900, { 64, 238 } },  { 2000, { 59, 234 } },  { 2100, { 53, 226 } }, { 2200, { 50, 221 } },
    { 2300, { 46, 216 } },  { 2400, { 43, 211 } },  { 2500, { 40, 205 } },
};
inline constexpr int bug_mark_count = sizeof bug_marks / sizeof bug_marks[0];

// The figures lettered on the dial, at the height marks of these feet.
inline constexpr int figure_feet[] = { 0, 100, 200, 300, 400, 500, 1000, 2000, 2500 };

}  // namespace altiscope::dial
