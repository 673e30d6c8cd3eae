// The window layer: a thin layer over GLFW that owns everything the window system does for the
// program. It creates and destroys windows with OpenGL contexts (all sharing the context of one
// hidden window, so textures are common to every window), turns each GLFW input callback into an
// event_data record queued on the window, keeps per-window state, and remembers the position and
// size of titled windows across runs in "glfw_window_positions" in the application folder.
//
// Threads: with the thread flag 0 (the program's mode) every call, every callback and all drawing
// happen on the thread that called glfw_initialize; callbacks run inside glfwPollEvents. With a
// non-zero flag a window thread of its own creates and destroys the windows and polls events, and
// callbacks run there, under each window's mutex.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/easy.h"
#include "window/opengl.h"

// [SECTION] Events

enum : int32_t {
    EVENT_KEY = 1,            // key: GLFW key code, action: GLFW action
    EVENT_CHARACTER = 2,      // character: Unicode code point, action: 0
    EVENT_MOUSE_BUTTON = 3,   // button: GLFW button number, action: GLFW action
    EVENT_MOUSE_SCROLL = 4,   // dx, dy: scroll offsets
    EVENT_MOUSE_POSITION = 5, // x, y: the new pointer position
    EVENT_CURSOR_ENTER = 6,   // action: 1 entered, 0 left
};

// One queued input event. Positions are window pixels, origin at the bottom-left corner, y up.
struct event_data {
    int32_t type; // EVENT_*; never 0 in a queued record
    union {
        uint32_t character; // EVENT_CHARACTER
        int32_t key;        // EVENT_KEY
        int32_t button;     // EVENT_MOUSE_BUTTON
        float dx;           // EVENT_MOUSE_SCROLL
    };
    union {
        int32_t action; // 0 release, 1 press, 2 repeat; for EVENT_CURSOR_ENTER 1 entered, 0 left
        float dy;       // EVENT_MOUSE_SCROLL
    };
    float x;      // pointer position when the event was made
    float y;      //
    int32_t mods; // modifier bits held then: 1 shift, 2 control, 4 alt
    double time;  // easy_time() then
};
static_assert(sizeof(event_data) == 32, "the frame loop removes whole 32-byte records");

// [SECTION] Windows

enum : int32_t {
    WINDOW_RESIZABLE = 0x01,         // the user may resize the window
    WINDOW_HIDDEN = 0x02,            // created invisible
    WINDOW_REMEMBER_SIZE = 0x04,     // restore position and size from the positions file, save at close
    WINDOW_HIDE_CURSOR = 0x08,       // no pointer over the window
    WINDOW_NO_VSYNC = 0x10,          // buffer swaps do not wait for the display refresh
    WINDOW_REMEMBER_POSITION = 0x20, // restore the position only, save position and size at close
    WINDOW_SMALLEST_SIZE = 0x40,     // the requested size is the smallest: a limit for the user, and a
                                     // remembered size below it is not used
    WINDOW_LARGE_AT_FIRST = 0x80,    // with nothing remembered: glfw_first_geometry on the primary
                                     // monitor instead of the requested size
};

struct glfw_window_geometry {
    int32_t width;
    int32_t height;
    int32_t window_x;
    int32_t window_y;
};

// One open window; every field before `event` and the queue itself are guarded by `mutex`.
struct glfw_window {
    GLFWwindow* window;         // the GLFW window
    char* title;                // tracked copy of the title
    int32_t close;              // 1 once the user (or, threaded, the layer's shutdown) asks to close
    int32_t refresh;            // 1 at creation and whenever the window system asks for a redraw
    int32_t visible;            // 0 while iconified, 1 after restoring; starts at 0
    int32_t focus;              // 1 while the window has the keyboard focus
    int32_t width;              // size in screen coordinates
    int32_t height;             //
    int32_t window_x;           // position on the screen
    int32_t window_y;           //
    int32_t l_mods;             // modifier bits of the left-hand modifier keys
    int32_t r_mods;             // modifier bits of the right-hand modifier keys
    int32_t hover;              // 1 while the pointer is inside the window
    float mouse_x;              // last pointer position, origin bottom-left, y up
    float mouse_y;              //
    double focus_time;          // easy_time() of the last focus gain
    pthread_mutex_t mutex;      // guards the fields above and the queue
    easy_buffer event;          // the event queue: consecutive event_data records
    int32_t fullscreen;         // 1 while on a monitor
    glfw_window_geometry saved; // windowed geometry kept while full screen
    int64_t key;                // key in the positions file; 0 when the window is not remembered
};

// Starts the layer: resolves and creates the application folder (when application_name is not
// null), initialises GLFW and creates the hidden shared window, whose context is then current on
// the thread that runs the set-up. as_a_thread 0 runs everything on the calling thread; otherwise
// a window thread is started and this returns once it is ready.
// Fatal: "Your APPDATA environment variable is not set." when no application-data directory is
// known ($APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config); "glfwInit() returned a non-zero
// value!" when GLFW cannot start.
void glfw_initialize(int as_a_thread, const char* application_name);
// Stops the layer; threaded, it waits until every window has been closed by its owner.
void glfw_terminate();
// Opens a window and makes its context current on the calling thread with a swap interval of 1
// (0 with WINDOW_NO_VSYNC). width x height is the window's default size (and with
// WINDOW_SMALLEST_SIZE its smallest); a remembered geometry goes through glfw_checked_geometry
// against the monitors' work areas. Returns null when GLFW cannot create it. Fatal "Too many open windows!"
// beyond 64 windows.
glfw_window* glfw_open_window(int32_t width, int32_t height, const char* title, int32_t flags);
// As glfw_open_window, but the window opens at open_width x open_height whatever the positions file
// remembers, even when no monitor is that large; a remembered position still applies, and with
// WINDOW_LARGE_AT_FIRST and nothing remembered the window is centred on the primary monitor.
// width x height stays the default and, with WINDOW_SMALLEST_SIZE, the smallest size.
glfw_window* glfw_open_window_sized(int32_t width, int32_t height, int32_t open_width, int32_t open_height,
                                    const char* title, int32_t flags);
// Marks name as done in the application folder (an empty file of that name) and tells whether it
// was marked already. Without an application folder, or when the mark cannot be made, false.
bool glfw_mark_once(const char* name);
// Releases the context, destroys the window and frees the record; a remembered window's geometry
// is saved to the positions file (silently skipped when the file cannot be opened).
void glfw_close_window(glfw_window* window);
void glfw_swap_buffers(glfw_window* window); // swaps the window's buffers
void glfw_set_context(glfw_window* window);  // makes the window's context current on this thread
// yes non-zero: puts the window on the primary monitor at its video mode; 0: back to the saved
// windowed position and size.
void glfw_fullscreen(glfw_window* window, int yes);
// Carries out a pending open or close request, then polls events. Only on the thread that called
// glfw_initialize; fatal "glfw_process_and_poll() called from wrong thread" elsewhere.
void glfw_process_and_poll();
// Queues an EVENT_KEY for every joystick hat bit, axis end and button that changed since the
// previous call (key codes below).
void glfw_poll_joystick_events(glfw_window* window);

// [SECTION] Pieces of the layer with contracts of their own

// The positions-file key of a title: the first four bytes of its SHA-1 digest as a little-endian
// signed integer, with 0 (which means "not remembered") replaced by -1.
int64_t glfw_window_key(const char* title);
int64_t glfw_window_key_from_digest(const uint8_t digest[20]);

// A monitor's work area: the part of its screen that windows may use (without panels and docks).
struct glfw_work_area {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
// The number of pixels of a window's top edge that must lie on a work area for its title bar to
// be within reach of the pointer.
constexpr int32_t GLFW_TITLE_GRIP = 32;
// The geometry to open a window with, from the one asked for (a remembered record's, or the
// default size and x, y of -1) and the monitors' count work areas. A record may be damaged or come
// from another screen, so each field is checked: a size below smallest_width x smallest_height
// (at least 1 x 1) or larger than every work area becomes the default size; a position (both 0 or
// more) at which fewer than GLFW_TITLE_GRIP pixels of the window's top edge (the whole edge of a
// narrower window) lie on one work area becomes -1, -1, so the window manager places the window.
// Without any work area, the default size and no position.
glfw_window_geometry glfw_checked_geometry(const glfw_window_geometry& asked, int32_t default_width,
                                           int32_t default_height, int32_t smallest_width, int32_t smallest_height,
                                           const glfw_work_area* areas, int32_t count);
// A window of width x height centred on the work area; one larger than the area starts at the
// area's left or top edge.
glfw_window_geometry glfw_centered_geometry(const glfw_work_area& area, int32_t width, int32_t height);
// The geometry of a window opened for the first time on a monitor with the work area: 80 % of the
// area's width and height (rounded down), at least smallest_width x smallest_height, centred.
glfw_window_geometry glfw_first_geometry(const glfw_work_area& area, int32_t smallest_width, int32_t smallest_height);
// With WINDOW_LARGE_AT_FIRST, the share of the work area a first window takes, in per cent.
constexpr int32_t GLFW_FIRST_WINDOW_PERCENT = 80;

// The stored pointer position for a GLFW report (x, y from the top-left corner) in a window of the
// given height: whole-pixel reports get the pixel centre (+0.5); from the first report with a
// fractional part on (announced once per run on standard error) +0.25.
void glfw_pointer_position(double x, double y, int32_t window_height, float* mouse_x, float* mouse_y);

// The state of one joystick as glfw_poll_joystick_events compares it, up to 64 of each element.
constexpr int GLFW_JOYSTICK_ELEMENTS = 64;
struct glfw_joystick_state {
    uint8_t hat[GLFW_JOYSTICK_ELEMENTS];    // GLFW hat bits: 1 up, 2 right, 4 down, 8 left
    int8_t axis[GLFW_JOYSTICK_ELEMENTS];    // axis value rounded to -1, 0 or +1
    uint8_t button[GLFW_JOYSTICK_ELEMENTS]; // 1 pressed
};
// Joystick key codes: kind * 2^28 + joystick * 256 + element, kind 1 to 4 the up, right, down and
// left bits of a hat, 5 an axis at -1, 6 an axis at +1, 7 a button.
constexpr int32_t glfw_joystick_key(int32_t kind, int32_t joystick, int32_t element)
{
    return kind * (1 << 28) + joystick * 256 + element;
}
// Queues on window an EVENT_KEY (action 1 on, 0 off; mods 0) for every difference from previous
// to current, then stores current in previous.
void glfw_joystick_translate(glfw_window* window, int32_t joystick, glfw_joystick_state* previous,
                             const glfw_joystick_state& current);
