// Immediate-mode widgets drawn with OpenGL 1.x in window pixels (origin bottom-left, y up).
//
// Every widget function takes the current event first. The user interface calls it once per input
// event (the widget updates its remembered state and reports an activation) and once more per
// frame with a null event (the widget draws itself). A widget's index, chosen by the caller,
// selects its slot of remembered state. Only the left mouse button (button 0) operates widgets.
// Rectangles are half-open: (px, py) is inside x1 <= px < x2 and y1 <= py < y2.
// Fatal for an index out of 0 .. MAX_WIDGETS - 1: "assert(index >= 0) failed" or
// "assert(index < MAX_WIDGETS) failed".
#pragma once

#include <cstdint>

#include "window/glfw.h"
#include "window/gui_color.h"

constexpr int32_t MAX_WIDGETS = 1024;

struct widget_data {
    int32_t over;  // 1 while the pointer is over the widget
    int32_t click; // 1 between a left-button press inside the widget and the next release
};

// Remembered widget state, all zero at start; used only by the thread that draws the interface.
extern thread_local widget_data widget[MAX_WIDGETS];
// The font texture, in the shared context.
extern GLuint texture_font;

// Creates the font texture; the hidden shared window's context must be current.
void gui_initialize();
// Deletes the font texture; a context that shares it (the main window's) must be current, so it
// runs before the window closes.
void gui_terminate();

// Sets up a frame of the given window size: viewport, pixel coordinates (origin bottom-left, y up),
// opaque black clear of colour and depth, depth test and depth writes off.
void gui_begin_frame(int32_t width, int32_t height);

// Draws text with its bottom-left corner at (x, y), one 8 x 16 cell per byte, in the current
// colour; bytes outside 32 to 126 (line feeds included) draw the three-dot glyph.
void gui_text(const event_data* event, float x, float y, const char* text);
// gui_text of the printf-formatted text.
void gui_printf(const event_data* event, float x, float y, const char* format, ...) EASY_PRINTF(4, 5);
// 1 when a left-button release completes a click (press and release) inside the rectangle.
int gui_clickable_area(const event_data* event, int32_t index, float x1, float y1, float x2, float y2);
// A radio button labelled text at (x, y), green when *variable == value, else brown; a click stores
// value and returns 1 unless *variable held it already. With a null variable a push button in
// colour scheme value that returns 1 when clicked.
int gui_radio(const event_data* event, int32_t index, float x, float y, const char* text, int32_t* variable,
              int32_t value);
// A slider over min .. max, horizontal when width >= height; pressing and dragging set *variable.
// Returns 1 when the event changed *variable. The bar is drawn in shade 9 of color_scheme.
int gui_slider(const event_data* event, int32_t index, float x, float y, float width, float height, float min,
               float max, float* variable, int32_t color_scheme);
