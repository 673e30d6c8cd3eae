// audio_probe: runs the sound stream with the radio side as the program does, in a process of its
// own, and reports what it sees. The integration tests run it under scripts/sound-harness.sh.
//
//   audio_probe ACTION... -- VIREON-OPTIONS...
//
// The options after "--" go through option_parse as the program's command line would (so
// "--device" as the last one lists the devices and exits). Then the actions run in order:
//   radio-start        radio_initialize(); the settings stay as it seeds them
//   audio-start        audio_initialize()
//   network-start      network_initialize()
//   wait-history S     wait until the IQ history holds S seconds of samples (no wrap assumed;
//                      "timeout: wait-history" after 30 s)
//   play S             wait S seconds while sampling radio_get_time_offset() every 10 ms, then
//                      print what the playback position did (below)
//   kill-sound-server  SIGKILL to the sound server the harness started ($SOUND_HARNESS_SERVER_PID):
//                      the sound device dies under the running stream
//   audio-stop         audio_terminate()
//   network-stop       network_terminate()
//   radio-stop         radio_terminate(), rd_terminate()
// "play" prints "name=value" lines: time_offset_min (the lowest radio_get_time_offset seen),
// history_seconds (the IQ history's length), played_bytes and written_bytes (how far the playback
// and the write position moved during the wait), callback_policy and radio_policy (the scheduling
// policies of the audio and the radio thread: 1 SCHED_FIFO, 0 SCHED_OTHER, -1 not yet known). The
// process ends with easy_terminate(), whose
// leak report the tests look for.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/option.h"
#include "app/option_parse.h"
#include "audio/audio.h"
#include "dsp/demodulator.h"
#include "foundation/easy.h"
#include "radio/network.h"
#include "radio/radio.h"
#include "radio/radio_thread.h"

namespace {

struct positions {
    uint64_t write_offset;
    uint64_t playback_offset;
    uint64_t size;
};

positions read_positions()
{
    easy_mutex_scope(&iq_buffer_mutex);
    return {iq_buffer.write_offset, iq_buffer.playback_offset, iq_buffer.size};
}

// How far a ring position moved from before to after, assuming less than one lap.
uint64_t advance(uint64_t before, uint64_t after, uint64_t size)
{
    return after >= before ? after - before : after + size - before;
}

void play(double seconds)
{
    positions start = read_positions();
    double end = easy_time() + seconds;
    double lowest = 1.0;
    while (easy_time() < end) {
        lowest = std::min(lowest, radio_get_time_offset());
        easy_sleep(0.01);
    }
    positions finish = read_positions();
    printf("time_offset_min=%.6f\n", lowest);
    printf("history_seconds=%.3f\n", static_cast<double>(finish.size) / (2.0 * option_sample_rate));
    printf("played_bytes=%llu\n",
           static_cast<unsigned long long>(advance(start.playback_offset, finish.playback_offset, finish.size)));
    printf("written_bytes=%llu\n",
           static_cast<unsigned long long>(advance(start.write_offset, finish.write_offset, finish.size)));
    printf("callback_policy=%d\n", audio_callback_policy());
    printf("radio_policy=%d\n", radio_thread_policy);
}

void wait_history(double seconds)
{
    const uint64_t wanted = static_cast<uint64_t>(seconds * 2 * option_sample_rate);
    const double give_up = easy_time() + 30;
    while (read_positions().write_offset < wanted) {
        if (easy_time() > give_up) {
            printf("timeout: wait-history\n");
            return;
        }
        easy_sleep(0.005);
    }
}

void kill_sound_server()
{
    const char* pid = getenv("SOUND_HARNESS_SERVER_PID");
    if (pid == nullptr) easy_fatal(1, "audio_probe: SOUND_HARNESS_SERVER_PID is not set");
    if (kill(static_cast<pid_t>(atol(pid)), SIGKILL) != 0) easy_fatal(1, "audio_probe: kill %s failed", pid);
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    easy_initialize();
    audio_preinit();
    int separator = 1;
    while (separator < argc && strcmp(argv[separator], "--") != 0) separator++;
    std::vector<char*> options = {argv[0]};
    for (int i = separator + 1; i < argc; i++) options.push_back(argv[i]);
    option_parse(static_cast<int>(options.size()), options.data());

    for (int i = 1; i < separator; i++) {
        std::string action = argv[i];
        if (action == "radio-start") {
            radio_initialize();
        } else if (action == "audio-start") {
            audio_initialize();
        } else if (action == "network-start") {
            network_initialize();
        } else if (action == "wait-history" || action == "play") {
            if (i + 1 >= separator) easy_fatal(1, "audio_probe: %s needs a number of seconds", action.c_str());
            double seconds = atof(argv[++i]);
            if (action == "play") {
                play(seconds);
            } else {
                wait_history(seconds);
            }
        } else if (action == "kill-sound-server") {
            kill_sound_server();
        } else if (action == "audio-stop") {
            audio_terminate();
        } else if (action == "network-stop") {
            network_terminate();
        } else if (action == "radio-stop") {
            radio_terminate();
            rd_terminate();
        } else {
            easy_fatal(1, "audio_probe: unknown action %s", action.c_str());
        }
    }
    easy_terminate();
    return 0;
}
