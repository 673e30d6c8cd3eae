// The main window of the real program: vireon on a private X display, playing into the headless
// sound harness, driven with xdotool and seen through screenshots. The connection notice comes and
// goes with the simulated rtl_tcp server; the panel's controls reach the server (its command log)
// and show their state; the playback marker points at a click into the waterfall; and the layout
// follows the window to a larger size.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/receiver_e2e.h"

namespace {

// A screenshot's pixel at x and `row` pixels from the window's top.
std::vector<int> pixel(const rgb_image& image, int x, int row)
{
    return {image.at(x, row, 0), image.at(x, row, 1), image.at(x, row, 2)};
}
bool is_orange(const std::vector<int>& p)
{
    return p[0] == 255 && p[1] == 153 && p[2] == 51;
}
bool is_white(const std::vector<int>& p)
{
    return p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
}
// The top rows of a radio button: green when selected, brown when not.
bool is_green(const std::vector<int>& p)
{
    return p[1] > 150 && p[0] < 30 && p[2] < 30;
}
bool is_brown(const std::vector<int>& p)
{
    return p[0] > 80 && p[0] > p[1] && p[1] > p[2];
}

// The program with the help its first start shows.
class main_window_e2e : public receiver_e2e {
protected:
    main_window_e2e() { launch_.help = true; }

    // A screenshot once it has the given size and shows what condition looks for; the last one
    // taken when that never happened within 20 s.
    template <typename F>
    rgb_image screenshot_when(int width, int height, F condition, bool* happened)
    {
        rgb_image image;
        *happened = wait_until(
            [&] {
                image = screenshot("window");
                return image.width == width && image.height == height && condition(image);
            },
            20);
        return image;
    }

    bool log_has(const std::string& line)
    {
        auto logged = [&] { return ("\n" + read_file(simulator_.log)).find("\n" + line + "\n") != std::string::npos; };
        return wait_until(logged, 20);
    }
};

TEST_F(main_window_e2e, notices_controls_marker_and_layout_of_the_real_program)
{
    const int port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start_vireon({"--server", "127.0.0.1", "--port", std::to_string(port), "--minutes", "0.2",
                                          "--fft-size", "4096x512", "--undersample"}));
    x_move_pointer(session_.display, session_.window, 400, 200);
    bool seen = false;

    // The help box of the first start: 536 x 384 in the middle of the 768 x 464 window, its orange
    // frame 3 pixels inside its left edge (x 116 + 3).
    auto help_shown = [](const rgb_image& i) { return is_orange(pixel(i, 119, 231)); };
    // With no server the connection notice shows instead, as wide as its longest line, with why the
    // last attempt failed: it is never hidden by the help, which waits for the connection.
    const strings notice = {"Connecting to rtl_tcp at address 127.0.0.1 port " + std::to_string(port) + "...",
                            "The server is not accepting connections.", " ",
                            "Use the command line options --server and --port if your rtl_tcp is elsewhere,",
                            "or visit docs/manual.md to read the manual."};
    size_t longest = 0;
    for (const std::string& line : notice) longest = std::max(longest, line.size());
    const int notice_x0 = 384 - int(8 * longest + 32) / 2, notice_row = 231;
    auto notice_shown = [&](const rgb_image& i) { return is_orange(pixel(i, notice_x0 + 3, notice_row)); };
    rgb_image image = screenshot_when(768, 464, notice_shown, &seen);
    EXPECT_TRUE(seen) << "connection notice at x " << notice_x0 + 3 << "\n" << session_.process.err();
    EXPECT_FALSE(help_shown(image)) << "the help box over the connection notice";
    // The line with the cause: white text in the lower half of the notice's second line (5 lines,
    // 112 rows high, centred: the second line's 16 rows start at row 208). Without that line these
    // rows would lie in the blank line below the first.
    int text = 0;
    for (int row = 216; row < 223; row++)
        for (int x = 384 - 4 * 40; x < 384 + 4 * 40; x++) text += is_white(pixel(image, x, row));
    EXPECT_GT(text, 0) << "the cause line";

    // Once the server runs the notice goes and the help of the first start shows; F1 hides it.
    write_file(scene_path_, "noise -45\ncarrier 132.3M -20\n");
    ASSERT_NO_FATAL_FAILURE(start_server(port));
    image = screenshot_when(768, 464, help_shown, &seen);
    EXPECT_TRUE(seen) << "the help box once connected\n" << session_.process.err();
    x_key(session_.display, "F1");
    image = screenshot_when(
        768, 464, [&](const rgb_image& i) { return !notice_shown(i) && !help_shown(i); }, &seen);
    EXPECT_TRUE(seen) << "the help or the notice stayed\n" << session_.process.err();

    // Panel controls reach the tuner: direct sampling from the I branch, gain 30 dB (the slider's
    // value 30.05 at x 171, rounded).
    click(190, 46);
    EXPECT_TRUE(log_has("9 1")) << read_file(simulator_.log);
    click(171, 106);
    EXPECT_TRUE(log_has("4 300")) << read_file(simulator_.log);
    // USB instead of the default AM.
    click(180, 206);
    x_move_pointer(session_.display, session_.window, 700, 400); // off the panel: no hover colours
    image = screenshot_when(
        768, 464, [](const rgb_image& i) { return is_green(pixel(i, 170, 200)) && is_brown(pixel(i, 98, 200)); },
        &seen);
    EXPECT_TRUE(seen) << "USB selected, AM not";
    EXPECT_TRUE(is_green(pixel(image, 186, 40))) << "direct sampling I selected";
    EXPECT_TRUE(is_brown(pixel(image, 146, 40))) << "direct sampling Off not selected";

    // A click into the main waterfall tunes there and plays from that moment: the marker's tip is
    // where the pointer was (x 600.5, row 200.5 from the top).
    click(600, 200);
    auto marker_at = [](int tip_x, int tip_row) {
        return [=](const rgb_image& i) {
            return is_white(pixel(i, tip_x, tip_row + 12)) && !is_white(pixel(i, tip_x, tip_row - 4)) &&
                   !is_white(pixel(i, tip_x + 10, tip_row + 12));
        };
    };
    image = screenshot_when(768, 464, marker_at(600, 200), &seen);
    EXPECT_TRUE(seen) << "playback marker below (600, 200)";

    // The signal waterfall's scale (its 0 kHz tick at x 128) ends at the panel, 321 rows from the
    // top, the waterfall itself sliding below the window's edge.
    EXPECT_GE(brightness(image, 127, 321) + brightness(image, 128, 321), 300) << "0 kHz tick";

    // At 1280 x 800 the panel keeps its place under the window's top; both small waterfalls fit,
    // the audio waterfall's 5 kHz tick near the bottom; the marker keeps its frequency and moment
    // in the larger main waterfall (x 256 + 2 x 344.5, row 800 - 263.5 / 368 x 704).
    xdotool(session_.display, {"windowmove", session_.window, "0", "0"});
    xdotool(session_.display, {"windowsize", session_.window, "1280", "800"});
    image = screenshot_when(
        1280, 800,
        [&](const rgb_image& i) {
            return brightness(i, 127, 321) + brightness(i, 128, 321) >= 300 &&
                   brightness(i, 196, 745) + brightness(i, 196, 746) + brightness(i, 196, 747) >= 300 &&
                   marker_at(945, 296)(i);
        },
        &seen);
    EXPECT_TRUE(seen) << "layout at 1280 x 800";
    EXPECT_TRUE(is_green(pixel(image, 170, 200)) && is_green(pixel(image, 186, 40))) << "panel at the top";

    // Escape ends the program: nothing is left to cancel.
    close_with_escape();
}

} // namespace
