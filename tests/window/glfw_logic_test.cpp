// The window layer's pieces that need no display: window keys, pointer positions, joystick
// translation, the application folder and the positions file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/easy_test.h"
#include "tests/support/process.h"
#include "window/glfw_internal.h"

namespace {

using glfw_logic = easy_test;

// The key is the first four digest bytes with the lowest first, so 78 56 34 12 gives 0x12345678. A
// top byte of 0x80 makes the key negative. Four zero bytes give -1, which keeps 0 free.
TEST(glfw_window_key, is_the_digest_prefix_read_little_endian_with_zero_replaced)
{
    struct digest_case {
        std::vector<uint8_t> prefix;
        // Held in 64 bits so that the sign counts in the comparison: an unsigned 0x80000000 would
        // not equal INT32_MIN.
        int64_t key;
    };
    const digest_case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, -1}, // 0 would mean "not remembered"
        {{0x01, 0x00, 0x00, 0x00}, 1},         {{0x00, 0x00, 0x00, 0x80}, INT32_MIN},
        {{0xff, 0xff, 0xff, 0x7f}, INT32_MAX}, {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
    };
    for (const digest_case& c : cases) {
        uint8_t digest[20];
        // Bytes 4 to 19 hold a filler that is not zero, so a key that took in more than the prefix
        // would miss every expected value.
        memset(digest, 0xa5, sizeof digest);
        std::copy(c.prefix.begin(), c.prefix.end(), digest);
        EXPECT_EQ(glfw_window_key_from_digest(digest), c.key);
    }
}

TEST(glfw_window_key, of_titles)
{
    // SHA-1 of "Vireon SDR" begins e8 7e 0d 6e; that of "Vireon key r1A4jd" with four zero bytes.
    EXPECT_EQ(glfw_window_key("Vireon SDR"), 0x6e0d7ee8);
    EXPECT_EQ(glfw_window_key("Vireon key r1A4jd"), -1);
}

// The offset depends on earlier reports and not on an argument, so the order of the rows matters,
// and the first two hold only while no fractional report has come before in this process. The
// height flips y to count from the bottom: 464 - 20 - 0.5 = 443.5 at first, and 464 - 20 - 0.25 =
// 443.75 after the fractional report.
TEST(glfw_pointer_position, takes_pixel_centers_until_a_fractional_report_arrives)
{
    struct report {
        double x, y;
        int32_t height;
        float mouse_x, mouse_y;
        bool announced;
    };
    const report reports[] = {
        {10, 20, 464, 10.5f, 443.5f, false},    {0, 0, 100, 0.5f, 99.5f, false},
        {10.5, 20, 464, 10.75f, 443.75f, true},                                      // from now on a quarter pixel
        {3, 4, 100, 3.25f, 95.75f, false},      {3, 4.5, 100, 3.25f, 95.25f, false}, // announced once only
    };
    for (const report& r : reports) {
        float x = 0, y = 0;
        // Captured anew for each report, so the notice is tied to the one call that prints it and
        // silence is checked for the others.
        testing::internal::CaptureStderr();
        glfw_pointer_position(r.x, r.y, r.height, &x, &y);
        std::string announced = testing::internal::GetCapturedStderr();
        EXPECT_FLOAT_EQ(x, r.mouse_x) << r.x << "," << r.y;
        EXPECT_FLOAT_EQ(y, r.mouse_y) << r.x << "," << r.y;
        EXPECT_EQ(announced, r.announced ? "GLFW now supports non-integer mouse coordaintes!\n" : "");
    }
}

TEST_F(glfw_logic, joystick_changes_become_key_events)
{
    glfw_window window{};
    // The window is built by hand instead of being opened, so its mutex has to be set up here and
    // destroyed at the end.
    easy_mutex_init(&window.mutex, nullptr);
    // Two different values, so an event with x and y exchanged would be noticed.
    window.mouse_x = 12.5f;
    window.mouse_y = 7.5f;
    window.l_mods = 1; // joystick events carry no modifiers

    // Empties the window's event queue, checks what all joystick events have in common and returns
    // their (key, action) pairs, with action 1 for pressed and 0 for released. Since it removes
    // what it reads, each call sees only the events queued since the last one.
    auto take = [&] {
        std::vector<std::pair<int32_t, int32_t>> keys;
        event_data event;
        while (window.event.size >= int32_t(sizeof event)) {
            easy_buffer_remove(&window.event, &event, int32_t(sizeof event));
            EXPECT_EQ(event.type, EVENT_KEY);
            EXPECT_EQ(event.mods, 0);
            EXPECT_EQ(event.x, 12.5f);
            EXPECT_EQ(event.y, 7.5f);
            keys.emplace_back(event.key, event.action);
        }
        // Sorted here as the expected lists are below, so the test does not depend on the order in
        // which hats, axes and buttons are queued.
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    using key_list = std::vector<std::pair<int32_t, int32_t>>;
    constexpr int32_t HAT_UP = 1, HAT_RIGHT = 2, AXIS_LOW = 5, AXIS_HIGH = 6, BUTTON = 7;

    // Both states start zeroed, which is hat centred, axes at rest and buttons up, so everything
    // set in current below counts as a change.
    glfw_joystick_state previous{}, current{};
    // Two directions held at once on one hat are two keys, each with its own press.
    current.hat[2] = GLFW_HAT_UP | GLFW_HAT_RIGHT;
    current.axis[0] = -1;
    current.axis[1] = 1;
    current.button[63] = 1;
    glfw_joystick_translate(&window, 3, &previous, current);
    key_list expected = {{glfw_joystick_key(HAT_UP, 3, 2), 1},
                         {glfw_joystick_key(HAT_RIGHT, 3, 2), 1},
                         {glfw_joystick_key(AXIS_LOW, 3, 0), 1},
                         {glfw_joystick_key(AXIS_HIGH, 3, 1), 1},
                         {glfw_joystick_key(BUTTON, 3, 63), 1}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(take(), expected);
    // The translation also copies the current state into previous. Without that the next call
    // would report the same presses again.
    EXPECT_EQ(memcmp(&previous, &current, sizeof current), 0);

    // Up released, the axis swung from one end to the other, the button let go.
    current.hat[2] = GLFW_HAT_RIGHT;
    // Going from -1 to 1 with no report in between takes two events, the release of the low key
    // and the press of the high one. The hat's right direction and axis 1 stay as they were and
    // queue nothing.
    current.axis[0] = 1;
    current.button[63] = 0;
    glfw_joystick_translate(&window, 3, &previous, current);
    expected = {{glfw_joystick_key(HAT_UP, 3, 2), 0},
                {glfw_joystick_key(AXIS_LOW, 3, 0), 0},
                {glfw_joystick_key(AXIS_HIGH, 3, 0), 1},
                {glfw_joystick_key(BUTTON, 3, 63), 0}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(take(), expected);

    // Nothing changed: nothing queued.
    glfw_joystick_translate(&window, 3, &previous, current);
    EXPECT_TRUE(take().empty());
    // The fields of a key: kind 7 in the top four bits, joystick 15 as 0xf from bit 8, and index
    // 63 as 0x3f in the low byte.
    EXPECT_EQ(glfw_joystick_key(BUTTON, 15, 63), 0x70000f3f);
    easy_mutex_destroy(&window.mutex);
}

// Environment variables set for one test and restored afterwards.
class environment_override {
public:
    // Sets the variable, or removes it when value is null, after noting what it was.
    void set(const char* name, const char* value)
    {
        const char* old = getenv(name);
        // The old value is copied before the environment changes, because the pointer from getenv
        // need not stay valid after setenv or unsetenv. The flag keeps a variable that was unset
        // apart from one that was empty.
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~environment_override()
    {
        // Undone in reverse, so a variable set twice ends with the value it had before the first
        // change.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->was_set) {
                setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                unsetenv(it->name.c_str());
            }
        }
    }

private:
    struct saved_variable {
        std::string name;
        bool was_set;
        std::string value;
    };
    std::vector<saved_variable> saved_;
};

bool is_directory(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

TEST_F(glfw_logic, application_folder_is_made_in_the_first_directory_the_environment_names)
{
    temporary_directory root;
    const std::string a = root.path + "/appdata", x = root.path + "/xdg", h = root.path + "/home";
    // Only the home directory exists beforehand. The other parents, and .config below home, have
    // to be made together with the application folder.
    mkdir(h.c_str(), 0700);
    struct folder_case {
        const char *appdata, *xdg_config_home, *home;
        std::string folder;
    };
    // The order is APPDATA, XDG_CONFIG_HOME, then .config under HOME. An empty variable is passed
    // over just like an unset one.
    const folder_case cases[] = {
        {a.c_str(), x.c_str(), h.c_str(), a + "/vireon"},
        {"", x.c_str(), h.c_str(), x + "/vireon"},
        {nullptr, "", h.c_str(), h + "/.config/vireon"},
    };
    for (const folder_case& c : cases) {
        // Lives for one case only, so the variables are restored before the next case sets its
        // own.
        environment_override environment;
        environment.set("APPDATA", c.appdata);
        environment.set("XDG_CONFIG_HOME", c.xdg_config_home);
        environment.set("HOME", c.home);
        glfw_positions_open_folder("vireon");
        EXPECT_TRUE(is_directory(c.folder)) << c.folder;
        // The file goes into that folder.
        glfw_positions_store(5, {1, 2, 3, 4});
        // Five fields of four bytes: key, x, y, width and height.
        EXPECT_EQ(read_file(c.folder + "/glfw_window_positions").size(), 20u) << c.folder;
        glfw_positions_close_folder();
    }
}

TEST_F(glfw_logic, without_an_application_data_directory_the_layer_stops)
{
    environment_override environment;
    environment.set("APPDATA", nullptr);
    environment.set("XDG_CONFIG_HOME", nullptr);
    environment.set("HOME", "");
    // The call ends the process, so EXPECT_EXIT runs it in a child and checks the exit code and
    // the error output there.
    EXPECT_EXIT(glfw_initialize(0, "vireon"), testing::ExitedWithCode(1),
                "^window/glfw_positions.cpp:[0-9]+ -- Your APPDATA environment variable is not set.\n");
}

std::string le32(int32_t value)
{
    std::string bytes(4, '\0');
    // Shifted out byte by byte from the unsigned value, so the expected bytes do not depend on the
    // machine's byte order: -5 becomes fb ff ff ff.
    for (int i = 0; i < 4; i++) bytes[i] = char(uint32_t(value) >> (8 * i));
    return bytes;
}

// The file has the position before the size, while glfw_window_geometry is initialised with width
// and height first. That is why the numbers change places between the store calls and the records
// expected below.
std::string record(int32_t key, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return le32(key) + le32(x) + le32(y) + le32(width) + le32(height);
}

TEST_F(glfw_logic, positions_file_keeps_one_little_endian_record_per_key)
{
    temporary_directory root;
    environment_override environment;
    environment.set("APPDATA", root.path.c_str());
    glfw_positions_open_folder("vireon");
    const std::string file = root.path + "/vireon/glfw_window_positions";

    glfw_window_geometry found{};
    EXPECT_FALSE(glfw_positions_find(-1, &found)); // no file yet

    glfw_positions_store(-1, {768, 464, 10, 20});
    glfw_positions_store(0x12345678, {300, 200, -5, 7});
    glfw_positions_store(-1, {800, 500, 30, 40}); // overwrites in place
    EXPECT_EQ(read_file(file), record(-1, 30, 40, 800, 500) + record(0x12345678, -5, 7, 300, 200));

    ASSERT_TRUE(glfw_positions_find(0x12345678, &found));
    EXPECT_EQ(found.window_x, -5);
    EXPECT_EQ(found.window_y, 7);
    EXPECT_EQ(found.width, 300);
    EXPECT_EQ(found.height, 200);
    EXPECT_FALSE(glfw_positions_find(99, &found));

    // A torn record at the end is neither found nor allowed to shift the next record.
    write_file(file, record(1, 1, 1, 1, 1) + record(2, 2, 2, 2, 2).substr(0, 7));
    EXPECT_FALSE(glfw_positions_find(2, &found));
    glfw_positions_store(3, {33, 33, 3, 3});
    // The file had 20 whole bytes and 7 torn ones. The new record starts at byte 20, over the torn
    // part, and not at byte 27, where no reader stepping by 20 would find it.
    EXPECT_EQ(read_file(file), record(1, 1, 1, 1, 1) + record(3, 3, 3, 33, 33));
    ASSERT_TRUE(glfw_positions_find(3, &found));
    EXPECT_EQ(found.width, 33);

    // A file that cannot be opened for writing saves nothing and stops nothing.
    std::remove(file.c_str());
    // A directory under the file's name makes opening for writing fail for every user, root
    // included, which permission bits would not.
    mkdir(file.c_str(), 0700);
    glfw_positions_store(4, {1, 1, 1, 1});
    EXPECT_FALSE(glfw_positions_find(4, &found));
    glfw_positions_close_folder();
}

// A mark is made once: the first call makes it and says it was not there, every later call (also
// after the folder was closed and opened again, as at the next start) finds it. Without a folder
// nothing is marked.
TEST_F(glfw_logic, a_mark_in_the_application_folder_is_found_from_the_second_time_on)
{
    temporary_directory root;
    environment_override environment;
    environment.set("APPDATA", root.path.c_str());
    EXPECT_FALSE(glfw_mark_once("help_shown")) << "no folder yet";
    glfw_positions_open_folder("vireon");
    EXPECT_FALSE(glfw_mark_once("help_shown"));
    EXPECT_EQ(read_file(root.path + "/vireon/help_shown"), "");
    EXPECT_TRUE(glfw_mark_once("help_shown"));
    // Each name is a mark of its own, so one that exists does not answer for another.
    EXPECT_FALSE(glfw_mark_once("another_mark"));
    glfw_positions_close_folder();
    glfw_positions_open_folder("vireon");
    EXPECT_TRUE(glfw_mark_once("help_shown"));
    glfw_positions_close_folder();
}

// A first window: 80 % of the work area, centred on it, never below its smallest size.
TEST(glfw_first_geometry, takes_most_of_the_work_area_centered)
{
    struct first_case {
        const char* name;
        glfw_work_area area;
        glfw_window_geometry expected; // width, height, x, y
    };
    // Sizes and margins are rounded down: of 1053 rows 80 % is 842, and the top is 27 + (1053 -
    // 842) / 2 = 132. At 800 x 600 only the width is raised, from 640 to 768. When the window is
    // larger than the area, centring would give a negative margin, so it starts at the area's own
    // corner.
    const first_case cases[] = {
        {"the test display", {0, 0, 1280, 800}, {1024, 640, 128, 80}},
        {"a full HD screen with a panel on top", {0, 27, 1920, 1053}, {1536, 842, 192, 132}},
        {"a second monitor to the right", {1920, 0, 2560, 1440}, {2048, 1152, 2176, 144}},
        {"a small screen: the smallest size", {0, 0, 800, 600}, {768, 480, 16, 60}},
        {"smaller than the smallest size", {10, 20, 640, 400}, {768, 464, 10, 20}},
    };
    for (const first_case& c : cases) {
        const glfw_window_geometry got = glfw_first_geometry(c.area, 768, 464);
        EXPECT_EQ(got.width, c.expected.width) << c.name;
        EXPECT_EQ(got.height, c.expected.height) << c.name;
        EXPECT_EQ(got.window_x, c.expected.window_x) << c.name;
        EXPECT_EQ(got.window_y, c.expected.window_y) << c.name;
    }
}

// Two monitors side by side, the second larger; the default size is the program's window's.
TEST(glfw_checked_geometry, keeps_what_fits_and_replaces_each_field_that_does_not)
{
    // Together the monitors span x from 0 to 3199, but rows 800 to 1079 exist on the second one
    // only.
    const glfw_work_area areas[] = {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
    constexpr int32_t W = 768, H = 464; // default size
    struct geometry_case {
        const char* name;
        glfw_window_geometry asked;    // width, height, x, y
        glfw_window_geometry expected; //
        int32_t area_count = 2;
    };
    // Size and position are judged apart, and each is replaced as a pair: the size by the default,
    // the position by -1, -1, which stands for none. A size must reach the smallest one and fit a
    // single monitor. A position needs the top edge on a monitor's rows with 32 of its pixels on
    // that same monitor: x = 3168 leaves 32 and is kept, 3169 leaves 31 and is dropped. At
    // INT32_MAX, x + width exceeds 32 bits, and the position must still be dropped.
    const geometry_case cases[] = {
        {"a record that fits", {800, 600, 100, 50}, {800, 600, 100, 50}},
        {"not remembered", {W, H, -1, -1}, {W, H, -1, -1}},
        {"width 0", {0, 600, 100, 50}, {W, H, 100, 50}},
        {"below the smallest size", {100, 100, 100, 50}, {W, H, 100, 50}},
        {"one side below the smallest size", {1000, H - 1, 100, 50}, {W, H, 100, 50}},
        {"negative height", {800, -600, 100, 50}, {W, H, 100, 50}},
        {"larger than every monitor", {100000, 100000, 100, 50}, {W, H, 100, 50}},
        {"larger than the first monitor, fits the second", {1900, 1000, 1290, 40}, {1900, 1000, 1290, 40}},
        {"off every monitor", {800, 600, 5000, 5000}, {800, 600, -1, -1}},
        {"on the second monitor", {800, 600, 2000, 100}, {800, 600, 2000, 100}},
        {"title bar 31 pixels on the right edge", {800, 600, 3200 - 31, 100}, {800, 600, -1, -1}},
        {"title bar 32 pixels on the right edge", {800, 600, 3200 - 32, 100}, {800, 600, 3200 - 32, 100}},
        {"top edge on the last row", {800, 600, 1300, 1079}, {800, 600, 1300, 1079}},
        {"top edge below the last row", {800, 600, 1300, 1080}, {800, 600, -1, -1}},
        {"top edge below the first monitor's last row", {800, 600, 100, 800}, {800, 600, -1, -1}},
        {"a narrow window wholly on a monitor", {W, H, 1280 - W, 0}, {W, H, 1280 - W, 0}},
        {"at the end of the 32-bit range", {800, 600, INT32_MAX, INT32_MAX}, {800, 600, -1, -1}},
        {"without monitors", {800, 600, 100, 50}, {W, H, -1, -1}, 0},
    };
    for (const geometry_case& c : cases) {
        // The first W, H is the size put in place of a rejected one, the second the smallest size
        // accepted. They differ only in the last checks of this test.
        glfw_window_geometry got = glfw_checked_geometry(c.asked, W, H, W, H, areas, c.area_count);
        EXPECT_EQ(got.width, c.expected.width) << c.name;
        EXPECT_EQ(got.height, c.expected.height) << c.name;
        EXPECT_EQ(got.window_x, c.expected.window_x) << c.name;
        EXPECT_EQ(got.window_y, c.expected.window_y) << c.name;
    }
    // A window narrower than the grip needs its whole top edge on the monitor.
    const glfw_work_area one[] = {{0, 0, 1280, 800}};
    // At 1260 the 20 pixel wide window covers columns 1260 to 1279 and just fits. One pixel
    // further only 19 remain, and the position is dropped.
    EXPECT_EQ(glfw_checked_geometry({20, 20, 1260, 0}, 20, 20, 20, 20, one, 1).window_x, 1260);
    EXPECT_EQ(glfw_checked_geometry({20, 20, 1261, 0}, 20, 20, 20, 20, one, 1).window_x, -1);
    // Without a smallest size of its own a window may be remembered smaller than its default, but
    // never with an empty side.
    EXPECT_EQ(glfw_checked_geometry({300, 200, 0, 0}, W, H, 0, 0, one, 1).width, 300);
    EXPECT_EQ(glfw_checked_geometry({0, 200, 0, 0}, W, H, 0, 0, one, 1).width, W);
    EXPECT_EQ(glfw_checked_geometry({300, 0, 0, 0}, W, H, 0, 0, one, 1).height, H);
}

} // namespace
