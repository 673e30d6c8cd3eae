// Sound output through PortAudio: start-up of the library, the device list, the output stream
// whose callback drives the demodulator, and shut-down.
//
// PortAudio is started once the command line is parsed (or by the parser itself, for `--device`
// without an index, which lists the devices). Whatever the sound back ends print while PortAudio
// starts (ALSA and JACK complain loudly on machines without a sound configuration) is captured
// and kept until the caller says whether `--pa-init-stderr` asks to see it.
//
// The stream plays 48000 frames per second of 16-bit stereo in buffers of 2048 frames. Its
// callback runs on PortAudio's audio thread and asks radio_demodulate for exactly the frames the
// sound card wants, so the sound card's clock paces the demodulator and the playback position in
// the IQ history. The public operations run on the main thread; every failure before the stream
// runs ends the program through easy_fatal.
#pragma once

#include <cstdint>

// Starts PortAudio once (later calls return at once) and prints its version text and number to
// standard error. The back ends' start-up output is captured instead of shown; a failed start is
// fatal, and then the captured output is shown before the error, as it is when PortAudio aborts.
void audio_preinit();
// Writes the captured start-up output to standard error when show is non-zero, then frees it;
// afterwards nothing is held and later calls do nothing.
void audio_flush_preinit_output(int show);
// Prints every device PortAudio knows, with its host API, output channels, default sample rate
// and latencies, to standard error. Starts PortAudio first when needed.
void audio_list_devices();
// Checks a device index given with --device (option_portaudio_device 0 or more) against the
// devices PortAudio finds, starting PortAudio when needed: none at all ends the program as a
// refused option does, "Option --device: no sound device was found."; an index beyond the last
// with two lines naming the range; both with status 1. Nothing to check without --device.
void audio_check_device_option();
// Chooses the output device (PortAudio's default, or option_portaudio_device), opens the stream
// and starts it: from here on the callback demodulates. Call after radio_initialize. A --device
// index that fails audio_check_device_option ends the program as described there; a device
// without two output channels and every PortAudio failure are fatal; a format PortAudio calls unsupported
// only draws a warning, and the stream is opened anyway.
void audio_initialize();
// Asks the callback to stop and waits for its acknowledgement (at most 2 seconds, so a dead sound
// device cannot hang the exit; then it says so and goes on), stops and closes the stream, frees
// any captured start-up output and terminates PortAudio. Call before radio_terminate: once this
// returns, no callback is inside the demodulator. Errors while stopping are printed, not fatal.
void audio_terminate();
// The scheduling policy the audio thread runs under (SCHED_FIFO when it got real-time priority,
// SCHED_OTHER when that was refused); -1 before the first callback. Any thread.
int audio_callback_policy();
// Prints one line for every output underflow and overflow PortAudio reported to the callback
// since the last call ("PortAudio: output underflow reported in callback."); the callback itself
// only counts them. Main thread: the frame loop calls it once per frame, audio_terminate at the end.
void audio_report_stream_problems();
// Converts count floats (full scale 1.0) to signed 16-bit samples: x * 32768 rounded to the
// nearest integer, ties to even, clamped to -32768 .. 32767; NaN becomes 0.
void audio_convert_to_int16(const float* source, int16_t* destination, int count);
