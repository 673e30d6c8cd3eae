// The keyboard and mouse commands of the real program: vireon on a private X display, fed by the
// simulated rtl_tcp server, playing into the headless sound harness, driven with xdotool. The
// simulator's command log shows every centre frequency the program tunes to; out.raw holds every
// sound frame it played; screenshots show where the stations are drawn.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "app/option.h"
#include "tests/support/receiver_e2e.h"
#include "ui/user.h"

namespace {

// The program with the help its first start shows: the first Escape hides it.
class commands_e2e : public receiver_e2e {
protected:
    commands_e2e() { launch_.help = true; }
};

// [SECTION] Keys and the command log

TEST_F(commands_e2e, a_typed_frequency_and_enter_retune_the_receiver)
{
    ASSERT_NO_FATAL_FAILURE(start("noise -45\n", {"--rate", "240000", "--minutes", "0.2", "--less"}));
    ASSERT_TRUE(wait_for_center(132000000)) << log_text();
    // The leading zero is ignored and the seventh decimal is not taken (it would round up to
    // 145,500,001 Hz).
    keys({"0", "1", "4", "5", "period", "5", "0", "0", "0", "0", "0", "9", "Return"});
    EXPECT_TRUE(wait_for_center(145500000)) << log_text();
    for (long center : centers()) {
        EXPECT_TRUE(center == 132000000 || center == 145500000) << log_text();
    }
    close_with_escape(2); // the help, then the program
}

// Through a 2000 MHz up-converter a typed 200 MHz would put the tuner at 2200 MHz, beyond what
// its command carries: nothing goes to the tuner, the centre stays, and the message box says why,
// a box as wide as its one line. A centre that fits is then tuned as usual.
TEST_F(commands_e2e, a_center_beyond_the_tuner_is_refused_and_the_message_box_says_why)
{
    ASSERT_NO_FATAL_FAILURE(start(
        "noise -45\n", {"--rate", "240000", "--minutes", "0.2", "--less", "--offset", "2000", "--center", "100"}));
    ASSERT_TRUE(wait_for_center(2100000000)) << log_text();
    keys({"F1"}); // the help
    keys({"2", "0", "0", "Return"});
    const std::string notice = "Centre plus converter offset is 2200.000000 MHz, outside the tuner's range: not tuned.";
    EXPECT_TRUE(wait_until([&] { return session_.process.err().find(notice + "\n") != std::string::npos; }, 20))
        << log_text();

    // The box's orange frame, 3 pixels inside its left edge, halfway down the window.
    const int box_x0 = 384 - static_cast<int>(8 * notice.size() + 32) / 2;
    const std::string shot = session_.directory.path + "/shot.png";
    bool boxed = wait_until(
        [&] {
            if (!x_screenshot(session_.display, session_.window, shot)) return false;
            rgb_image image = read_rgb_image(shot);
            if (image.height != WINDOW_HEIGHT) return false;
            auto orange = [&](int x) {
                return image.at(x, 231, 0) == 255 && image.at(x, 231, 1) == 153 && image.at(x, 231, 2) == 51;
            };
            return orange(box_x0 + 3) && !orange(box_x0 + 1) && !orange(box_x0 + 6);
        },
        20);
    EXPECT_TRUE(boxed) << "no box of the notice's width at x " << box_x0 << "\n" << log_text();

    keys({"1", "4", "5", "Return"}); // 2145 MHz at the tuner
    EXPECT_TRUE(wait_for_center(2145000000)) << log_text();
    for (long center : centers()) EXPECT_TRUE(center == 2100000000 || center == 2145000000) << log_text();
    close_with_escape(1);
}

// The first Escape hides the help, the second drops the typed text, the third stops the
// recording, the fourth ends the program; each only once the one before has acted.
TEST_F(commands_e2e, escape_undoes_one_thing_per_press_and_then_closes)
{
    ASSERT_NO_FATAL_FAILURE(
        start("noise -45\ncarrier 132.01M -20\n", {"--rate", "240000", "--minutes", "0.2", "--less"}));
    ASSERT_TRUE(wait_for_center(132000000)) << log_text();
    keys({"I", "1"}); // record the IQ stream; start typing a frequency
    std::string recording;
    ASSERT_TRUE(wait_until(
        [&] {
            std::string err = session_.process.err();
            size_t at = err.find("Created ");
            if (at == std::string::npos) return false;
            recording = err.substr(at + 8, err.find('\n', at) - at - 8);
            return true;
        },
        20))
        << log_text();
    const std::string path = session_.directory.path + "/" + recording;
    auto size_of = [&] {
        struct stat status;
        return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1L;
    };

    keys({"Escape"}); // the help
    const long after_first = size_of();
    EXPECT_TRUE(wait_until([&] { return size_of() > after_first + 100000; }, 20)) << "the recording goes on";
    EXPECT_EQ(session_.process.err().find("Closing"), std::string::npos);

    keys({"Escape"}); // the typed "1"
    const long after_second = size_of();
    EXPECT_TRUE(wait_until([&] { return size_of() > after_second + 100000; }, 20)) << "the recording still goes on";
    EXPECT_EQ(session_.process.err().find("Closing"), std::string::npos);

    keys({"Escape"}); // the recording
    const std::string closing = "Closing " + recording;
    ASSERT_TRUE(wait_until([&] { return session_.process.err().find(closing) != std::string::npos; }, 20))
        << log_text();
    // The recorder clears the file's name right after that line: give the window a few frames to
    // see it, or the next Escape would stop the (already stopped) recording once more.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    keys({"2", "Return"});
    EXPECT_TRUE(wait_for_center(2000000)) << "the typed 1 was dropped: 2 MHz, not 12\n" << log_text();

    close_with_escape(1);
}

// Two zoom levels, the steps at each, and what a held key does: a held bracket moves the band
// once, a held minus keeps stepping.
TEST_F(commands_e2e, bracket_and_minus_keys_step_the_center_by_the_span)
{
    ASSERT_NO_FATAL_FAILURE(
        start("noise -45\n", {"--minutes", "0.2", "--fft-size", "4096x512", "--undersample", "--less"}));
    ASSERT_TRUE(wait_for_center(132000000)) << log_text();

    const struct {
        const char* key;
        long center;
    } whole_band[] = {{"bracketright", 134000000}, {"equal", 134020000}};
    for (const auto& step : whole_band) {
        keys({step.key});
        ASSERT_TRUE(wait_for_center(step.center)) << step.key << "\n" << log_text();
    }

    // Zoomed in all the way: 31 notches of the wheel over the main waterfall.
    xdotool(session_.display,
            {"mousemove", "--window", session_.window, "500", "200", "click", "--repeat", "31", "--delay", "20", "4"});
    const struct {
        const char* key;
        long center;
    } zoomed[] = {{"bracketleft", 134010000}, {"minus", 134009900}};
    for (const auto& step : zoomed) {
        keys({step.key});
        ASSERT_TRUE(wait_for_center(step.center)) << step.key << "\n" << log_text();
    }

    const size_t before_holding = centers().size();
    xdotool(session_.display, {"keydown", "bracketleft"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // well past the auto-repeat delay
    xdotool(session_.display, {"keyup", "bracketleft"});
    xdotool(session_.display, {"keydown", "minus"});
    bool repeated = wait_until([&] { return !centers().empty() && centers().back() <= 133999900 - 300; }, 20);
    xdotool(session_.display, {"keyup", "minus"});
    ASSERT_TRUE(repeated) << "a held minus repeats\n" << log_text();

    // After the one move of the bracket, only hundreds of Hz steps downward.
    const std::vector<long> sent = centers();
    const std::vector<long> held(sent.begin() + static_cast<long>(before_holding), sent.end());
    ASSERT_GE(held.size(), 2u) << log_text();
    EXPECT_EQ(held[0], 133999900) << log_text();
    for (size_t i = 1; i < held.size(); i++) {
        EXPECT_LT(held[i], held[i - 1]) << log_text();
        EXPECT_EQ((133999900 - held[i]) % 100, 0) << log_text();
        EXPECT_GT(held[i], 133999900 - 10000) << "the bracket moved again\n" << log_text();
    }
    close_with_escape(2);
}

// [SECTION] The mouse over the main waterfall

// A station on the air for the first 4 seconds of the stream, with a 1 kHz tone, and two steady
// carriers; 240,000 samples/s around 132 MHz (131.88 to 132.12 MHz), 12 s of history.
const double STATION = 132.08e6;
const double CARRIERS[] = {131.96e6, 132.04e6};
const char* const MOUSE_SCENE = "noise -45\n"
                                "am 132.08M -20 tones=1000 on=0 off=4\n"
                                "carrier 131.96M -20\n"
                                "carrier 132.04M -20\n";

constexpr int BRIGHT = 140;

// The window column of the brightest line within 12 pixels of x over the rows first..last: the
// column that is brightest in most rows.
int line_column(const rgb_image& image, int x, int first, int last)
{
    std::vector<int> votes(25, 0);
    for (int row = first; row <= last; row++) {
        int best = x - 12;
        for (int c = x - 12; c <= x + 12; c++) {
            if (brightness(image, c, row) > brightness(image, best, row)) best = c;
        }
        votes[best - (x - 12)]++;
    }
    return x - 12 + static_cast<int>(std::max_element(votes.begin(), votes.end()) - votes.begin());
}

// The played sound from frame `from` on, left channel, as floats; empty when the file is shorter.
std::vector<float> sound_frames(const std::string& path, long from, long count)
{
    std::ifstream file(path, std::ios::binary);
    file.seekg(from * 4);
    std::vector<int16_t> raw(static_cast<size_t>(count) * 2);
    if (!file.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * 2))) return {};
    std::vector<float> left(static_cast<size_t>(count));
    for (long i = 0; i < count; i++) left[i] = raw[2 * i] / 32768.0f;
    return left;
}

long sound_length(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size / 4) : 0;
}

// The first frame from `from` on that is not silent; -1 when there is none yet.
long first_sound(const std::string& path, long from)
{
    long length = sound_length(path);
    if (length <= from) return -1;
    std::vector<float> frames = sound_frames(path, from, length - from);
    for (size_t i = 0; i < frames.size(); i++) {
        if (frames[i] != 0) return from + static_cast<long>(i);
    }
    return -1;
}

// The share of the sound's power (its mean taken out) within 15 Hz of the frequency, measured
// through a Hann window: about 1 for a clean tone, about 30 / 5000 for noise in a 5 kHz channel.
double tone_share(const std::vector<float>& sound, double frequency)
{
    const size_t n = sound.size();
    double mean = 0;
    for (float v : sound) mean += v;
    mean /= static_cast<double>(n);
    std::vector<double> windowed(n);
    double energy = 0;
    for (size_t i = 0; i < n; i++) {
        double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        windowed[i] = (sound[i] - mean) * w;
        energy += windowed[i] * windowed[i];
    }
    const double bin = static_cast<double>(SOUND_RATE) / static_cast<double>(n);
    double near = 0;
    for (long k = std::lround((frequency - 15) / bin); k <= std::lround((frequency + 15) / bin); k++) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; i++) {
            double phase =
                2 * std::numbers::pi * static_cast<double>(k) * static_cast<double>(i) / static_cast<double>(n);
            re += windowed[i] * std::cos(phase);
            im -= windowed[i] * std::sin(phase);
        }
        near += re * re + im * im;
    }
    // Parseval: the whole spectrum holds n times the energy, half of it at negative frequencies.
    return energy > 0 ? 2 * near / (static_cast<double>(n) * energy) : 0;
}

// The tone share of the 0.7 s of sound that start 0.15 s after frame `onset`, once played.
double tone_share_after(const std::string& path, long onset, double frequency)
{
    const long from = onset + SOUND_RATE * 15 / 100, count = SOUND_RATE * 7 / 10;
    std::vector<float> sound;
    wait_until([&] { return !(sound = sound_frames(path, from, count)).empty(); }, 20);
    return sound.empty() ? -1 : tone_share(sound, frequency);
}

TEST_F(commands_e2e, clicks_tune_in_frequency_and_time_and_the_wheel_zooms_about_the_pointer)
{
    ASSERT_NO_FATAL_FAILURE(
        start(MOUSE_SCENE, {"--rate", "240000", "--minutes", "0.2", "--fft-size", "1024x512", "--less"}));
    keys({"F1"}); // the help screen shown at start-up would cover the waterfall
    option_sample_rate = 240000;
    option_main_fft_width = 1024;
    output.actual_frequency = 132000000;
    output.upconverter_frequency = 0;
    const int station = PANEL_WIDTH + static_cast<int>(std::floor(frequency_to_x(STATION) * WATERFALL_WIDTH));

    // Wait until the station's 4 seconds on the air (128 rows) are in view with at least 40 dark
    // rows above them: it is off the air now, and only the history still holds its tone.
    const std::string shot = session_.directory.path + "/shot.png";
    int run_top = 0, run_bottom = 0;
    bool in_view = wait_until(
        [&] {
            if (!x_screenshot(session_.display, session_.window, shot)) return false;
            rgb_image image = read_rgb_image(shot);
            if (image.height != WINDOW_HEIGHT) return false;
            int row = WATERFALL_TOP + 1;
            while (row < WINDOW_HEIGHT && line_brightness(image, station, row) < BRIGHT) row++;
            run_top = row;
            while (row < WINDOW_HEIGHT && line_brightness(image, station, row) >= BRIGHT) row++;
            run_bottom = row - 1;
            return run_top - WATERFALL_TOP >= 40 && run_bottom - run_top >= 100;
        },
        60);
    ASSERT_TRUE(in_view) << "the station's time on the air never came into view\n" << session_.process.err();

    // A click into the middle of that time: the sound from then on is the station's tone.
    const std::string sound = session_.played_sound();
    const long before_click = sound_length(sound);
    x_click(session_.display, session_.window, station, (run_top + run_bottom) / 2, 1);
    long onset = -1;
    ASSERT_TRUE(wait_until([&] { return (onset = first_sound(sound, before_click)) >= 0; }, 20))
        << session_.process.err();
    EXPECT_GT(tone_share_after(sound, onset, 1000), 0.5) << "the clicked moment holds the station's tone";

    // The right button stops the demodulator: the sound falls silent.
    x_click(session_.display, session_.window, station, (run_top + run_bottom) / 2, 3);
    const long at_stop = sound_length(sound);
    EXPECT_TRUE(wait_until(
        [&] {
            long length = sound_length(sound);
            return length > at_stop + SOUND_RATE / 2 && first_sound(sound, length - SOUND_RATE / 2) < 0;
        },
        20))
        << "the demodulator goes on after the right button";

    // The same column at the top row is "now", when the station is off the air: noise only.
    const long before_second = sound_length(sound);
    x_click(session_.display, session_.window, station, WATERFALL_TOP + 1, 1);
    ASSERT_TRUE(wait_until([&] { return (onset = first_sound(sound, before_second)) >= 0; }, 20));
    EXPECT_LT(tone_share_after(sound, onset, 1000), 0.1) << "now the station is off the air";

    // The wheel: two notches zoom by the square root of two, four by two, about the pointer: the
    // carriers' distances from it grow by those factors.
    rgb_image image = read_rgb_image(shot);
    const int first = WATERFALL_TOP + 3, last = WATERFALL_TOP + 60;
    const int pointer = PANEL_WIDTH + static_cast<int>(frequency_to_x(132.01e6) * WATERFALL_WIDTH);
    int before[2];
    for (int i = 0; i < 2; i++) {
        int expected = PANEL_WIDTH + static_cast<int>(std::floor(frequency_to_x(CARRIERS[i]) * WATERFALL_WIDTH));
        before[i] = line_column(image, expected, first, last);
    }
    for (double factor : {std::sqrt(2.0), 2.0}) {
        xdotool(session_.display, {"mousemove", "--window", session_.window, std::to_string(pointer), "200", "click",
                                   "--repeat", "2", "--delay", "20", "4"});
        int after[2] = {0, 0};
        bool zoomed = wait_until(
            [&] {
                if (!x_screenshot(session_.display, session_.window, shot)) return false;
                image = read_rgb_image(shot);
                if (image.height != WINDOW_HEIGHT) return false;
                for (int i = 0; i < 2; i++) {
                    int expected = pointer + static_cast<int>(std::lround((before[i] - pointer) * factor));
                    after[i] = line_column(image, expected, first, last);
                    if (std::abs(after[i] - expected) > 2) return false;
                }
                return true;
            },
            10);
        EXPECT_TRUE(zoomed) << "zoom " << factor << ": carriers at " << before[0] << ", " << before[1] << " moved to "
                            << after[0] << ", " << after[1] << " about " << pointer;
    }

    close_with_escape(1);
}

} // namespace
