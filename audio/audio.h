// Sound output through PortAudio: start-up of the library, the device list, shut-down.
//
// PortAudio is started before the command line is parsed, because `--device` without an index
// lists the devices from inside the parser. Whatever the sound back ends print while PortAudio
// starts (ALSA and JACK complain loudly on machines without a sound configuration) is captured
// and kept until the parser knows whether `--pa-init-stderr` asks to see it.
// Every operation runs on the main thread; every failure ends the program through easy_fatal.
#pragma once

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
// Frees any captured start-up output and terminates PortAudio when it was started.
void audio_terminate();
