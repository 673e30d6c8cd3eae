// The frame of the demodulation chain around the demodulators: what each call takes from the IQ
// history, what it feeds the small waterfalls, what it publishes, the quiet paths, the band edges,
// volume, clipping and mute, and the take-down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dsp/demodulator.h"
#include "dsp/demodulator_state.h"
#include "foundation/easy.h"
#include "radio/radio_thread.h"
#include "tests/dsp/demod_harness.h"

namespace {

enum { USB, LSB, AM, FM12, FM25, FM200 };

constexpr int32_t RATE = 240000; // the cheapest rate: one ÷5 stage
constexpr double HALF = RATE / 2;

// The audio is held back by this many frames, over which a break fades out what was playing.
constexpr int FADE_FRAMES = 240;

// What a call appended to one small-waterfall feed.
struct feed_growth {
    int32_t bytes;
    bool all_zero; // every byte after the first skip bytes
};

feed_growth grown_by(const easy_buffer& buffer, int32_t size_before, int32_t skip)
{
    const int32_t grown = buffer.size - size_before;
    bool all_zero = true;
    for (int32_t i = size_before + skip; i < buffer.size; i++) all_zero = all_zero && buffer.pointer[i] == 0;
    return {grown, all_zero};
}

class demod_frame : public demod_test {
protected:
    int32_t signal_feed_size()
    {
        easy_mutex_scope(&signal_fft_buffer_mutex);
        return signal_fft_buffer.size;
    }
    int32_t audio_feed_size()
    {
        easy_mutex_scope(&audio_fft_buffer_mutex);
        return audio_fft_buffer.size;
    }
    feed_growth signal_feed_since(int32_t size_before)
    {
        easy_mutex_scope(&signal_fft_buffer_mutex);
        return grown_by(signal_fft_buffer, size_before, 0);
    }
    // The first skip_frames audio samples are left out of all_zero.
    feed_growth audio_feed_since(int32_t size_before, int skip_frames)
    {
        easy_mutex_scope(&audio_fft_buffer_mutex);
        return grown_by(audio_fft_buffer, size_before, skip_frames * static_cast<int32_t>(sizeof(float)));
    }
    // Bytes the playback position moved since before, around the ring.
    uint64_t consumed_since(uint64_t before)
    {
        easy_mutex_scope(&iq_buffer_mutex);
        return (iq_buffer.playback_offset + iq_buffer.size - before) % iq_buffer.size;
    }
};

// [SECTION] Quiet paths and band edges

enum class feed { nothing, zeros, signal };

struct frame_case {
    const char* name;
    int32_t enable;
    int32_t pause;
    double offset; // tuned offset frequency; the band is ±120000 Hz
    int32_t mode;
    int64_t missing;     // IQ samples short of one call's worth in the history
    bool consumed;       // the call took one call's worth from the history
    feed waterfalls;     // what both small waterfalls received
    bool levels_cleared; // meters -infinity and no carrier offset; else kept, or measured when demodulating
};

void PrintTo(const frame_case& c, std::ostream* out)
{
    *out << c.name;
}

class frame_path : public demod_frame, public testing::WithParamInterface<frame_case> {};

TEST_P(frame_path, consumes_feeds_and_publishes_as_its_path_says)
{
    const frame_case& c = GetParam();
    start(RATE, AM, 1, 1000.3);
    iq_generator warm_up({1000.3, 0.5, 0.5}, RATE);
    listen(warm_up, 3);
    const struct radio_output before = output();
    ASSERT_TRUE(std::isfinite(before.signal_fast_db) && std::isfinite(before.carrier_offset));

    change_input([&](struct radio_input& input) {
        input.demodulator_enable = c.enable;
        input.pause_flag = c.pause;
        input.demodulator_mode = c.mode;
    });
    set_offset_frequency(c.offset);
    iq_generator generator({c.offset, 0.5, 0.5}, RATE);
    write_history(generator, samples_per_call() - c.missing);
    const uint64_t playback = playback_offset();
    const int32_t signal_before = signal_feed_size();
    const int32_t audio_before = audio_feed_size();

    const std::vector<float> audio = call();

    EXPECT_EQ(consumed_since(playback), c.consumed ? 2 * static_cast<uint64_t>(samples_per_call()) : 0u);
    const feed_growth signal = signal_feed_since(signal_before);
    // A quiet call first plays the fade-out of the tone before it (a cut would click), then silence.
    const feed_growth sound = audio_feed_since(audio_before, FADE_FRAMES);
    const int32_t signal_bytes = c.waterfalls == feed::nothing ? 0 : FRAMES * 8;
    const int32_t audio_bytes = c.waterfalls == feed::nothing ? 0 : FRAMES * 4;
    EXPECT_EQ(signal.bytes, signal_bytes);
    EXPECT_EQ(sound.bytes, audio_bytes);
    int sounding = 0;
    for (size_t i = FADE_FRAMES; i < audio.size(); i++) sounding += audio[i] != 0.0f;
    const struct radio_output after = output();
    if (c.waterfalls == feed::signal) {
        EXPECT_FALSE(signal.all_zero);
        EXPECT_FALSE(sound.all_zero);
        EXPECT_GT(sounding, 0);
        EXPECT_GT(after.signal_fast_db, -20); // the carrier, not the emptiness outside the band
        return;
    }
    EXPECT_TRUE(signal.all_zero);
    EXPECT_TRUE(sound.all_zero);
    EXPECT_EQ(sounding, 0);
    float fading = 0; // the tone's ±0.5 in the first 5 ms, the last 40 frames nearly silent
    for (int i = 0; i < FADE_FRAMES / 2; i++) fading = std::fmax(fading, std::fabs(audio[i]));
    EXPECT_GT(fading, 0.25);
    for (int i = FADE_FRAMES - 40; i < FADE_FRAMES; i++) EXPECT_LT(std::fabs(audio[i]), 0.04) << "frame " << i;
    if (c.levels_cleared) {
        EXPECT_EQ(after.signal_peak_db, -INFINITY);
        EXPECT_EQ(after.signal_fast_db, -INFINITY);
        EXPECT_EQ(after.signal_slow_db, -INFINITY);
        EXPECT_TRUE(std::isnan(after.carrier_offset));
    } else {
        EXPECT_EQ(after.signal_peak_db, before.signal_peak_db);
        EXPECT_EQ(after.signal_fast_db, before.signal_fast_db);
        EXPECT_EQ(after.signal_slow_db, before.signal_slow_db);
        EXPECT_EQ(after.carrier_offset, before.carrier_offset);
    }
}

INSTANTIATE_TEST_SUITE_P(
    demodulator, frame_path,
    testing::Values(
        // name, enable, pause, offset, mode, missing, consumed, waterfalls, levels cleared
        frame_case{"exactly_one_call_available", 1, 0, 1000.3, AM, 0, true, feed::signal, false},
        frame_case{"at_upper_band_edge", 1, 0, HALF, AM, 0, true, feed::signal, false},
        frame_case{"at_lower_band_edge", 1, 0, -HALF, AM, 0, true, feed::signal, false},
        frame_case{"disabled", 0, 0, 1000.3, AM, 0, false, feed::zeros, true},
        frame_case{"disabled_and_paused_without_data", 0, 1, 1000.3, AM, 1, false, feed::zeros, true},
        frame_case{"above_the_band", 1, 0, HALF + 1, AM, 0, true, feed::zeros, false},
        frame_case{"below_the_band", 1, 0, -HALF - 1, AM, 0, true, feed::zeros, false},
        frame_case{"paused", 1, 1, 1000.3, AM, 0, false, feed::nothing, false},
        frame_case{"one_sample_short_of_a_call", 1, 0, 1000.3, AM, 1, false, feed::nothing, false},
        frame_case{"paused_above_the_band", 1, 1, HALF + 1, AM, 0, false, feed::zeros, false},
        frame_case{"short_and_below_the_band", 1, 0, -HALF - 1, AM, 1, false, feed::zeros, false},
        // The user interface can switch to broadcast FM at a rate that cannot serve it.
        frame_case{"fm200_at_a_rate_that_is_no_multiple_of_192000", 1, 0, 1000.3, FM200, 0, true, feed::zeros, false}),
    [](const testing::TestParamInfo<frame_case>& info) { return std::string(info.param.name); });

// [SECTION] Reading the history

struct read_case {
    const char* name;
    uint64_t playback;
    uint64_t write;
    uint64_t wanted;
    int result;
    uint64_t first_byte; // the ring holds byte values 0 … 63 at offsets 0 … 63
    uint64_t playback_after;
};

TEST_F(demod_frame, reading_the_history_splits_at_the_end_of_the_ring)
{
    const read_case cases[] = {
        {"inside the ring", 10, 40, 20, 1, 10, 30},
        {"across the end", 50, 20, 24, 1, 50, 10},
        {"ending exactly at the end", 40, 10, 24, 1, 40, 0},
        {"all that is available", 40, 50, 10, 1, 40, 50},
        // The read before ended at the writer: a stalled stream waits for more.
        {"caught up by reading", 50, 50, 2, 0, 0, 50},
        {"available around the end", 60, 4, 8, 1, 60, 4},
        {"one sample too few", 40, 50, 12, 0, 0, 40},
        // Sent to now, a read starts behind the writer by a callback's and a radio read's worth
        // and some, here more than the ring: all of it but one pair.
        {"at now", 22, 22, 2, 1, 24, 26},
    };
    start(RATE, AM, 1, 0, 64);
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            easy_mutex_scope(&iq_buffer_mutex);
            for (int i = 0; i < 64; i++) iq_buffer.pointer[i] = static_cast<uint8_t>(i);
            iq_buffer.playback_offset = c.playback;
            iq_buffer.write_offset = c.write;
        }
        std::vector<uint8_t> destination(c.wanted, 0xEE);
        EXPECT_EQ(rd_get_iq_data(destination.data(), c.wanted), c.result);
        EXPECT_EQ(playback_offset(), c.playback_after);
        for (uint64_t i = 0; i < c.wanted; i++)
            ASSERT_EQ(destination[i], c.result ? (c.first_byte + i) % 64 : 0xEE) << "byte " << i;
    }
}

// A read that does not start where the latest one that copied ended: the position was moved in
// between (a click in time, or the writer overtaking it). Then the chain forgets what belongs to
// the moment it heard before.
struct jump_step {
    const char* name;
    int64_t move_to; // the playback offset set before the read; -1 leaves it where it is
    uint64_t wanted;
    int result;
    bool jumped;
};

TEST_F(demod_frame, a_read_away_from_where_the_latest_one_ended_is_a_jump)
{
    const jump_step steps[] = {
        {"first read after the start", 0, 8, 1, false},
        {"going on", -1, 8, 1, false},
        {"moved forward", 30, 8, 1, true},
        {"going on to now", -1, 2, 1, false},
        {"at now: nothing read, nothing changes", -1, 2, 0, false},
        {"moved back", 4, 2, 1, true},
        {"moved to where it would have gone on anyway", 6, 2, 1, false},
        {"sent to now: starts behind the writer", 40, 2, 1, true},
    };
    start(RATE, AM, 1, 0, 64);
    {
        easy_mutex_scope(&iq_buffer_mutex);
        iq_buffer.write_offset = 40;
    }
    for (const jump_step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.move_to >= 0) {
            easy_mutex_scope(&iq_buffer_mutex);
            iq_buffer.playback_offset = static_cast<uint64_t>(s.move_to);
        }
        std::vector<uint8_t> destination(s.wanted);
        EXPECT_EQ(rd_get_iq_data(destination.data(), s.wanted), s.result);
        EXPECT_EQ(rd_read_jumped(), s.jumped);
    }
}

// Home, and the radio thread appends a block before the sound callback's next read: the read still
// starts its lead behind the writer (a callback's worth, a radio read's worth and 2 × 10 ms), not
// at the block-old position the jump set, from which the reads would soon run dry.
TEST_F(demod_frame, a_jump_to_now_overtaken_by_the_writer_still_starts_the_lead_behind_it)
{
    start(RATE, AM, 1, 0);
    write_silence(8 * samples_per_call());
    radio_set_time_offset(0.5);
    call();
    radio_set_time_offset(1.0);
    write_silence(RADIO_READ_BYTES / 2);
    call();
    uint64_t behind;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        behind = (iq_buffer.write_offset + iq_buffer.size - iq_buffer.playback_offset) % iq_buffer.size;
    }
    EXPECT_EQ(behind, static_cast<uint64_t>(RADIO_READ_BYTES + 2 * (RATE / 100)));
}

TEST_F(demod_frame, broken_invariants_stop_the_program)
{
    start(RATE, AM, 1, 0, 64);
    EXPECT_EXIT(
        {
            iq_buffer.playback_offset = 3;
            uint8_t destination[2];
            rd_get_iq_data(destination, 2);
        },
        testing::ExitedWithCode(1),
        "^dsp/demodulator_input.cpp:[0-9]+ -- assert\\(\\(iq_buffer.playback_offset & 1\\) == 0\\) failed\n");
    start(RATE, AM, 1, 0);
    EXPECT_EXIT(
        {
            change_input([](struct radio_input& input) { input.demodulator_mode = 6; });
            write_silence(samples_per_call());
            call();
        },
        testing::ExitedWithCode(1),
        "^dsp/demodulator.cpp:[0-9]+ -- No signal filter for selected demodulation mode.\n");
}

// [SECTION] Breaks in the sound

struct break_case {
    const char* name;
    int32_t mode;
    test_signal signal;               // relative to the tuned frequency
    std::function<void()> make_break; // done with two calls' worth of history unread
    bool stalls;                      // the break is a stream that ran dry: silence is right
};

// The largest step from one sample to the next in audio[from, to).
float largest_step(const std::vector<float>& audio, size_t from, size_t to)
{
    float step = 0;
    for (size_t i = from + 1; i < to; i++) step = std::fmax(step, std::fabs(audio[i] - audio[i - 1]));
    return step;
}

// The longest run of samples that are exactly 0.
size_t longest_zero_run(const std::vector<float>& audio)
{
    size_t longest = 0;
    size_t run = 0;
    for (float sample : audio) {
        run = sample == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A jump in time, a jump to now (also from close to now), a retune, a change of mode and a stalled
// stream fade the sound out and in: no step across the break is larger than the steady tone's own
// largest step, and (but for the stall) no millisecond of silence is played.
TEST_F(demod_frame, breaks_in_the_sound_fade_out_and_in_without_a_step)
{
    const auto change_mode = [this](int32_t mode) {
        change_input([mode](struct radio_input& input) { input.demodulator_mode = mode; });
    };
    const auto jump_by_calls = [this](double calls) {
        const double call_bytes = 2.0 * static_cast<double>(samples_per_call());
        double ring;
        {
            easy_mutex_scope(&iq_buffer_mutex);
            ring = static_cast<double>(iq_buffer.size);
        }
        radio_set_time_offset(radio_get_time_offset() + calls * call_bytes / ring);
    };
    const break_case cases[] = {
        {"click into the past", AM, {0, 0.5, 0.5, 0, 1000}, [&] { jump_by_calls(-4.3); }, false},
        {"home from the past", AM, {0, 0.5, 0.5, 0, 1000}, [] { radio_set_time_offset(1.0); }, false},
        {"home while at now",
         AM,
         {0, 0.5, 0.5, 0, 1000},
         [&] {
             jump_by_calls(-0.3); // a little behind, as listening at now is
             radio_set_time_offset(1.0);
         },
         false},
        {"retune",
         AM,
         {0, 0.5, 0.5, 0, 1000},
         [this] {
             change_input([](struct radio_input& input) { input.demodulator_frequency += 300; });
             set_offset_frequency(1300.3);
         },
         false},
        {"stalled stream", AM, {0, 0.5, 0.5, 0, 1000}, [] {}, true},
        // A carrier modulated in amplitude and in frequency by the same tone: every mode hears it.
        {"USB to LSB", USB, {0, 0.5, 0.5, 0, 1000}, [&] { change_mode(LSB); }, false},
        {"AM to narrow FM", AM, {0, 0.5, 0.5, 2000, 1000}, [&] { change_mode(FM12); }, false},
        {"narrow FM to USB", FM12, {0, 0.5, 0.5, 2000, 1000}, [&] { change_mode(USB); }, false},
    };
    for (const break_case& c : cases) {
        SCOPED_TRACE(c.name);
        start(RATE, c.mode, 1, 1000.3);
        test_signal signal = c.signal;
        signal.frequency += 1000.3;
        iq_generator generator(signal, RATE);
        std::vector<float> audio = listen(generator, 8);
        const size_t steady_from = audio.size() - 4 * FRAMES;
        const float step_before = largest_step(audio, steady_from, audio.size());
        ASSERT_GT(step_before, 0.01f);
        if (c.stalls) {
            // The reader has caught up with the writer; the next call finds too little.
            const std::vector<float> dry = call();
            audio.insert(audio.end(), dry.begin(), dry.end());
        } else {
            write_history(generator, 2 * samples_per_call()); // the reader two calls behind the writer
        }
        const size_t break_at = audio.size();
        c.make_break();
        const std::vector<float> after = listen(generator, 6);
        audio.insert(audio.end(), after.begin(), after.end());
        const float step_after = largest_step(audio, audio.size() - 2 * FRAMES, audio.size());
        const float limit = 1.05f * std::fmax(step_before, step_after);
        EXPECT_LE(largest_step(audio, steady_from, audio.size()), limit)
            << "steady " << step_before << " and " << step_after;
        const std::vector<float> around(audio.begin() + static_cast<long>(break_at - FRAMES), audio.end());
        if (!c.stalls) {
            EXPECT_LT(longest_zero_run(around), 48u) << "1 ms at 48 kHz";
        }
    }
}

// [SECTION] Volume, clipping and mute

struct volume_case {
    float volume_v;
    int32_t mute;
    int32_t clip_flag; // what audio_clip_flag reads afterwards
};

// The audio waterfall gets the audio before volume and mute; clipping is judged after the volume
// and reported even when muted.
TEST_F(demod_frame, volume_scales_clipping_is_flagged_and_mute_silences_only_the_output)
{
    const volume_case cases[] = {{1, 0, 0}, {4, 0, 12}, {4, 1, 12}, {1, 1, 0}};
    start(RATE, AM, 1, 1000.3);
    iq_generator generator({1000.3, 0.5, 0.5}, RATE); // ±0.5 tone
    listen(generator, 8);
    for (const volume_case& c : cases) {
        SCOPED_TRACE("volume " + std::to_string(c.volume_v) + ", mute " + std::to_string(c.mute));
        change_input([&](struct radio_input& input) {
            input.volume_v = c.volume_v;
            input.mute = c.mute;
        });
        {
            easy_mutex_scope(&radio_output_mutex);
            radio_output.audio_clip_flag = 0;
        }
        write_history(generator, samples_per_call());
        const int32_t audio_before = audio_feed_size();
        const std::vector<float> audio = call();
        EXPECT_EQ(output().audio_clip_flag, c.clip_flag);
        std::vector<float> fed(FRAMES);
        {
            easy_mutex_scope(&audio_fft_buffer_mutex);
            ASSERT_EQ(audio_fft_buffer.size - audio_before, FRAMES * 4);
            memcpy(fed.data(), audio_fft_buffer.pointer + audio_before, FRAMES * 4);
        }
        double fed_peak = 0;
        for (int i = 0; i < FRAMES; i++) {
            fed_peak = std::fmax(fed_peak, std::fabs(fed[i]));
            ASSERT_EQ(audio[i], c.mute ? 0.0f : fed[i] * c.volume_v) << "sample " << i;
        }
        EXPECT_NEAR(fed_peak, 0.5, 0.05);
    }
}

// [SECTION] Take-down

TEST_F(demod_frame, take_down_frees_everything_and_restarts_the_chain_from_scratch)
{
    auto first_second = [this] {
        start(RATE, AM, 1, 1000.3);
        iq_generator generator({1000.3, 0.5, 0.5}, RATE);
        std::vector<float> audio = listen(generator, 4);
        audio.push_back(output().signal_peak_db);
        audio.push_back(output().carrier_offset);
        return audio;
    };
    const std::vector<float> first = first_second();
    for (int mode : {USB, FM12}) { // more filter states, and larger buffers
        change_input([&](struct radio_input& input) { input.demodulator_mode = mode; });
        write_silence(samples_per_call(4096));
        call(4096);
    }
    change_input([](struct radio_input& input) { input.demodulator_mode = AM; });

    rd_terminate();
    EXPECT_EQ(rd.allocated_count, 0);
    EXPECT_EQ(rd.raw_data, nullptr);
    EXPECT_EQ(rd.iq_flip, nullptr);
    EXPECT_EQ(rd.iq_flop, nullptr);
    EXPECT_EQ(rd.audio_flip, nullptr);
    EXPECT_EQ(rd.audio_flop, nullptr);
    for (const auto& row : fir_filter_state)
        for (const struct fir_filter_state& state : row) {
            EXPECT_EQ(state.size, 0);
            EXPECT_EQ(state.buffer, nullptr);
        }
    // Every value kept between calls is back at its start: the same input gives the same output.
    const std::vector<float> again = first_second();
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(memcmp(again.data(), first.data(), first.size() * sizeof(float)), 0);
}

} // namespace
