#include "tests/support/xdisplay.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <X11/Xlib.h> // last: its macros (None, Status, Bool) must not reach other headers

namespace {

const char* const INHERITED_DISPLAY = "VIREON_TEST_DISPLAY";

bool display_answers(const std::string& name)
{
    process_options options;
    options.timeout_seconds = 10;
    return run_process({"xdpyinfo", "-display", name}, options).exit_status == 0;
}

std::vector<std::string> display_environment(const x_display& display)
{
    return {"DISPLAY=" + display.name};
}

// The PID an X server wrote into the lock file of display number, or -1.
long lock_owner(int number)
{
    std::string text = read_file("/tmp/.X" + std::to_string(number) + "-lock");
    return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
}

bool display_number_in_use(int number)
{
    return access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0 ||
           access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0;
}

} // namespace

x_display::x_display()
{
    const char* inherited = getenv(INHERITED_DISPLAY);
    if (inherited != nullptr && display_answers(inherited)) {
        name = inherited;
        setenv("DISPLAY", name.c_str(), 1);
        return;
    }
    // Spread parallel test processes over the display numbers; two that still pick the same one
    // are told apart by the server's lock file, and the loser moves on.
    int first = 100 + int(getpid() % 400);
    for (int number = first; number < first + 100; number++) {
        if (display_number_in_use(number)) continue;
        std::string candidate = ":" + std::to_string(number);
        // -noreset: by default the server resets whenever its last client leaves, and a client that
        // connects during the reset (the test right after xdpyinfo, say) is refused. setpriv makes
        // the server die with this process even when the process ends without running destructors
        // (a fatal stop in the code under test).
        start_background(server,
                         {"setpriv", "--pdeathsig", "KILL", "Xvfb", candidate, "-screen", "0", "1280x800x24",
                          "-nolisten", "tcp", "-noreset"},
                         logs.path);
        bool ready = wait_until([&] { return !server.running() || display_answers(candidate); }, 20);
        if (ready && server.running() && lock_owner(number) == server.pid) {
            name = candidate;
            setenv("DISPLAY", name.c_str(), 1);
            setenv(INHERITED_DISPLAY, name.c_str(), 1);
            return;
        }
        server.stop(SIGKILL);
    }
    throw std::runtime_error("no free X display number for Xvfb");
}

x_display::~x_display()
{
    if (server.pid <= 0) return;
    server.stop();
    unsetenv(INHERITED_DISPLAY);
}

process_result xdotool(const x_display& display, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_options options;
    options.environment = display_environment(display);
    options.timeout_seconds = 30;
    return run_process(argv, options);
}

std::string x_find_window(const x_display& display, const std::string& title_pattern)
{
    process_options options;
    options.environment = display_environment(display);
    options.timeout_seconds = 20;
    process_result found =
        run_process({"xdotool", "search", "--sync", "--onlyvisible", "--name", title_pattern}, options);
    std::istringstream lines(found.out);
    std::string first;
    std::getline(lines, first);
    return first;
}

void x_move_pointer(const x_display& display, const std::string& window, int x, int y)
{
    xdotool(display, {"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
}

void x_click(const x_display& display, const std::string& window, int x, int y, int button)
{
    xdotool(display,
            {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

void x_key(const x_display& display, const std::string& keys)
{
    xdotool(display, {"key", keys});
}

bool x_close_window(const x_display& display, const std::string& window)
{
    Display* connection = XOpenDisplay(display.name.c_str());
    if (!connection) return false;
    // A window that is already gone must fail this call, not end the test process through Xlib's
    // default error handler.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(std::stoul(window, nullptr, 0));
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(connection, event.xclient.window, False, NoEventMask, &event);
    XSync(connection, False);
    XCloseDisplay(connection);
    XSetErrorHandler(previous);
    return sent != 0;
}

bool x_screenshot(const x_display& display, const std::string& window, const std::string& path)
{
    process_options options;
    options.environment = display_environment(display);
    return run_process({"import", "-window", window, path}, options).exit_status == 0;
}

rgb_image read_rgb_image(const std::string& path)
{
    rgb_image image;
    process_result size = run_process({"/usr/bin/convert", path, "-format", "%w %h", "info:"});
    if (size.exit_status != 0 || std::sscanf(size.out.c_str(), "%d %d", &image.width, &image.height) != 2)
        return rgb_image{};
    process_result pixels = run_process({"/usr/bin/convert", path, "-depth", "8", "rgb:-"});
    if (pixels.exit_status != 0 || pixels.out.size() != size_t(image.width) * image.height * 3) return rgb_image{};
    image.rgb.assign(pixels.out.begin(), pixels.out.end());
    return image;
}

std::string image_pixel(const std::string& path, int x, int y)
{
    std::string format = "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]";
    return run_process({"/usr/bin/convert", path, "-format", format, "info:"}).out;
}
