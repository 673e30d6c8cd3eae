/*
 * Runs the receiver program under a sound harness against a simulated server, operates its window
 * with keys and clicks, and measures what it plays and shows. start writes the scene, starts the
 * simulator and then the program, which needs the simulator's port. Most checks then poll files
 * that grow during the run: the played sound, the error output and the simulator's command log.
 * Positions in the sound are counted in frames from the start of the recording.
 */
#include "tests/support/receiver_e2e.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

long file_size(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : 0;
}

// The played sound from frame `from` on, `count` frames of raw 16-bit stereo; empty when the file
// is not that long yet.
std::string sound_bytes(const std::string& path, long from, long count)
{
    std::ifstream file(path, std::ios::binary);
    file.seekg(from * 4);
    std::string bytes(static_cast<size_t>(count) * 4, '\0');
    // All or nothing: a range only partly written counts as not there, so callers can poll until
    // it is complete.
    if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return "";
    return bytes;
}

void copy_if_there(const std::string& from, const std::string& to)
{
    std::error_code ignored;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ignored);
}

} // namespace

// Must be called while a test runs, since it asks for the current one. Slashes in parameterized
// names become underscores, so Prefix/Suite and Test/0 give one folder, Prefix_Suite.Test_0. It is
// emptied first, so no results of an earlier run remain.
std::string e2e_output_folder()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string folder = std::string(E2E_OUTPUT) + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Kills the whole group, because the started process is the harness and the program runs under it.
// wait then reaps it and clears pid, which leaves the member's own destructor nothing to do.
vireon_session::~vireon_session()
{
    if (process.pid <= 0) return;
    kill(-process.pid, SIGKILL);
    process.wait(10);
}

void receiver_e2e::SetUp()
{
    output_ = e2e_output_folder();
    scene_path_ = session_.directory.path + "/test.scene";
}

// Saves the evidence before the session's temporary directory is removed. Files that were never
// made are skipped, so this also works after a failed start.
void receiver_e2e::TearDown()
{
    copy_if_there(session_.played_sound(), output_ + "/played.raw");
    copy_if_there(simulator_.log, output_ + "/commands.log");
    copy_if_there(scene_path_, output_ + "/test.scene");
    if (!session_.process.err_path.empty()) write_file(output_ + "/vireon.err", session_.process.err());
}

void receiver_e2e::start_server(int port, const strings& arguments)
{
    strings argv = {"--scene", scene_path_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    start_simulator(simulator_, RTL_TCP_SIM, session_.directory.path, argv, port);
}

void receiver_e2e::start_vireon(const strings& arguments)
{
    strings argv = {SOUND_HARNESS, "--dir", session_.directory.path + "/sound", VIREON_PATH};
    // The smallest window, where the tests' pixel positions lie; a later --window wins.
    if (launch_.smallest_window) argv.insert(argv.end(), {"--window", "768x464"});
    // Without the help, which a first start shows over the waterfall: a test that starts the
    // program twice in its folder has a first start and a later one.
    if (!launch_.help) argv.push_back("--no-help");
    // The caller's arguments come last so that they can override the defaults above. The same
    // holds for launch_.environment below: a later entry for a name replaces the earlier one.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_options options;
    options.working_directory = session_.directory.path;
    options.environment = {"XDG_CONFIG_HOME=" + session_.directory.path};
    options.environment.insert(options.environment.end(), launch_.environment.begin(), launch_.environment.end());
    start_background(session_.process, argv, session_.directory.path, options);
    session_.window = x_find_window(session_.display, "^Vireon SDR$");
    ASSERT_FALSE(session_.window.empty()) << session_.process.err();
    // The window exists before it is mapped, and a key sent before then is lost.
    process_result mapped = xdotool(session_.display, {"search", "--sync", "--onlyvisible", "--name", "^Vireon SDR$"});
    ASSERT_EQ(mapped.exit_status, 0) << mapped.err;
    x_move_pointer(session_.display, session_.window, 500, 200);
}

// A fatal failure returns only from the function it occurs in, so each step is wrapped to stop
// this one too.
void receiver_e2e::start(const std::string& scene, const strings& arguments, int port,
                         const strings& simulator_arguments)
{
    write_file(scene_path_, scene);
    ASSERT_NO_FATAL_FAILURE(start_server(port, simulator_arguments));
    strings argv = {"--server", "127.0.0.1", "--port", std::to_string(simulator_.port)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_NO_FATAL_FAILURE(start_vireon(argv));
}

void receiver_e2e::keys(const strings& names)
{
    // Each batch of keys starts from the same pointer position, whatever was clicked before.
    x_move_pointer(session_.display, session_.window, 500, 200);
    strings arguments = {"key", "--delay", "30"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    xdotool(session_.display, arguments);
}

void receiver_e2e::click(int x, int row, int button)
{
    x_click(session_.display, session_.window, x, row, button);
}

rgb_image receiver_e2e::screenshot(const std::string& name)
{
    const std::string path = output_ + "/" + name + ".png";
    return x_screenshot(session_.display, session_.window, path) ? read_rgb_image(path) : rgb_image{};
}

long receiver_e2e::played_frames() const
{
    return file_size(session_.played_sound()) / 4;
}

// Waits as long as the missing sound takes to play, plus 20 seconds: with 2 * SOUND_RATE frames to
// go, 22 seconds. For sound already played the limit may shrink, even below zero, but wait_until
// tries the read before looking at the time. Returns an empty path when the sound never came.
std::string receiver_e2e::keep_sound(const std::string& name, long from, long count)
{
    std::string bytes;
    wait_until([&] { return !(bytes = sound_bytes(session_.played_sound(), from, count)).empty(); },
               20 + static_cast<double>(from + count - played_frames()) / SOUND_RATE);
    if (bytes.empty()) return "";
    const std::string path = output_ + "/" + name + ".raw";
    write_file(path, bytes);
    return path;
}

sound_measure receiver_e2e::heard(const std::string& name, long from, double seconds_after, double seconds,
                                  const std::string& channel)
{
    const long start = from + std::lround(seconds_after * SOUND_RATE), count = std::lround(seconds * SOUND_RATE);
    const std::string path = keep_sound(name, start, count);
    if (path.empty()) return {};
    // The start is already chosen in frames, so the analysis skips nothing more.
    return measure_sound(path, 0, channel);
}

// Looks at the first 16-bit sample of each 4-byte frame, so sound in the second channel alone is
// not found. A first nonzero sample at byte 8 of the range gives from + 2. Returns -1 after 20
// seconds of silence.
long receiver_e2e::first_sound_after(long from)
{
    long found = -1;
    wait_until(
        [&] {
            long length = played_frames();
            if (length <= from) return false;
            std::string bytes = sound_bytes(session_.played_sound(), from, length - from);
            for (size_t i = 0; i + 1 < bytes.size(); i += 4) {
                if (bytes[i] != 0 || bytes[i + 1] != 0) {
                    found = from + static_cast<long>(i / 4);
                    return true;
                }
            }
            return false;
        },
        20);
    return found;
}

std::vector<long> receiver_e2e::centers() const
{
    return simulator_centers(simulator_);
}

bool receiver_e2e::wait_for_center(long hertz)
{
    return wait_until(
        [&] {
            std::vector<long> sent = centers();
            // Only the latest centre counts; one that was sent and then replaced does not match.
            return !sent.empty() && sent.back() == hertz;
        },
        20);
}

strings receiver_e2e::created_files() const
{
    strings found;
    std::istringstream err(session_.process.err());
    for (std::string line; std::getline(err, line);) {
        // Only lines that begin with the 8 characters "Created " count; the rest of the line is
        // the name.
        if (line.rfind("Created ", 0) == 0) found.push_back(line.substr(8));
    }
    return found;
}

// Searches the output from the program's start, so text printed before the call matches at once.
bool receiver_e2e::wait_for_text(const std::string& text)
{
    return wait_until([&] { return session_.process.err().find(text) != std::string::npos; }, 20);
}

// Reads the error output only after the wait, so that messages printed on the way out are
// included. A time-out or a death by signal gives -1 and fails the status check.
void receiver_e2e::expect_clean_end()
{
    int status = session_.process.wait(30);
    std::string err = session_.process.err();
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("Possible memory leaks"), std::string::npos) << err;
}

void receiver_e2e::close_with_escape(int presses)
{
    for (int i = 0; i < presses; i++) keys({"Escape"});
    expect_clean_end();
}

void receiver_e2e::close_window()
{
    ASSERT_TRUE(x_close_window(session_.display, session_.window));
    expect_clean_end();
}

std::string receiver_e2e::log_text() const
{
    return "commands: " + read_file(simulator_.log) + "\n" + session_.process.err();
}

// Turns lines such as "tone_hz=440.5" into entries of the map; lines without "=" are skipped. A
// failing script marks the test as failed, but whatever it printed is still returned.
sound_measure sound_script(const strings& command)
{
    process_result analysis = run_process(command);
    EXPECT_EQ(analysis.exit_status, 0) << analysis.err;
    sound_measure measure;
    std::istringstream lines(analysis.out);
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (equals != std::string::npos) measure[line.substr(0, equals)] = std::atof(line.c_str() + equals + 1);
    }
    return measure;
}

sound_measure measure_sound(const std::string& path, double settle_seconds, const std::string& channel)
{
    return sound_script({SOUND_ANALYSIS, path, "--settle", std::to_string(settle_seconds), "--channel", channel});
}

// Maps a frequency to a fraction of the displayed span, 0.5 being the middle, and then to a window
// column right of the panel. With fft_width 1024, f equal to center gives 0.5 + 1/2048.
int waterfall_column(double f, double center, int sample_rate, int fft_width)
{
    // FFT bin k is drawn at the left edge of column k: a frequency shows half a bin to the right
    // of its bin's centre.
    double x = (f - center + 0.5 * sample_rate / fft_width) / sample_rate + 0.5;
    // floor, not a plain cast: a frequency just below the span must land left of PANEL_WIDTH, not
    // be rounded up onto the first column.
    return PANEL_WIDTH + static_cast<int>(std::floor(x * WATERFALL_WIDTH));
}

// False when either value is missing, as in the empty measure that heard returns on a time-out.
// The limits are exclusive: for 1000 Hz, 1002.9 passes and 1003 does not.
bool carries_tone(const sound_measure& sound, double hertz)
{
    auto tone = sound.find("tone_hz"), rest = sound.find("rest_db");
    return tone != sound.end() && rest != sound.end() && std::abs(tone->second - hertz) < 3 && rest->second > 3;
}

int brightness(const rgb_image& image, int x, int row)
{
    // The strongest channel, so a pure blue of 200 counts as 200 and not as a third of it.
    return std::max({image.at(x, row, 0), image.at(x, row, 1), image.at(x, row, 2)});
}

int line_brightness(const rgb_image& image, int x, int row)
{
    int best = 0;
    // Five columns are searched, so a line drawn up to two pixels off is still found.
    for (int c = x - 2; c <= x + 2; c++) best = std::max(best, brightness(image, c, row));
    return best;
}
