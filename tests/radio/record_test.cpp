// WAV recordings: real files in a fresh working directory, read back with Python's wave module and
// with soxi, headers checked byte by byte, names, messages and the failure paths.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "radio/radio.h"
#include "radio/record.h"
#include "tests/support/easy_test.h"
#include "tests/support/hex_text.h"
#include "tests/support/process.h"

namespace {

// [SECTION] Reading files back

uint32_t u32_at(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

uint16_t u16_at(const std::string& bytes, size_t offset)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

// Little-endian 16-bit samples as the file holds them.
std::string samples16(const std::vector<int>& samples)
{
    std::string bytes;
    for (int s : samples) {
        bytes += static_cast<char>(s & 0xFF);
        bytes += static_cast<char>((s >> 8) & 0xFF);
    }
    return bytes;
}

struct wave_reading {
    int channels = 0;
    int sample_width = 0;
    int rate = 0;
    long frames = 0;
    std::string frames_hex; // frames from first_frame on, as hexadecimal text
};

// What Python's wave module makes of the file: its parameters and the frames from first_frame on.
wave_reading read_with_python(const std::string& path, long first_frame = 0)
{
    const char* script = "import sys, wave\n"
                         "w = wave.open(sys.argv[1], 'rb')\n"
                         "first = int(sys.argv[2])\n"
                         "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                         "w.setpos(first)\n"
                         "print(w.readframes(w.getnframes() - first).hex())\n";
    process_result result = run_process({"/usr/bin/python3", "-c", script, path, std::to_string(first_frame)});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    wave_reading reading;
    std::istringstream out(result.out);
    out >> reading.channels >> reading.sample_width >> reading.rate >> reading.frames >> reading.frames_hex;
    return reading;
}

// soxi's channels, sample rate, precision, sample count and encoding, as one line.
std::string soxi_summary(const std::string& path)
{
    process_result result = run_process({"soxi", path});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::smatch channels, rate, precision, samples, encoding;
    if (!std::regex_search(result.out, channels, std::regex("Channels *: (\\d+)")) ||
        !std::regex_search(result.out, rate, std::regex("Sample Rate *: (\\S+)")) ||
        !std::regex_search(result.out, precision, std::regex("Precision *: (\\d+)-bit")) ||
        !std::regex_search(result.out, samples, std::regex("= (\\d+) samples")) ||
        !std::regex_search(result.out, encoding, std::regex("Sample Encoding *: ([^\\n]*)")))
        return "unreadable: " + result.out;
    long hz = std::lround(std::stod(rate[1].str())); // soxi writes 2880000 as 2.88e+06
    return channels[1].str() + " " + std::to_string(hz) + " " + precision[1].str() + " " + samples[1].str() + " " +
           encoding[1].str();
}

// Everything that f writes to standard error. A pipe, not a file, so that a lowered file size
// limit cannot cut the messages short.
template <typename F>
std::string capture_stderr(F f)
{
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    fflush(stderr);
    int saved = dup(2);
    dup2(ends[1], 2);
    close(ends[1]);
    f();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(ends[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    close(ends[0]);
    return text;
}

// The name shown in radio_output for the stream of type.
std::string shown_name(int type)
{
    easy_mutex_scope(&radio_output_mutex);
    if (type == RECORD_TYPE_AUDIO || type == RECORD_TYPE_AUDIO_STEREO) return radio_output.audio_filename;
    if (type == RECORD_TYPE_IQ) return radio_output.iq_filename;
    return radio_output.signal_filename;
}

std::string local_time_text()
{
    char text[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(text, sizeof text, "%Y%m%d %H%M%S", &local);
    return text;
}

// Lowers the file size limit for this process, as a full disk would stop writes; the write then
// fails with EFBIG instead of raising SIGXFSZ. Both are restored at the end of the scope.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes)
    {
        previous_handler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        struct rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previous_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    struct rlimit previous_;
    sighandler_t previous_handler_;
};

// [SECTION] Fixture

// Each test runs in its own empty working directory, with no recording open and no name shown.
class record_test : public easy_test {
protected:
    temporary_directory directory;
    std::filesystem::path previous_directory;
    struct radio_input snapshot = {};

    void SetUp() override
    {
        easy_test::SetUp();
        previous_directory = std::filesystem::current_path();
        std::filesystem::current_path(directory.path);
        std::memset(&radio_output, 0, sizeof radio_output);
        snapshot.demodulator_frequency = 100100000;
        // IQ files are named by the antenna frequency of the band's middle, without a timeline
        // the radio side's present tuning.
        radio_state = {};
        radio_state.actual_frequency = 100100000;
    }
    void TearDown() override
    {
        record_finish_all();
        std::filesystem::current_path(previous_directory);
        easy_test::TearDown();
    }

    // One block through the recorder; returns what it printed to standard error.
    std::string block(int entry, const void* data, int count, int rate, int type, int flag)
    {
        return capture_stderr([&] { record_wav_file(&recording[entry], data, count, rate, type, flag, &snapshot); });
    }
    std::string finish_all()
    {
        return capture_stderr([] { record_finish_all(); });
    }
    std::string open_name(int entry) { return recording[entry].filename ? recording[entry].filename : ""; }

    // A finished file's header against the layout, and its size fields against its real size. An
    // IQ file carries its LIST chunk between "fmt " and "data": header is where its samples begin.
    void expect_finished_header(const std::string& path, int channels, int rate, int bits, int align,
                                size_t header = 44)
    {
        std::string bytes = read_file(path);
        ASSERT_GE(bytes.size(), header) << path;
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32_at(bytes, 16), 16u);
        EXPECT_EQ(u16_at(bytes, 20), 1);
        EXPECT_EQ(u16_at(bytes, 22), channels);
        EXPECT_EQ(u32_at(bytes, 24), static_cast<uint32_t>(rate));
        EXPECT_EQ(u32_at(bytes, 28), static_cast<uint32_t>(rate * channels * bits / 8));
        EXPECT_EQ(u16_at(bytes, 32), align);
        EXPECT_EQ(u16_at(bytes, 34), bits);
        if (header != 44) {
            EXPECT_EQ(bytes.substr(36, 4), "LIST");
            EXPECT_EQ(44 + u32_at(bytes, 40) + (u32_at(bytes, 40) & 1) + 8, header)
                << "the data chunk follows the list";
        }
        EXPECT_EQ(bytes.substr(header - 8, 4), "data");
        EXPECT_EQ(u32_at(bytes, header - 4), bytes.size() - header);
        EXPECT_EQ((bytes.size() - header) % static_cast<size_t>(align), 0u) << "a sample frame cut short";
    }
};

// [SECTION] Formats

struct format_case {
    const char* name;
    int entry;
    int type;
    int rate;
    int channels;
    int bits;
    int align;
    std::vector<uint8_t> iq;   // the block for IQ
    std::vector<float> floats; // the block for audio, or I/Q pairs for signal
    int count;                 // samples (pairs for IQ and signal) in the block
    std::string expected;      // the block as the file must hold it
    const char* folder;
    const char* encoding; // as soxi names it
    const char* tail;     // after "MHz" in the name
};

TEST_F(record_test, writes_each_format_as_the_layout_says_and_reads_back)
{
    const format_case cases[] = {
        {"IQ",
         RECORDING_IQ,
         RECORD_TYPE_IQ,
         2880000,
         2,
         8,
         2,
         {0, 255, 128, 127, 1, 2},
         {},
         3,
         std::string("\x00\xff\x80\x7f\x01\x02", 6),
         "iq",
         "8-bit Unsigned Integer PCM",
         " IQ"},
        {"audio",
         RECORDING_AUDIO,
         RECORD_TYPE_AUDIO,
         48000,
         1,
         16,
         2,
         {},
         {0.0f, 0.25f, -0.5f, 1.0f},
         4,
         samples16({0, 8192, -16384, 32767}),
         "audio",
         "16-bit Signed Integer PCM",
         ""},
        {"signal at 192000",
         RECORDING_SIGNAL,
         RECORD_TYPE_SIGNAL,
         192000,
         2,
         16,
         4,
         {},
         {0.5f, -0.5f, 1e-5f, -1.0f},
         2,
         samples16({16384, -16384, 0, -32768}),
         "iq",
         "16-bit Signed Integer PCM",
         " baseband"},
        {"signal at 48000",
         RECORDING_SIGNAL,
         RECORD_TYPE_SIGNAL,
         48000,
         2,
         16,
         4,
         {},
         {0.125f, 0.75f},
         1,
         samples16({4096, 24576}),
         "iq",
         "16-bit Signed Integer PCM",
         " baseband"},
        {"stereo audio",
         RECORDING_AUDIO,
         RECORD_TYPE_AUDIO_STEREO,
         48000,
         2,
         16,
         4,
         {},
         {0.5f, -0.25f, 1.0f, 0.0f},
         2,
         samples16({16384, -8192, 32767, 0}),
         "audio",
         "16-bit Signed Integer PCM",
         ""},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.name);
        const void* data = c.iq.empty() ? static_cast<const void*>(c.floats.data()) : c.iq.data();

        std::string created = block(c.entry, data, c.count, c.rate, c.type, 1);
        std::string name = open_name(c.entry);
        EXPECT_TRUE(std::regex_match(name, std::regex(std::string("recordings/") + c.folder +
                                                      "/\\d{8} \\d{6} 100\\.1 MHz" + c.tail + "( \\(\\d+\\))?\\.wav")))
            << name;
        EXPECT_EQ(created, "Created " + name + "\n");
        EXPECT_EQ(shown_name(c.type), name);
        EXPECT_EQ(block(c.entry, data, c.count, c.rate, c.type, 1), "");

        // While open, both sizes say "as long as it is".
        const size_t header = static_cast<size_t>(recording[c.entry].header_size);
        EXPECT_EQ(header == 44, c.type != RECORD_TYPE_IQ);
        std::string open_bytes = read_file(name);
        ASSERT_EQ(open_bytes.size(), header + 2 * c.expected.size());
        EXPECT_EQ(u32_at(open_bytes, 4), 0x7FFFFFFFu);
        EXPECT_EQ(u32_at(open_bytes, header - 4), 0x7FFFFFFFu);

        EXPECT_EQ(block(c.entry, data, c.count, c.rate, c.type, 0), "Closing " + name + "\n");
        EXPECT_EQ(shown_name(c.type), "");
        EXPECT_EQ(recording[c.entry].file, nullptr);
        EXPECT_EQ(recording[c.entry].filename, nullptr);
        expect_finished_header(name, c.channels, c.rate, c.bits, c.align, header);
        EXPECT_EQ(read_file(name).substr(header), c.expected + c.expected);

        wave_reading reading = read_with_python(name);
        EXPECT_EQ(reading.channels, c.channels);
        EXPECT_EQ(reading.sample_width, c.bits / 8);
        EXPECT_EQ(reading.rate, c.rate);
        EXPECT_EQ(reading.frames, 2 * c.count);
        EXPECT_EQ(reading.frames_hex, hex_text(c.expected + c.expected));
        EXPECT_EQ(soxi_summary(name), std::to_string(c.channels) + " " + std::to_string(c.rate) + " " +
                                          std::to_string(c.bits) + " " + std::to_string(2 * c.count) + " " +
                                          c.encoding);

        // Switched off with nothing open: nothing happens.
        EXPECT_EQ(block(c.entry, data, c.count, c.rate, c.type, 0), "");
    }
}

TEST_F(record_test, converts_floats_to_16_bits_rounding_to_even_and_clamping)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x;
        int sample;
    } cases[] = {
        {0.0f, 0},
        {0.5f, 16384},
        {-0.5f, -16384},
        {1.0f, 32767},
        {-1.0f, -32768},
        {1.5f, 32767},
        {-3.0f, -32768},
        {0.5f / 32768, 0},
        {1.5f / 32768, 2},
        {2.5f / 32768, 2},
        {-0.5f / 32768, 0},
        {-1.5f / 32768, -2},
        {0.6f / 32768, 1},
        {32766.5f / 32768, 32766},
        {32767.4f / 32768, 32767},
        {nan, 0},
        {inf, 32767},
        {-inf, -32768},
    };
    std::vector<float> floats;
    std::vector<int> expected;
    for (const auto& c : cases) {
        floats.push_back(c.x);
        expected.push_back(c.sample);
    }
    block(RECORDING_AUDIO, floats.data(), static_cast<int>(floats.size()), 48000, RECORD_TYPE_AUDIO, 1);
    std::string name = open_name(RECORDING_AUDIO);
    block(RECORDING_AUDIO, nullptr, 0, 48000, RECORD_TYPE_AUDIO, 0);
    std::string samples = read_file(name).substr(44);
    ASSERT_EQ(samples.size(), 2 * expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(static_cast<int16_t>(u16_at(samples, 2 * i)), expected[i]) << "x = " << floats[i];
    }
}

// A long block is converted in several pieces; every sample must land in order.
TEST_F(record_test, converts_a_long_signal_block_completely)
{
    std::vector<std::complex<float>> baseband(10000);
    std::vector<int> expected;
    for (size_t k = 0; k < baseband.size(); k++) {
        int i = static_cast<int>(k % 65536) - 32768;
        int q = 32767 - static_cast<int>((7 * k) % 65536);
        baseband[k] = {i / 32768.0f, q / 32768.0f};
        expected.push_back(i);
        expected.push_back(q);
    }
    block(RECORDING_SIGNAL, baseband.data(), static_cast<int>(baseband.size()), 192000, RECORD_TYPE_SIGNAL, 1);
    std::string name = open_name(RECORDING_SIGNAL);
    block(RECORDING_SIGNAL, nullptr, 0, 192000, RECORD_TYPE_SIGNAL, 0);
    EXPECT_EQ(read_file(name).substr(44), samples16(expected));
    EXPECT_EQ(read_with_python(name).frames, 10000);
}

// [SECTION] Names

TEST_F(record_test, names_files_by_time_frequency_and_folder)
{
    const struct {
        int32_t frequency;
        int entry;
        int type;
        const char* expected;
    } cases[] = {
        {100100000, RECORDING_IQ, RECORD_TYPE_IQ, "recordings/iq/T 100.1 MHz IQ.wav"},
        {100000000, RECORDING_AUDIO, RECORD_TYPE_AUDIO, "recordings/audio/T 100 MHz.wav"},
        {99999999, RECORDING_SIGNAL, RECORD_TYPE_SIGNAL, "recordings/iq/T 99.999999 MHz baseband.wav"},
        {1, RECORDING_AUDIO, RECORD_TYPE_AUDIO, "recordings/audio/T 0.000001 MHz.wav"},
        {0, RECORDING_AUDIO, RECORD_TYPE_AUDIO, "recordings/audio/T 0 MHz.wav"},
        {-1500000, RECORDING_AUDIO, RECORD_TYPE_AUDIO, "recordings/audio/T -1.5 MHz.wav"},
        {2147483647, RECORDING_IQ, RECORD_TYPE_IQ, "recordings/iq/T 2147.483647 MHz IQ.wav"},
        {-2147483647 - 1, RECORDING_AUDIO, RECORD_TYPE_AUDIO, "recordings/audio/T -2147.483648 MHz.wav"},
    };
    const float samples[2] = {0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        snapshot.demodulator_frequency = c.frequency;
        radio_state.actual_frequency = c.frequency;
        std::string before = local_time_text();
        block(c.entry, samples, 1, 48000, c.type, 1);
        std::string after = local_time_text();
        std::string name = open_name(c.entry);
        block(c.entry, samples, 1, 48000, c.type, 0);

        std::string pattern = c.expected;
        size_t at = pattern.find('T');
        std::string time_part = name.substr(at, 15);
        EXPECT_EQ(name, pattern.replace(at, 1, time_part));
        EXPECT_GE(time_part, before);
        EXPECT_LE(time_part, after);
        EXPECT_TRUE(std::filesystem::is_regular_file(name));
        std::filesystem::remove(name);
    }
}

// The texts of a file's LIST/INFO chunk, by id.
std::map<std::string, std::string> info_texts(const std::string& bytes)
{
    std::map<std::string, std::string> texts;
    if (bytes.size() < 48 || bytes.substr(36, 4) != "LIST" || bytes.substr(44, 4) != "INFO") return texts;
    const size_t end = 44 + u32_at(bytes, 40);
    for (size_t at = 48; at + 8 <= end;) {
        const size_t length = u32_at(bytes, at + 4);
        std::string text = bytes.substr(at + 8, length);
        EXPECT_EQ(text.back(), '\0') << "an INFO text ends with a zero byte";
        texts[bytes.substr(at, 4)] = text.substr(0, text.find('\0'));
        at += 8 + length + (length & 1);
    }
    return texts;
}

// Sets the time zone for the scope, and back.
class time_zone {
public:
    explicit time_zone(const char* zone)
    {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~time_zone()
    {
        if (had_)
            setenv("TZ", previous_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    time_zone(const time_zone&) = delete;
    time_zone& operator=(const time_zone&) = delete;

private:
    bool had_;
    std::string previous_;
};

// An IQ file says where and when: its name and its INFO chunk give the first sample's local time
// and the antenna frequency of the band's middle (the converter taken out), the chunk also the
// converter, the ppm and the rate; sox and Python's wave still read the file whole.
TEST_F(record_test, iq_files_name_and_label_the_antenna_frequency_and_the_first_sample_time)
{
    const struct {
        const char* zone;
        double actual, converter, ppm;
        const char* name;    // the name, the time of 1800000000 (2027-01-15 08:00:00 UTC) in the zone
        const char* created; // ICRD
        const char* comment; // ICMT
    } cases[] = {
        {"CET-1", 225100000, 125000000, 1.5, "recordings/iq/20270115 090000 100.1 MHz IQ.wav",
         "2027-01-15T09:00:00+01:00",
         "center_frequency=100100000; converter_offset=125000000; ppm=1.5; sample_rate=2880000; "
         "start_time=1800000000.250"},
        {"XST+3:30", 7050000, 0, 0, "recordings/iq/20270115 043000 7.05 MHz IQ.wav", "2027-01-15T04:30:00-03:30",
         "center_frequency=7050000; converter_offset=0; ppm=0; sample_rate=2880000; start_time=1800000000.250"},
        {"UTC0", 95000000, -5000000, -2, "recordings/iq/20270115 080000 100 MHz IQ.wav", "2027-01-15T08:00:00+00:00",
         "center_frequency=100000000; converter_offset=-5000000; ppm=-2; sample_rate=2880000; "
         "start_time=1800000000.250"},
    };
    std::vector<uint8_t> samples(4000);
    for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        time_zone zone(c.zone);
        struct history_tuning tuning = {};
        tuning.actual_frequency = c.actual;
        tuning.upconverter_frequency = c.converter;
        tuning.ppm = c.ppm;
        recording_data saved = {};
        saved.unlisted = 1;
        const std::string created = capture_stderr([&] {
            ASSERT_TRUE(record_iq_open(&saved, 2880000, tuning, 1800000000.25));
            ASSERT_TRUE(record_iq_append(&saved, samples.data(), static_cast<int64_t>(samples.size())));
        });
        EXPECT_EQ(created, std::string("Created ") + c.name + "\n");
        EXPECT_EQ(shown_name(RECORD_TYPE_IQ), "") << "a saved stretch is no open recording";
        const size_t header = static_cast<size_t>(saved.header_size);
        capture_stderr([&] { record_close(&saved); });

        expect_finished_header(c.name, 2, 2880000, 8, 2, header);
        const std::string bytes = read_file(c.name);
        const std::map<std::string, std::string> texts = info_texts(bytes);
        EXPECT_EQ(texts.at("ICRD"), c.created);
        EXPECT_EQ(texts.at("ISFT"), "Vireon");
        EXPECT_EQ(texts.at("ICMT"), c.comment);
        EXPECT_EQ(bytes.substr(header), std::string(samples.begin(), samples.end()));
        EXPECT_EQ(read_with_python(c.name).frames_hex, hex_text(std::string(samples.begin(), samples.end())));
        EXPECT_EQ(soxi_summary(c.name), "2 2880000 8 2000 8-bit Unsigned Integer PCM");
        process_result stat = run_process({"sox", c.name, "-n", "stat"});
        EXPECT_EQ(stat.exit_status, 0) << stat.err;
        EXPECT_NE(stat.err.find("Samples read:              4000"), std::string::npos) << stat.err;
        std::filesystem::remove_all("recordings");
    }
}

// The live IQ recording starts a new file when the band moves, so that each file's samples lie
// where its name says; a gain change alone does not.
TEST_F(record_test, the_live_iq_recording_starts_a_new_file_when_the_band_moves)
{
    const uint8_t iq[4] = {1, 2, 3, 4};
    block(RECORDING_IQ, iq, 2, 2880000, RECORD_TYPE_IQ, 1);
    const std::string first = open_name(RECORDING_IQ);
    radio_state.rtl_tcp.gain_tenths_db = 200;
    EXPECT_EQ(block(RECORDING_IQ, iq, 2, 2880000, RECORD_TYPE_IQ, 1), "");
    radio_state.actual_frequency = 144800000;
    const std::string messages = block(RECORDING_IQ, iq, 2, 2880000, RECORD_TYPE_IQ, 1);
    const std::string second = open_name(RECORDING_IQ);
    EXPECT_EQ(messages, "Closing " + first + "\nCreated " + second + "\n");
    EXPECT_TRUE(std::regex_match(second, std::regex(R"(recordings/iq/\d{8} \d{6} 144\.8 MHz IQ( \(\d+\))?\.wav)")))
        << second;
    finish_all();
    EXPECT_EQ(read_with_python(first).frames_hex, "0102030401020304");
    EXPECT_EQ(read_with_python(second).frames_hex, "01020304");
}

// A live IQ recording and a saved stretch of the history started in the same second at the same
// frequency share a name: the second gets " (2)" and neither file is truncated by the other.
TEST_F(record_test, keeps_two_recordings_of_the_same_second_apart)
{
    const uint8_t iq[4] = {1, 2, 3, 4};
    const uint8_t other[2] = {9, 8};
    struct history_tuning tuning = {};
    tuning.actual_frequency = radio_state.actual_frequency;
    std::string iq_name, saved_name;
    recording_data saved = {};
    saved.unlisted = 1;
    for (int attempt = 0; attempt < 5; attempt++) {
        block(RECORDING_IQ, iq, 2, 2880000, RECORD_TYPE_IQ, 1);
        capture_stderr([&] { record_iq_open(&saved, 2880000, tuning, easy_wall_time()); });
        iq_name = open_name(RECORDING_IQ);
        saved_name = saved.filename ? saved.filename : "";
        if (iq_name.substr(0, 29) == saved_name.substr(0, 29)) break; // same second: the case wanted
        finish_all();
        capture_stderr([&] { record_close(&saved); });
        std::filesystem::remove_all("recordings");
    }
    ASSERT_EQ(iq_name.substr(0, 29), saved_name.substr(0, 29)) << "never started in the same second";
    EXPECT_EQ(saved_name, iq_name.substr(0, iq_name.size() - 4) + " (2).wav");
    block(RECORDING_IQ, iq, 2, 2880000, RECORD_TYPE_IQ, 1);
    capture_stderr([&] {
        record_iq_append(&saved, other, 2);
        record_close(&saved);
    });
    finish_all();

    EXPECT_EQ(read_with_python(iq_name).frames_hex, "0102030401020304");
    EXPECT_EQ(read_with_python(saved_name).frames_hex, "0908");
}

// [SECTION] Changes of state

// A change of the rate (the signal going from broadcast FM to AM) or of the channel count (the
// audio going from AM to broadcast FM) finishes the file and starts another.
TEST_F(record_test, a_rate_or_channel_change_finishes_the_file_and_starts_another)
{
    struct change_case {
        const char* name;
        int entry;
        int first_type, first_rate, first_channels, first_align;
        int second_type, second_rate, second_channels, second_align;
    };
    const change_case cases[] = {
        {"signal, rate", RECORDING_SIGNAL, RECORD_TYPE_SIGNAL, 192000, 2, 4, RECORD_TYPE_SIGNAL, 48000, 2, 4},
        {"audio, channels", RECORDING_AUDIO, RECORD_TYPE_AUDIO, 48000, 1, 2, RECORD_TYPE_AUDIO_STEREO, 48000, 2, 4},
        {"audio, back to one channel", RECORDING_AUDIO, RECORD_TYPE_AUDIO_STEREO, 48000, 2, 4, RECORD_TYPE_AUDIO, 48000,
         1, 2},
    };
    const float samples[4] = {0.5f, 0.5f, -0.5f, -0.5f};
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        block(c.entry, samples, 2, c.first_rate, c.first_type, 1);
        std::string first = open_name(c.entry);
        std::string messages = block(c.entry, samples, 1, c.second_rate, c.second_type, 1);
        std::string second = open_name(c.entry);
        EXPECT_NE(first, second);
        EXPECT_EQ(messages, "Closing " + first + "\nCreated " + second + "\n");
        EXPECT_EQ(shown_name(c.second_type), second);
        expect_finished_header(first, c.first_channels, c.first_rate, 16, c.first_align);
        EXPECT_EQ(read_with_python(first).frames, 2);

        EXPECT_EQ(finish_all(), "Closing " + second + "\n");
        expect_finished_header(second, c.second_channels, c.second_rate, 16, c.second_align);
        EXPECT_EQ(read_with_python(second).frames, 1);
        std::filesystem::remove_all("recordings");
    }
}

TEST_F(record_test, shut_down_finishes_every_open_recording)
{
    const uint8_t iq[2] = {7, 9};
    const float samples[2] = {0.5f, -0.5f};
    block(RECORDING_SIGNAL, samples, 1, 48000, RECORD_TYPE_SIGNAL, 1);
    block(RECORDING_AUDIO, samples, 2, 48000, RECORD_TYPE_AUDIO, 1);
    block(RECORDING_IQ, iq, 1, 240000, RECORD_TYPE_IQ, 1);
    std::string names[3] = {open_name(RECORDING_SIGNAL), open_name(RECORDING_AUDIO), open_name(RECORDING_IQ)};

    EXPECT_EQ(finish_all(), "Closing " + names[0] + "\nClosing " + names[1] + "\nClosing " + names[2] + "\n");
    expect_finished_header(names[0], 2, 48000, 16, 4);
    expect_finished_header(names[1], 1, 48000, 16, 2);
    expect_finished_header(names[2], 2, 240000, 8, 2, static_cast<size_t>(recording[RECORDING_IQ].header_size));
    for (int type : {RECORD_TYPE_AUDIO, RECORD_TYPE_IQ, RECORD_TYPE_SIGNAL}) EXPECT_EQ(shown_name(type), "");
    EXPECT_EQ(finish_all(), "");
}

// Past 2^31 - 1 bytes the size fields would no longer be read the same by every reader: the file
// is finished just before and the recording goes on in a new file. The file is made sparse to get
// there without writing 2 GiB.
TEST_F(record_test, starts_a_new_file_before_the_size_fields_overflow)
{
    std::vector<uint8_t> iq(2000);
    for (size_t i = 0; i < iq.size(); i++) iq[i] = static_cast<uint8_t>(i * 13);
    block(RECORDING_IQ, iq.data(), 1000, 2880000, RECORD_TYPE_IQ, 1);
    std::string first = open_name(RECORDING_IQ);
    const int32_t header = recording[RECORDING_IQ].header_size;
    const int32_t near_limit = 0x7FFFFFFF - 2001; // even: the header plus whole sample pairs
    ASSERT_EQ(header % 2, 0);
    ASSERT_EQ(fseek(recording[RECORDING_IQ].file, near_limit, SEEK_SET), 0);
    recording[RECORDING_IQ].bytes_written = near_limit;

    EXPECT_EQ(block(RECORDING_IQ, iq.data(), 1000, 2880000, RECORD_TYPE_IQ, 1), ""); // still fits
    std::string messages = block(RECORDING_IQ, iq.data(), 1000, 2880000, RECORD_TYPE_IQ, 1);
    std::string second = open_name(RECORDING_IQ);
    EXPECT_EQ(messages, "Closing " + first + "\nCreated " + second + "\n");
    EXPECT_EQ(std::filesystem::file_size(first), 0x7FFFFFFFu - 1);
    EXPECT_EQ(u32_at(read_file(second), header - 4), 0x7FFFFFFFu);

    std::FILE* file = std::fopen(first.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string head(static_cast<size_t>(header), '\0');
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), file), head.size());
    std::fclose(file);
    EXPECT_EQ(u32_at(head, 4), 0x7FFFFFFFu - 1 - 8);
    EXPECT_EQ(u32_at(head, header - 4), 0x7FFFFFFFu - 1 - header);
    wave_reading reading = read_with_python(first, (0x7FFFFFFF - 1 - header) / 2 - 1000);
    EXPECT_EQ(reading.frames, (0x7FFFFFFF - 1 - header) / 2);
    EXPECT_EQ(reading.frames_hex, hex_text(std::string(iq.begin(), iq.end())));
    std::filesystem::remove(first);

    finish_all();
    EXPECT_EQ(read_with_python(second).frames_hex, hex_text(std::string(iq.begin(), iq.end())));
}

// A saved stretch continues the same way, the new file named by the time of its own first sample:
// here 2^31 bytes later at 3072000 samples per second, 349.5 s after the first file's.
TEST_F(record_test, a_saved_stretch_continues_below_the_size_bound_named_by_its_own_first_sample)
{
    time_zone zone("UTC0");
    struct history_tuning tuning = {};
    tuning.actual_frequency = 100100000;
    recording_data saved = {};
    saved.unlisted = 1;
    std::vector<uint8_t> iq(4000);
    for (size_t i = 0; i < iq.size(); i++) iq[i] = static_cast<uint8_t>(i * 11);
    capture_stderr([&] { ASSERT_TRUE(record_iq_open(&saved, 3072000, tuning, 1800000000.0)); });
    const std::string first = saved.filename;
    const int32_t header = saved.header_size;
    const int32_t near_limit = 0x7FFFFFFF - 2001;
    ASSERT_EQ(fseek(saved.file, near_limit, SEEK_SET), 0);
    saved.bytes_written = near_limit;
    const std::string messages = capture_stderr([&] { ASSERT_TRUE(record_iq_append(&saved, iq.data(), 4000)); });
    const std::string second = saved.filename;
    EXPECT_EQ(messages, "Closing " + first + "\nCreated " + second + "\n");
    const int64_t first_data = 0x7FFFFFFF - 1 - header;
    EXPECT_EQ(std::filesystem::file_size(first), 0x7FFFFFFFu - 1);
    EXPECT_EQ(read_with_python(first, first_data / 2 - 1000).frames_hex,
              hex_text(std::string(iq.begin(), iq.begin() + 2000)));
    std::filesystem::remove(first);
    capture_stderr([&] { record_close(&saved); });
    EXPECT_EQ(read_with_python(second).frames_hex, hex_text(std::string(iq.begin() + 2000, iq.end())));
    // The second file's first sample came first_data bytes of 2 per sample after 1800000000.
    const time_t seconds = static_cast<time_t>(1800000000.0 + static_cast<double>(first_data) / (2.0 * 3072000));
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char expected[64];
    strftime(expected, sizeof expected, "recordings/iq/%Y%m%d %H%M%S 100.1 MHz IQ.wav", &utc);
    EXPECT_EQ(second, expected);
}

// [SECTION] Failures

TEST_F(record_test, reports_a_file_it_cannot_create_and_tries_again_with_the_next_block)
{
    write_file("recordings", "a file where the folder should be");
    const float samples[2] = {0.5f, -0.5f};
    std::string before = local_time_text();
    std::string first = block(RECORDING_AUDIO, samples, 2, 48000, RECORD_TYPE_AUDIO, 1);
    std::string second = block(RECORDING_AUDIO, samples, 2, 48000, RECORD_TYPE_AUDIO, 1);
    std::string after = local_time_text();
    const std::string reason = std::string(": ") + easy_error_string(ENOTDIR) + "\n";
    for (const std::string& message : {first, second}) {
        ASSERT_EQ(message.substr(0, 34), "Failed to create recordings/audio/") << message;
        std::string time_part = message.substr(34, 15);
        EXPECT_GE(time_part, before);
        EXPECT_LE(time_part, after);
        EXPECT_EQ(message.substr(49), " 100.1 MHz.wav" + reason);
    }
    EXPECT_EQ(recording[RECORDING_AUDIO].file, nullptr);
    EXPECT_EQ(recording[RECORDING_AUDIO].filename, nullptr);
    EXPECT_EQ(shown_name(RECORD_TYPE_AUDIO), "");

    std::filesystem::remove("recordings");
    std::string created = block(RECORDING_AUDIO, samples, 2, 48000, RECORD_TYPE_AUDIO, 1);
    std::string name = open_name(RECORDING_AUDIO);
    EXPECT_EQ(created, "Created " + name + "\n");
    finish_all();
    EXPECT_EQ(read_with_python(name).frames_hex, hex_text(samples16({16384, -16384})));
}

// A write that fails (here: past the file size limit, as on a full disk) is reported; the file is
// cut back to whole frames and finished with the sizes of what it really holds, and nothing more is
// recorded until the flag is switched off and on. A file without even a whole header is removed.
TEST_F(record_test, stops_a_recording_whose_writes_fail_and_leaves_a_valid_file)
{
    const struct {
        const char* name;
        rlim_t limit;
        long frames_kept; // -1: no file is left
    } cases[] = {
        {"header cut short", 20, -1},
        {"frame cut short", 44 + 3 * 4 + 2, 3},
        {"ends on a frame", 44 + 4 * 4, 4},
    };
    const float baseband[4] = {0.5f, -0.5f, 0.25f, -0.25f};
    const std::string reason = easy_error_string(EFBIG);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string messages;
        {
            file_size_limit limit(c.limit);
            for (int i = 0; i < 4; i++) messages += block(RECORDING_SIGNAL, baseband, 2, 48000, RECORD_TYPE_SIGNAL, 1);
        }
        std::smatch match;
        ASSERT_TRUE(std::regex_search(messages, match, std::regex("Failed to write (recordings/iq/[^:]*): ")))
            << messages;
        std::string name = match[1];
        if (c.frames_kept < 0) {
            EXPECT_EQ(messages, "Failed to write " + name + ": " + reason + "\n");
            EXPECT_FALSE(std::filesystem::exists(name));
        } else {
            EXPECT_EQ(messages,
                      "Created " + name + "\nFailed to write " + name + ": " + reason + "\nClosing " + name + "\n");
            expect_finished_header(name, 2, 48000, 16, 4);
            EXPECT_EQ(read_with_python(name).frames, c.frames_kept);
            std::filesystem::remove(name);
        }
        EXPECT_EQ(recording[RECORDING_SIGNAL].file, nullptr);
        EXPECT_EQ(shown_name(RECORD_TYPE_SIGNAL), "");
        EXPECT_TRUE(std::filesystem::is_empty("recordings/iq"));

        // Off and on again: a new recording.
        EXPECT_EQ(block(RECORDING_SIGNAL, baseband, 2, 48000, RECORD_TYPE_SIGNAL, 0), "");
        std::string created = block(RECORDING_SIGNAL, baseband, 2, 48000, RECORD_TYPE_SIGNAL, 1);
        EXPECT_EQ(created.substr(0, 8), "Created ");
        std::string again = open_name(RECORDING_SIGNAL);
        finish_all();
        std::filesystem::remove(again);
    }
}

TEST(record_wav_file, refuses_an_unknown_type)
{
    const float samples[1] = {0};
    struct radio_input snapshot = {};
    EXPECT_EXIT(record_wav_file(&recording[RECORDING_AUDIO], samples, 1, 48000, 5, 1, &snapshot),
                testing::ExitedWithCode(1), "assert\\(type >= 1 && type <= 4\\) failed");
}

} // namespace
