// Sound output through PortAudio.
//
// [SECTION] Module state
// [SECTION] Start-up with its output captured
// [SECTION] Device list
// [SECTION] Stream: device choice, opening, the callback
// [SECTION] Shut-down

#include "audio/audio.h"

#include <portaudio.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/option.h"
#include "dsp/demodulator.h"
#include "foundation/easy.h"

// [SECTION] Module state

namespace {

constexpr double SAMPLE_RATE = 48000;
constexpr unsigned long FRAMES_PER_BUFFER = 2048;
constexpr int CHANNELS = 2;
// How long audio_terminate waits for the callback to acknowledge the stop. A running stream
// answers within one buffer (43 ms); a stream whose device died never does.
constexpr double STOP_ACKNOWLEDGE_SECONDS = 2;

int initialized;             // PortAudio has been initialised
char* preinit_output;        // what the back ends printed while PortAudio started; tracked, or null
int64_t preinit_output_size; // bytes in preinit_output

PaStream* pa_stream;                  // the open stream; null when none
PaDeviceIndex pa_device_index = -1;   // the device in use; -1 until chosen
sem_t exit_flag;                      // posted by audio_terminate to ask the callback to stop
sem_t done_flag;                      // posted by the callback once it has stopped
float* cb_float_buffer;               // the demodulator's output for one callback, 2 floats per frame; tracked
int cb_float_buffer_size;             // the frame count cb_float_buffer is sized for; 0 when none
std::atomic<int> callback_policy{-1}; // the audio thread's scheduling policy; -1 before its first callback
// Underflows and overflows PortAudio reported to the callback. The callback only counts them:
// printing there could wait on the terminal; audio_report_stream_problems prints them.
std::atomic<int64_t> underflows_reported{0};
std::atomic<int64_t> overflows_reported{0};
int64_t underflows_printed; // main thread
int64_t overflows_printed;  // main thread

// Stops the program naming the PortAudio step that failed and the reason.
void audio_error(const char* call, const char* text)
{
    easy_fatal(1, "PortAudio Error: %s: %s\n", call, text);
}

// Keeps the whole content of the capture file as a tracked block.
void keep_captured_output(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0) easy_fatal(1, "fstat() on the captured output: %s", easy_error_string(errno));
    if (status.st_size == 0) return;
    easy_memory_allocate(&preinit_output, status.st_size);
    preinit_output_size = 0;
    while (preinit_output_size < status.st_size) {
        ssize_t got =
            pread(fd, preinit_output + preinit_output_size, status.st_size - preinit_output_size, preinit_output_size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) easy_fatal(1, "pread() on the captured output: %s", easy_error_string(errno));
        if (got == 0) break;
        preinit_output_size += got;
    }
}

int capture_fd = -1;   // while PortAudio starts: where standard error is sent
int saved_stderr = -1; // while PortAudio starts: the real standard error

// PortAudio 19.6 asserts inside Pa_Initialize on some broken ALSA configurations. Its message
// would die with the process in the capture file, so an abort during start-up first copies what
// was captured to the real standard error. Async-signal-safe calls only.
void show_capture_on_abort(int)
{
    dup2(saved_stderr, 2);
    char block[4096];
    off_t offset = 0;
    for (ssize_t got; (got = pread(capture_fd, block, sizeof block, offset)) > 0; offset += got)
        if (write(2, block, got) != got) break;
    signal(SIGABRT, SIG_DFL); // the abort goes on once this handler returns
}

// Runs Pa_Initialize with file descriptor 2 pointing into a temporary file, so that ALSA's and
// JACK's start-up complaints do not bury the program's own messages, and keeps what they wrote.
PaError initialize_capturing_stderr()
{
    FILE* capture = tmpfile();
    if (capture == nullptr) return Pa_Initialize(); // nowhere to put it: let the output through
    saved_stderr = dup(2);
    if (saved_stderr < 0) {
        fclose(capture);
        return Pa_Initialize(); // no standard error to restore afterwards, so nothing to protect
    }
    capture_fd = fileno(capture);
    struct sigaction on_abort = {}, previous;
    on_abort.sa_handler = show_capture_on_abort;
    sigaction(SIGABRT, &on_abort, &previous);
    fflush(stderr);
    if (dup2(capture_fd, 2) < 0) easy_fatal(1, "dup2() to capture standard error: %s", easy_error_string(errno));
    PaError result = Pa_Initialize();
    fflush(stderr);
    if (dup2(saved_stderr, 2) < 0) easy_fatal(1, "dup2() to restore standard error: %s", easy_error_string(errno));
    sigaction(SIGABRT, &previous, nullptr);
    close(saved_stderr);
    keep_captured_output(capture_fd);
    fclose(capture);
    capture_fd = saved_stderr = -1;
    return result;
}

} // namespace

// [SECTION] Start-up with its output captured

void audio_preinit()
{
    if (initialized) return;
    PaError result = initialize_capturing_stderr();
    if (result != paNoError) {
        // The back ends' complaints are the best clue to why PortAudio would not start.
        audio_flush_preinit_output(1);
        const char* text = Pa_GetErrorText(result);
        fprintf(stderr, "PortAudio Error: Pa_Initialize(): %s\n", text);
        audio_error("Pa_Initialize()", text);
    }
    fprintf(stderr, "PortAudio version: %s\n", Pa_GetVersionText());
    fprintf(stderr, "PortAudio version number: %d\n", Pa_GetVersion());
    initialized = 1;
}

void audio_flush_preinit_output(int show)
{
    if (show && preinit_output_size > 0) fwrite(preinit_output, 1, preinit_output_size, stderr);
    easy_memory_allocate(&preinit_output, 0);
    preinit_output_size = 0;
}

// [SECTION] Device list

namespace {

// The number of devices PortAudio knows; fatal when it cannot say.
PaDeviceIndex device_count()
{
    PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) {
        const char* text = Pa_GetErrorText(count);
        fprintf(stderr, "PortAudio Error: Pa_GetDeviceCount(): %s\n", text);
        audio_error("Pa_GetDeviceCount()", text);
    }
    return count;
}

} // namespace

void audio_list_devices()
{
    audio_preinit();
    PaDeviceIndex count = device_count();
    fprintf(stderr, "PortAudio: %d device(s) available:\n", count);
    for (PaDeviceIndex i = 0; i < count; i++) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr) {
            fprintf(stderr, "  [%d] (unable to get device info)\n", i);
            continue;
        }
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        fprintf(stderr, "  [%d] \"%s\" via %s\n", i, info->name, api != nullptr ? api->name : "(unknown API)");
        fprintf(stderr, "       max output channels: %d, default sample rate: %.0f Hz\n", info->maxOutputChannels,
                info->defaultSampleRate);
        fprintf(stderr, "       default low output latency:  %.1f ms\n", info->defaultLowOutputLatency * 1000);
        fprintf(stderr, "       default high output latency: %.1f ms\n", info->defaultHighOutputLatency * 1000);
    }
}

// [SECTION] Stream: device choice, opening, the callback

namespace {

// PortAudio's audio thread: one buffer of demodulated sound, or, once audio_terminate asked for
// it, the acknowledgement of the stop. It neither allocates nor prints nor touches a file: the
// float buffer is made before the stream starts, and a buffer longer than it (PortAudio keeps to
// the size asked for, so this is a safeguard) is demodulated in pieces of its size.
int pa_callback(const void*, void* output, unsigned long frame_count, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags status_flags, void*)
{
    int16_t* samples = static_cast<int16_t*>(output);
    if (easy_sem_trywait(&exit_flag) == 0) {
        easy_sem_post(&exit_flag);                                    // so that any later callback stops as well
        memset(samples, 0, frame_count * CHANNELS * sizeof(int16_t)); // the last buffer is silence
        easy_sem_post(&done_flag);
        return paComplete;
    }
    // A real-time thread runs as soon as it wakes: on a busy machine an ordinary one may wait
    // longer than the device's buffer lasts, and each such wait is a dropout. One level above the
    // radio thread, whose work may wait a little; the sound's deadline may not. PortAudio's own
    // switch for this is not used: in 19.6 a refused priority can fail the stream's start.
    if (callback_policy.load(std::memory_order_relaxed) == -1)
        callback_policy.store(easy_thread_request_real_time(1), std::memory_order_relaxed);
    if (status_flags & paOutputUnderflow) underflows_reported.fetch_add(1, std::memory_order_relaxed);
    if (status_flags & paOutputOverflow) overflows_reported.fetch_add(1, std::memory_order_relaxed);
    for (unsigned long done = 0; done < frame_count;) {
        const int n = static_cast<int>(std::min<unsigned long>(frame_count - done, cb_float_buffer_size));
        radio_demodulate(cb_float_buffer, n);
        audio_convert_to_int16(cb_float_buffer, samples + done * CHANNELS, n * CHANNELS);
        done += static_cast<unsigned long>(n);
    }
    return paContinue;
}

// The device's name for the "using" lines; the information itself is checked once chosen.
const char* device_name(PaDeviceIndex index)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    return info != nullptr ? info->name : "(unable to get device info)";
}

// Sets pa_device_index to PortAudio's default output or to the index given with --device.
void choose_device()
{
    if (option_portaudio_device < 0) {
        PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        if (device == paNoDevice) {
            fprintf(stderr, "PortAudio: Pa_GetDefaultOutputDevice() returned paNoDevice.\n");
            fprintf(stderr, "PortAudio: No default output device is available.\n");
            audio_error("Pa_GetDefaultOutputDevice()", "no default output device found");
        }
        pa_device_index = device;
        fprintf(stderr, "PortAudio: using default output device [%d] \"%s\"\n", device, device_name(device));
        return;
    }
    audio_check_device_option();
    pa_device_index = option_portaudio_device;
    fprintf(stderr, "PortAudio: using user-specified device [%d] \"%s\"\n", pa_device_index,
            device_name(pa_device_index));
}

} // namespace

void audio_check_device_option()
{
    if (option_portaudio_device < 0) return;
    audio_preinit();
    PaDeviceIndex count = device_count();
    if (count == 0) option_refuse("--device", "no sound device was found.");
    if (option_portaudio_device >= count) {
        fprintf(stderr, "PortAudio: device index %ld is out of range (0..%d)\n",
                static_cast<long>(option_portaudio_device), count - 1);
        fprintf(stderr, "PortAudio: Use --device with nothing after it to list the available outputs.\n");
        exit(1);
    }
}

void audio_initialize()
{
    audio_preinit();
    easy_sem_init(&exit_flag, 0, 0);
    easy_sem_init(&done_flag, 0, 0);
    choose_device();

    const PaDeviceInfo* chosen = Pa_GetDeviceInfo(pa_device_index);
    if (chosen == nullptr) {
        fprintf(stderr, "PortAudio: Pa_GetDeviceInfo(%d) returned NULL.\n", pa_device_index);
        audio_error("Pa_GetDeviceInfo()", "could not retrieve chosen device info");
    }
    if (chosen->maxOutputChannels < CHANNELS) {
        fprintf(stderr, "PortAudio: device [%d] \"%s\" only has %d output channel(s); need 2.\n", pa_device_index,
                chosen->name, chosen->maxOutputChannels);
        audio_error("device selection", "device does not support stereo output");
    }

    PaStreamParameters parameters = {};
    parameters.device = pa_device_index;
    parameters.channelCount = CHANNELS;
    parameters.sampleFormat = paInt16;
    parameters.suggestedLatency = chosen->defaultHighOutputLatency;
    parameters.hostApiSpecificStreamInfo = nullptr;
    const unsigned rate = static_cast<unsigned>(SAMPLE_RATE);
    PaError supported = Pa_IsFormatSupported(nullptr, &parameters, SAMPLE_RATE);
    if (supported != paFormatIsSupported) {
        // PortAudio's check is sometimes stricter than opening; the stream may still work.
        fprintf(stderr, "PortAudio: Pa_IsFormatSupported() says paInt16 stereo@ %u Hz is NOT supported: %s\n", rate,
                Pa_GetErrorText(supported));
        fprintf(stderr, "PortAudio: The device's default sample rate is %.0f Hz.\n", chosen->defaultSampleRate);
        fprintf(stderr, "PortAudio: Attempting to open anyway; PortAudio may be able to resample.\n");
    } else {
        fprintf(stderr, "PortAudio: paInt16 stereo@ %u Hz is supported by this device.\n", rate);
    }

    PaError result = Pa_OpenStream(&pa_stream, nullptr, &parameters, SAMPLE_RATE, FRAMES_PER_BUFFER, paClipOff,
                                   pa_callback, nullptr);
    if (result != paNoError) {
        const char* text = Pa_GetErrorText(result);
        fprintf(stderr, "PortAudio Error: Pa_OpenStream(): %s\n", text);
        audio_error("Pa_OpenStream()", text);
    }
    if (const PaStreamInfo* info = Pa_GetStreamInfo(pa_stream)) {
        fprintf(stderr, "PortAudio: stream opened successfully.\n");
        fprintf(stderr, "PortAudio: actual output latency: %.1f ms\n", info->outputLatency * 1000);
        fprintf(stderr, "PortAudio: actual sample rate: %.2f Hz\n", info->sampleRate);
    }
    callback_policy.store(-1, std::memory_order_relaxed);
    cb_float_buffer_size = static_cast<int>(FRAMES_PER_BUFFER);
    easy_memory_allocate(&cb_float_buffer, int64_t{cb_float_buffer_size} * CHANNELS * int64_t{sizeof(float)});
    result = Pa_StartStream(pa_stream);
    if (result != paNoError) {
        const char* text = Pa_GetErrorText(result);
        fprintf(stderr, "PortAudio Error: Pa_StartStream(): %s\n", text);
        audio_error("Pa_StartStream()", text);
    }
    fprintf(stderr, "PortAudio: stream started.\n");
}

int audio_callback_policy()
{
    return callback_policy.load(std::memory_order_relaxed);
}

void audio_report_stream_problems()
{
    for (const int64_t reported = underflows_reported.load(std::memory_order_relaxed); underflows_printed < reported;
         underflows_printed++)
        fprintf(stderr, "PortAudio: output underflow reported in callback.\n");
    for (const int64_t reported = overflows_reported.load(std::memory_order_relaxed); overflows_printed < reported;
         overflows_printed++)
        fprintf(stderr, "PortAudio: output overflow reported in callback.\n");
}

// [SECTION] Shut-down

namespace {

// Waits for the callback's acknowledgement of the stop; 0 when none came in time.
int wait_for_stop_acknowledgement()
{
    double deadline = easy_time() + STOP_ACKNOWLEDGE_SECONDS;
    while (easy_sem_trywait(&done_flag) != 0) {
        if (easy_time() > deadline) return 0;
        easy_sleep(0.005);
    }
    return 1;
}

// Stops the callback and closes the stream. Once Pa_StopStream or Pa_AbortStream has returned,
// PortAudio calls the callback no more, so whatever it still holds can be freed here.
void close_stream()
{
    easy_sem_post(&exit_flag);
    if (wait_for_stop_acknowledgement()) {
        PaError result = Pa_StopStream(pa_stream);
        if (result != paNoError) fprintf(stderr, "PortAudio Error: Pa_StopStream(): %s\n", Pa_GetErrorText(result));
    } else {
        // A device that stopped calling back will not drain its queue either: abort, don't wait.
        fprintf(stderr, "PortAudio: the stream did not acknowledge the stop within %.0f seconds; aborting it.\n",
                STOP_ACKNOWLEDGE_SECONDS);
        PaError result = Pa_AbortStream(pa_stream);
        if (result != paNoError) fprintf(stderr, "PortAudio Error: Pa_AbortStream(): %s\n", Pa_GetErrorText(result));
    }
    PaError result = Pa_CloseStream(pa_stream);
    if (result != paNoError) fprintf(stderr, "PortAudio Error: Pa_CloseStream(): %s\n", Pa_GetErrorText(result));
    pa_stream = nullptr;
    easy_memory_allocate(&cb_float_buffer, 0);
    cb_float_buffer_size = 0;
    easy_sem_destroy(&exit_flag);
    easy_sem_destroy(&done_flag);
}

} // namespace

void audio_terminate()
{
    if (pa_stream != nullptr) close_stream();
    audio_report_stream_problems();
    audio_flush_preinit_output(0);
    if (!initialized) return;
    Pa_Terminate();
    initialized = 0;
}
