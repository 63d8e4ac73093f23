// A key press as the palette reads it: the logical key (what the layout makes of it,
// not its position), Ctrl and Shift, and whether it is an automatic repeat. The view
// translates its toolkit's events into this. A value; any thread.
#pragma once

namespace tarvel::app {

struct PaletteKey {
    enum class Code { returnKey, enter, escape, up, down, backspace, c, q, o, k, comma, other };
    Code code = Code::other;
    bool ctrl = false;
    bool shift = false;
    bool repeat = false;
};

}  // namespace tarvel::app
