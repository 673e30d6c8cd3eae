// The widgets: hit-testing on events, drawing on the null event.
//
// Index:
//   [SECTION] State and font texture
//   [SECTION] Text
//   [SECTION] Clickable area
//   [SECTION] Radio button
//   [SECTION] Slider
#include <cstdarg>
#include <cstring>

#include "window/font.h"
#include "window/gui.h"

// [SECTION] State and font texture

thread_local widget_data widget[MAX_WIDGETS];
// Zero until gui_initialize runs. Unlike the widget array it is one plain global, so every thread
// sees the same texture name.
GLuint texture_font;

namespace {

// Because the upper edges are excluded, rectangles that share an edge never both match: with x2 =
// 100 on one and x1 = 100 on the next, x = 100 hits only the second.
bool inside(const event_data* event, float x1, float y1, float x2, float y2)
{
    return x1 <= event->x && event->x < x2 && y1 <= event->y && event->y < y2;
}

bool is_left_button(const event_data* event, int32_t action)
{
    return event->type == EVENT_MOUSE_BUTTON && event->button == 0 && event->action == action;
}

// Widgets call this before testing for a null event, so a bad index fails while drawing as well as
// on input.
widget_data* widget_slot(int32_t index)
{
    easy_assert(index >= 0);
    easy_assert(index < MAX_WIDGETS);
    return &widget[index];
}

void set_color(const color_rgb& color)
{
    glColor3f(color[0], color[1], color[2]);
}

} // namespace

void gui_initialize()
{
    glGenTextures(1, &texture_font);
    glBindTexture(GL_TEXTURE_2D, texture_font);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this the
    // texture would be incomplete and text would not be textured.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, font_width, font_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, font_image.data());
}

void gui_terminate()
{
    glDeleteTextures(1, &texture_font);
    texture_font = 0;
}

void gui_begin_frame(int32_t width, int32_t height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The scale below applies to a vertex first, then this shift. In a window 800 wide, x = 400
    // becomes 400 * 2 / 800 - 1 = 0, the centre.
    glTranslated(-1, -1, 0);
    glScaled(2.0 / width, 2.0 / height, 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
}

// [SECTION] Text

void gui_text(const event_data* event, float x, float y, const char* text)
{
    if (event != nullptr) return;
    // Only glyph pixels pass the alpha test; the texture modulates the caller's colour.
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_font);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GEQUAL, 0.5f);
    glBegin(GL_QUADS);
    constexpr double cell_u = double(FONT_CELL_WIDTH) / font_width;
    constexpr double cell_t = double(FONT_CELL_HEIGHT) / font_height;
    for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(text); *byte != 0; byte++) {
        int code = (*byte >= 32 && *byte <= 126) ? *byte : 127;
        // The cell's first stored row (smallest t) is the glyph's top.
        double u = (code % 16) * cell_u;
        // Rows are stored in reverse: codes 112 to 127 lie at t = 0 and codes 32 to 47 five cells
        // further. 'A' (65) is column 1, row 65 / 16 = 4, so t is 3 cells.
        double t = (7 - code / 16) * cell_t;
        glTexCoord2d(u, t + cell_t);
        glVertex2f(x, y);
        glTexCoord2d(u + cell_u, t + cell_t);
        glVertex2f(x + FONT_CELL_WIDTH, y);
        glTexCoord2d(u + cell_u, t);
        glVertex2f(x + FONT_CELL_WIDTH, y + FONT_CELL_HEIGHT);
        glTexCoord2d(u, t);
        glVertex2f(x, y + FONT_CELL_HEIGHT);
        x += FONT_CELL_WIDTH;
    }
    glEnd();
    // Both states must go off again, or the plain quads widgets draw next would be modulated by a
    // font texel and alpha tested.
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
}

void gui_printf(const event_data* event, float x, float y, const char* format, ...)
{
    if (event != nullptr) return;
    char* text = nullptr;
    va_list arguments;
    va_start(arguments, format);
    int length = easy_vsprintf(&text, format, arguments);
    va_end(arguments);
    if (length >= 0) gui_text(nullptr, x, y, text);
    easy_memory_allocate(&text, 0);
}

// [SECTION] Clickable area

int gui_clickable_area(const event_data* event, int32_t index, float x1, float y1, float x2, float y2)
{
    widget_data* state = widget_slot(index);
    if (event == nullptr) return 0;
    if (is_left_button(event, GLFW_PRESS) && inside(event, x1, y1, x2, y2)) {
        state->click = 1;
    } else if (is_left_button(event, GLFW_RELEASE) && state->click) {
        // Disarmed before the position test, so a release outside cancels the click. Otherwise a
        // later press elsewhere, released inside, would count as one.
        state->click = 0;
        return inside(event, x1, y1, x2, y2) ? 1 : 0;
    }
    return 0;
}

// [SECTION] Radio button

int gui_radio(const event_data* event, int32_t index, float x, float y, const char* text, int32_t* variable,
              int32_t value)
{
    widget_data* state = widget_slot(index);
    // The box extends 4 pixels beyond the text on both sides: four characters at x = 100 give 96
    // to 136. Events need the same text as drawing, since its length sets the hit area.
    float x1 = x - 4, y1 = y;
    float x2 = x + FONT_CELL_WIDTH * float(strlen(text)) + 4, y2 = y + FONT_CELL_HEIGHT;

    if (event != nullptr) {
        if (event->type == EVENT_MOUSE_POSITION) {
            state->over = inside(event, x1, y1, x2, y2);
        } else if (event->type == EVENT_CURSOR_ENTER) {
            // Entering and leaving both clear this; the next position event sets it again if
            // needed. The click flag stays, so a press survives the pointer leaving and returning.
            state->over = 0;
        } else if (is_left_button(event, GLFW_PRESS) && inside(event, x1, y1, x2, y2)) {
            state->click = 1;
        } else if (is_left_button(event, GLFW_RELEASE) && state->click) {
            state->click = 0;
            if (!inside(event, x1, y1, x2, y2)) return 0;
            // A push button has to return here, before the comparison below dereferences variable.
            if (variable == nullptr) return 1;
            if (*variable == value) return 0;
            *variable = value;
            return 1;
        }
        return 0;
    }

    // For a push button, value indexes color_table directly and must be a valid scheme, 0 to 13.
    int32_t scheme = variable == nullptr ? value : (*variable == value ? SCHEME_GREEN : SCHEME_BROWN);
    int32_t bottom_shade = state->over ? 4 : 0;
    // Bottom to top, shades run 0 to 9 when idle, 4 to 14 under the pointer and 4 to 0 while also
    // pressed, which reverses the gradient. Pressed with the pointer moved away looks idle.
    int32_t top_shade = !state->over ? 9 : (state->click ? 0 : 14);
    glBegin(GL_QUADS);
    set_color(color_table[scheme][bottom_shade]);
    glVertex2f(x1, y1);
    glVertex2f(x2, y1);
    set_color(color_table[scheme][top_shade]);
    glVertex2f(x2, y2);
    glVertex2f(x1, y2);
    glEnd();
    // The font texture multiplies the current colour, so without this the label would take the
    // tint of the top shade.
    glColor3f(1, 1, 1);
    gui_text(nullptr, x, y, text);
    return 0;
}

// [SECTION] Slider

namespace {

// Sets *variable from a pointer position; 1 when that changed it.
int slider_take_value(const event_data* event, float x, float y, float width, float height, float min, float max,
                      float* variable)
{
    // The longer side less its two frame pixels spans the range, so it must exceed 2. With x = 10,
    // width 102 and range 0 to 100, a pointer at 60.5 gives 50.
    float value = width >= height ? min + (max - min) * (event->x - 0.5f - x) / (width - 2)
                                  : min + (max - min) * (event->y - y - 0.5f) / (height - 2);
    if (value < min) value = min;
    if (value > max) value = max;
    // Dragging on past an end keeps yielding the same clamped value, so it reports no change.
    if (value == *variable) return 0;
    *variable = value;
    return 1;
}

} // namespace

// The click flag serves as the drag flag: a press inside sets it and moves the value at once,
// position events follow the pointer while it is set, and a release anywhere clears it.
int gui_slider(const event_data* event, int32_t index, float x, float y, float width, float height, float min,
               float max, float* variable, int32_t color_scheme)
{
    widget_data* state = widget_slot(index);
    if (event != nullptr) {
        if (event->type == EVENT_MOUSE_POSITION) {
            state->over = inside(event, x, y, x + width, y + height);
            // Dragging goes on outside the slider, clamped to its ends.
            if (state->click) return slider_take_value(event, x, y, width, height, min, max, variable);
        } else if (event->type == EVENT_CURSOR_ENTER) {
            state->over = 0;
        } else if (is_left_button(event, GLFW_PRESS) && inside(event, x, y, x + width, y + height)) {
            state->click = 1;
            return slider_take_value(event, x, y, width, height, min, max, variable);
        } else if (is_left_button(event, GLFW_RELEASE)) {
            state->click = 0;
        }
        return 0;
    }

    const color_rgb& frame =
        (state->over || state->click) ? color_table[SCHEME_GREEN][9] : color_table[SCHEME_BROWN][9];
    const color_rgb& well = color_table[SCHEME_DARK_GREY][0];
    bool horizontal = width >= height;
    float length = horizontal ? width : height;
    float start = (horizontal ? x : y) + 1;
    // With range -20 to 20 and a horizontal slider 102 wide at x = 0, zero lies at 1 + 100 * 20 /
    // 40 = 51. A value of -10 lies at 26, so the bar runs left from zero.
    float zero_point = min >= 0 ? start : start + (length - 2) * -min / (max - min);
    // Needs max different from min. The value is not clamped here, so one outside the range draws
    // the bar beyond the well.
    float value_point = start + (*variable - min) * (length - 2) / (max - min);

    glBegin(GL_QUADS);
    set_color(frame);
    glVertex2f(x, y);
    glVertex2f(x + width, y);
    glVertex2f(x + width, y + height);
    glVertex2f(x, y + height);
    // Painted over the frame quad and inset by one pixel, which leaves a one-pixel border; with
    // the depth test off, drawing order decides what shows.
    set_color(well);
    glVertex2f(x + 1, y + 1);
    glVertex2f(x + width - 1, y + 1);
    glVertex2f(x + width - 1, y + height - 1);
    glVertex2f(x + 1, y + height - 1);
    // The bar fills the well across and runs from the zero point (well colour) to the value point.
    float across_low = (horizontal ? y : x) + 1;
    float across_high = (horizontal ? y + height : x + width) - 1;
    // Swapping the coordinates lets one vertex sequence serve both orientations. The winding flips
    // with orientation and with the sign of the value, so face culling must stay off.
    auto vertex = [horizontal](float along, float across) {
        if (horizontal) {
            glVertex2f(along, across);
        } else {
            glVertex2f(across, along);
        }
    };
    set_color(well);
    vertex(zero_point, across_low);
    set_color(color_table[color_scheme][9]);
    vertex(value_point, across_low);
    vertex(value_point, across_high);
    set_color(well);
    vertex(zero_point, across_high);
    glEnd();
    return 0;
}
