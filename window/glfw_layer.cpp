// The window layer's public calls: start and stop, the request protocol through which every
// window is opened and closed, the optional window thread, and the per-window operations.
//
// Index:
//   [SECTION] State
//   [SECTION] Set-up and tear-down
//   [SECTION] Processing side: opening and closing
//   [SECTION] Requesting side
//   [SECTION] Window thread
//   [SECTION] Public calls
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "window/glfw_internal.h"

// [SECTION] State

namespace {

constexpr int MAX_WINDOWS = 64;

enum : int32_t {
    MESSAGE_NONE = 0,         // slot idle
    MESSAGE_DONE = 1,         // the processing side has finished the request
    MESSAGE_OPEN_WINDOW = 2,  // parameters width, height, x, y, flags, default width and height,
                              // first (nothing remembered), size given; pointer title -> glfw_window
    MESSAGE_CLOSE_WINDOW = 3, // pointer glfw_window -> parameters x, y, width, height
};

// The one request slot. Whoever wants a window opened or closed fills it; the window thread (or,
// in the single-thread mode, the requester itself) carries the request out.
struct request_slot {
    pthread_mutex_t mutex;      // guards the fields below
    sem_t available_for_use;    // 1 while the slot is free
    sem_t waiting_for_response; // 1 while a request is pending
    sem_t response_available;   // 1 once the pending request is done
    int32_t action;
    int32_t parameter[16];
    void* pointer[16];
};

request_slot message;
glfw_window* glfw_window_array[MAX_WINDOWS]; // registry of open windows; a free slot is null
int32_t open_window_count;
GLFWwindow* share; // hidden window whose context every window shares
int as_a_thread;
easy_thread_state thread_state;
thread_local bool is_glfw_thread;

// [SECTION] Set-up and tear-down

void on_error(int code, const char* text)
{
    fprintf(stderr, "GLFW Error %d: %s\n", code, text);
}

void set_up()
{
    easy_mutex_init(&message.mutex, nullptr);
    easy_sem_init(&message.available_for_use, 0, 1);
    easy_sem_init(&message.waiting_for_response, 0, 0);
    easy_sem_init(&message.response_available, 0, 0);
    message.action = MESSAGE_NONE;

    glfwSetErrorCallback(on_error);
    if (!glfwInit()) easy_fatal(1, "glfwInit() returned a non-zero value!");

    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    share = glfwCreateWindow(16, 16, "", nullptr, nullptr);
    // Without OpenGL there is no shared window; GLFW has reported why, and every window opened
    // later fails the same way, which its opener reports.
    if (share != nullptr) {
        glfwMakeContextCurrent(share);
        glfwSwapBuffers(share);
    }
}

void tear_down()
{
    if (share != nullptr) glfwDestroyWindow(share);
    share = nullptr;
    glfwTerminate();
    easy_sem_destroy(&message.response_available);
    easy_sem_destroy(&message.waiting_for_response);
    easy_sem_destroy(&message.available_for_use);
    easy_mutex_destroy(&message.mutex);
}

// [SECTION] Processing side: opening and closing

// What a window is opened with besides its title and flags.
struct open_request {
    glfw_window_geometry asked; // remembered or default; x, y -1 when nothing is remembered
    int32_t default_width;      // the default size, and with WINDOW_SMALLEST_SIZE the smallest
    int32_t default_height;     //
    int32_t first;              // 1: nothing remembered, so WINDOW_LARGE_AT_FIRST applies
    int32_t size_given;         // 1: asked's size is the caller's, kept even when no monitor fits it
};

// The geometry to open with: the one asked for, checked against the work areas of the monitors
// connected now (a remembered record may be damaged, or come from another screen). A first window
// that asks to be large is sized and centred on the primary monitor.
glfw_window_geometry checked_geometry(const open_request& request, int32_t flags)
{
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    glfw_work_area areas[16]; // more monitors than any desk has; those beyond are not consulted
    count = std::min(count, static_cast<int>(std::size(areas)));
    for (int i = 0; i < count; i++) {
        glfw_work_area& a = areas[i];
        glfwGetMonitorWorkarea(monitors[i], &a.x, &a.y, &a.width, &a.height);
    }
    const bool smallest = flags & WINDOW_SMALLEST_SIZE;
    const int32_t smallest_width = smallest ? request.default_width : 1;
    const int32_t smallest_height = smallest ? request.default_height : 1;
    glfw_window_geometry asked = request.asked;
    GLFWmonitor* primary = glfwGetPrimaryMonitor();
    if ((flags & WINDOW_LARGE_AT_FIRST) && request.first && primary != nullptr) {
        glfw_work_area area;
        glfwGetMonitorWorkarea(primary, &area.x, &area.y, &area.width, &area.height);
        asked = request.size_given ? glfw_centered_geometry(area, asked.width, asked.height)
                                   : glfw_first_geometry(area, smallest_width, smallest_height);
    }
    glfw_window_geometry checked = glfw_checked_geometry(asked, request.default_width, request.default_height,
                                                         smallest_width, smallest_height, areas, count);
    if (request.size_given) {
        checked.width = asked.width;
        checked.height = asked.height;
    }
    return checked;
}

glfw_window* create_window(const open_request& request, int32_t flags, const char* title)
{
    const glfw_window_geometry geometry = checked_geometry(request, flags);
    const int32_t default_width = request.default_width, default_height = request.default_height;
    const int32_t width = geometry.width, height = geometry.height, x = geometry.window_x, y = geometry.window_y;
    glfw_window* record = nullptr;
    easy_memory_allocate(&record, sizeof *record);
    memset(record, 0, sizeof *record);
    easy_mutex_init(&record->mutex, nullptr);

    glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    // Created hidden and shown once in place: a window mapped first at the screen's corner and
    // moved afterwards would be seen jumping, and the pointer position read below would be taken
    // against the corner, not against where the window ends up.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, (flags & WINDOW_RESIZABLE) ? GLFW_TRUE : GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, share);
    if (window == nullptr) {
        easy_mutex_destroy(&record->mutex);
        easy_memory_allocate(&record, 0);
        return nullptr;
    }
    glfwSetInputMode(window, GLFW_CURSOR, (flags & WINDOW_HIDE_CURSOR) ? GLFW_CURSOR_HIDDEN : GLFW_CURSOR_NORMAL);
    if (flags & WINDOW_SMALLEST_SIZE) {
        glfwSetWindowSizeLimits(window, default_width, default_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    }
    if (x >= 0 && y >= 0) glfwSetWindowPos(window, x, y);
    glfwSetWindowSize(window, width, height);
    if (!(flags & WINDOW_HIDDEN)) glfwShowWindow(window);

    // The record is attached before the callbacks are installed, so no callback can find it missing.
    record->window = window;
    glfwSetWindowUserPointer(window, record);
    glfw_install_callbacks(window);
    glfwGetWindowSize(window, &record->width, &record->height);
    glfwGetWindowPos(window, &record->window_x, &record->window_y);
    record->focus = glfwGetWindowAttrib(window, GLFW_FOCUSED);
    record->hover = glfwGetWindowAttrib(window, GLFW_HOVERED);
    easy_strcpy(&record->title, title);
    record->refresh = 1;

    // Give the window system a moment to report where the pointer is before it is read.
    easy_sleep(0.01);
    double pointer_x = 0, pointer_y = 0;
    glfwGetCursorPos(window, &pointer_x, &pointer_y);
    {
        easy_mutex_scope(&record->mutex);
        record->mouse_x = float(pointer_x);
        record->mouse_y = float(record->height - pointer_y);
        event_data entered{};
        entered.type = EVENT_CURSOR_ENTER;
        entered.action = record->hover;
        entered.mods = record->l_mods | record->r_mods;
        glfw_queue_event(record, entered);
    }

    if (++open_window_count > MAX_WINDOWS) easy_fatal(1, "Too many open windows!");
    for (glfw_window*& slot : glfw_window_array) {
        if (slot == nullptr) {
            slot = record;
            break;
        }
    }
    return record;
}

// Destroys the window and frees its record; returns the geometry to remember.
glfw_window_geometry destroy_window(glfw_window* record)
{
    if (--open_window_count < 0) easy_fatal(1, "Too many closed windows!");
    for (glfw_window*& slot : glfw_window_array) {
        if (slot == record) slot = nullptr;
    }
    glfw_window_geometry geometry;
    if (record->fullscreen) {
        geometry = record->saved;
    } else {
        glfwGetWindowPos(record->window, &geometry.window_x, &geometry.window_y);
        glfwGetWindowSize(record->window, &geometry.width, &geometry.height);
    }
    glfwDestroyWindow(record->window);
    easy_buffer_free(&record->event, record->event.size);
    easy_strcpy(&record->title, nullptr);
    easy_mutex_destroy(&record->mutex);
    easy_memory_allocate(&record, 0);
    return geometry;
}

void process_request()
{
    easy_mutex_lock(&message.mutex);
    int32_t* parameter = message.parameter;
    if (message.action == MESSAGE_OPEN_WINDOW) {
        const open_request request = {{parameter[0], parameter[1], parameter[2], parameter[3]},
                                      parameter[5],
                                      parameter[6],
                                      parameter[7],
                                      parameter[8]};
        const char* title = static_cast<const char*>(message.pointer[0]);
        message.pointer[0] = create_window(request, parameter[4], title);
        message.action = MESSAGE_DONE;
    } else if (message.action == MESSAGE_CLOSE_WINDOW) {
        glfw_window_geometry geometry = destroy_window(static_cast<glfw_window*>(message.pointer[0]));
        parameter[0] = geometry.window_x;
        parameter[1] = geometry.window_y;
        parameter[2] = geometry.width;
        parameter[3] = geometry.height;
        message.action = MESSAGE_DONE;
    }
    easy_mutex_unlock(&message.mutex);
    easy_sem_post(&message.response_available);
}

// Carries out the pending request, if there is one.
void process_pending_request()
{
    if (easy_sem_trywait(&message.waiting_for_response) == 0) process_request();
}

// [SECTION] Requesting side

// Hands a request to the processing side and waits for the answer, which replaces the contents
// of parameter and pointer.
void send_request(int32_t action, int32_t parameter[16], void* pointer[16])
{
    easy_sem_wait(&message.available_for_use);
    {
        easy_mutex_scope(&message.mutex);
        message.action = action;
        memcpy(message.parameter, parameter, sizeof message.parameter);
        memcpy(message.pointer, pointer, sizeof message.pointer);
    }
    easy_sem_post(&message.waiting_for_response);
    if (as_a_thread || (action == MESSAGE_OPEN_WINDOW && !is_glfw_thread)) {
        glfwPostEmptyEvent();
    } else {
        process_pending_request();
    }
    easy_sem_wait(&message.response_available);
    {
        easy_mutex_scope(&message.mutex);
        memcpy(parameter, message.parameter, sizeof message.parameter);
        memcpy(pointer, message.pointer, sizeof message.pointer);
        message.action = MESSAGE_NONE;
    }
    easy_sem_post(&message.available_for_use);
}

// [SECTION] Window thread

void* main_thread(void*)
{
    set_up();
    easy_thread_set_init_flag(&thread_state);
    while (open_window_count > 0 || !easy_thread_get_exit_flag(&thread_state)) {
        if (easy_thread_get_exit_flag(&thread_state)) {
            // Shutting down: ask the owners of the windows still open to close them.
            for (glfw_window* window : glfw_window_array) {
                if (window == nullptr) continue;
                easy_mutex_scope(&window->mutex);
                window->close = 1;
            }
        }
        process_pending_request();
        glfwPollEvents();
        easy_sleep(0.013);
    }
    easy_thread_wait_exit_flag(&thread_state);
    tear_down();
    return nullptr;
}

} // namespace

// [SECTION] Public calls

void glfw_initialize(int thread_flag, const char* application_name)
{
    if (application_name != nullptr) glfw_positions_open_folder(application_name);
    is_glfw_thread = true;
    as_a_thread = thread_flag;
    if (as_a_thread) {
        easy_thread_fork(&thread_state, main_thread, nullptr);
        easy_thread_wait_init_flag(&thread_state);
    } else {
        set_up();
    }
}

void glfw_terminate()
{
    if (as_a_thread) {
        easy_thread_set_exit_flag(&thread_state);
        glfwPostEmptyEvent();
        easy_thread_join(&thread_state);
    } else {
        tear_down();
    }
    // Only now: in the threaded mode the owners close their last windows, and save where they
    // were, while the window thread is being stopped.
    glfw_positions_close_folder();
    as_a_thread = 0;
    is_glfw_thread = false;
}

glfw_window* glfw_open_window(int32_t width, int32_t height, const char* title, int32_t flags)
{
    return glfw_open_window_sized(width, height, 0, 0, title, flags);
}

glfw_window* glfw_open_window_sized(int32_t width, int32_t height, int32_t open_width, int32_t open_height,
                                    const char* title, int32_t flags)
{
    const int32_t size_given = open_width > 0 && open_height > 0;
    int32_t parameter[16] = {width, height, -1, -1, flags, width, height, 1, size_given};
    void* pointer[16] = {const_cast<char*>(title)};
    int64_t key = 0;
    if (flags & (WINDOW_REMEMBER_SIZE | WINDOW_REMEMBER_POSITION)) {
        key = glfw_window_key(title);
        glfw_window_geometry remembered;
        if (glfw_positions_find(key, &remembered)) {
            parameter[2] = remembered.window_x;
            parameter[3] = remembered.window_y;
            parameter[7] = 0;
            if (flags & WINDOW_REMEMBER_SIZE) {
                parameter[0] = remembered.width;
                parameter[1] = remembered.height;
            }
        }
    }
    if (size_given) {
        parameter[0] = open_width;
        parameter[1] = open_height;
    }

    send_request(MESSAGE_OPEN_WINDOW, parameter, pointer);
    glfw_window* window = static_cast<glfw_window*>(pointer[0]);
    if (window == nullptr) return nullptr;

    easy_mutex_scope(&window->mutex);
    glfwMakeContextCurrent(window->window);
    glfwSwapInterval((flags & WINDOW_NO_VSYNC) ? 0 : 1);
    window->key = key;
    return window;
}

void glfw_close_window(glfw_window* window)
{
    int64_t key = 0;
    {
        easy_mutex_scope(&window->mutex);
        glfwMakeContextCurrent(nullptr);
        key = window->key;
    }
    int32_t parameter[16] = {};
    void* pointer[16] = {window};
    send_request(MESSAGE_CLOSE_WINDOW, parameter, pointer);
    if (key != 0) {
        glfw_window_geometry geometry;
        geometry.window_x = parameter[0];
        geometry.window_y = parameter[1];
        geometry.width = parameter[2];
        geometry.height = parameter[3];
        glfw_positions_store(key, geometry);
    }
}

void glfw_swap_buffers(glfw_window* window)
{
    easy_mutex_scope(&window->mutex);
    glfwSwapBuffers(window->window);
}

void glfw_set_context(glfw_window* window)
{
    easy_mutex_scope(&window->mutex);
    glfwMakeContextCurrent(window->window);
}

void glfw_fullscreen(glfw_window* window, int yes)
{
    // The record is updated under its mutex, GLFW is called outside it: GLFW may run the
    // window's callbacks, which take the mutex themselves.
    if (yes) {
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
        if (mode == nullptr) return;
        {
            easy_mutex_scope(&window->mutex);
            if (window->fullscreen) return;
            window->saved = {window->width, window->height, window->window_x, window->window_y};
            window->fullscreen = 1;
        }
        glfwSetWindowMonitor(window->window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    } else {
        glfw_window_geometry windowed;
        {
            easy_mutex_scope(&window->mutex);
            if (!window->fullscreen) return;
            windowed = window->saved;
        }
        glfwSetWindowMonitor(window->window, nullptr, windowed.window_x, windowed.window_y, windowed.width,
                             windowed.height, GLFW_DONT_CARE);
        glfwSetWindowSize(window->window, windowed.width, windowed.height);
        easy_mutex_scope(&window->mutex);
        window->fullscreen = 0;
    }
}

void glfw_process_and_poll()
{
    if (!is_glfw_thread) easy_fatal(1, "glfw_process_and_poll() called from wrong thread");
    process_pending_request();
    glfwPollEvents();
}
