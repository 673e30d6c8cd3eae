// Sound output through PortAudio: start-up with its output captured, the device list, shut-down.
#include "audio/audio.h"

#include <portaudio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "foundation/easy.h"

namespace {

int initialized;             // PortAudio has been initialised
char* preinit_output;        // what the back ends printed while PortAudio started; tracked, or null
int64_t preinit_output_size; // bytes in preinit_output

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
        ssize_t got = pread(fd, preinit_output + preinit_output_size, status.st_size - preinit_output_size,
                            preinit_output_size);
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

void audio_list_devices()
{
    audio_preinit();
    PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) {
        const char* text = Pa_GetErrorText(count);
        fprintf(stderr, "PortAudio Error: Pa_GetDeviceCount(): %s\n", text);
        audio_error("Pa_GetDeviceCount()", text);
    }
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

void audio_terminate()
{
    audio_flush_preinit_output(0);
    if (!initialized) return;
    Pa_Terminate();
    initialized = 0;
}
