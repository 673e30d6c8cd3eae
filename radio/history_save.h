// Saving a stretch of the IQ history to IQ WAV files (Ctrl+S), on a thread of its own.
//
// A save covers history positions (radio/history_timeline.h) from `from` up to `to`, the write
// position when it was asked for. Only bytes received with a known tuning (HISTORY_DATA) go into
// files; a stretch received with another tuning of the band starts a new file, and so does data
// after a gap (settling after a retune, never written), so that every file's name and INFO chunk
// say where and when its samples were received (radio/record.h). A file that would pass 2 GiB is
// continued in a new one, as the IQ recording is.
//
// The radio thread goes on writing the ring during a save. The saver copies the ring a chunk at a
// time under iq_buffer_mutex and checks, at each copy, that the chunk still lies in the ring
// (positions >= written - size); once the writer has overtaken it, the save ends where the valid
// bytes end, every file finished with its true sizes, and the message says how much was saved.
//
// Threads: history_save_start and history_save_take_message are called by the user interface,
// history_save_wait by the main thread before radio_terminate frees the ring; history_save_run
// on any thread (the saver's own, or a test's), with the ring and the timeline set up.
#pragma once

#include <cstddef>
#include <cstdint>

// What a save did.
struct history_save_result {
    int64_t requested_bytes; // to - from
    int64_t saved_bytes;     // bytes of samples that reached the files
    int32_t files;           // files written
    int32_t overtaken;       // 1: the writer overwrote bytes before they were copied; the save ended there
    int32_t failed;          // 1: a file could not be created or written (reported on standard error)
    char first_file[192];    // the first file's name; empty when none was written
};

// Seconds within which of the write position the playback position counts as listening live.
constexpr double HISTORY_SAVE_LIVE_SECONDS = 0.5;

// Where a save of the history up to written begins. Listening live (playback less than
// HISTORY_SAVE_LIVE_SECONDS behind written) or not demodulating: seconds before written;
// otherwise (listening in the past, or paused with the marker there): the playback position.
// Never before oldest (the ring's oldest byte, written - size) nor 0; always even.
int64_t history_save_start_position(int64_t playback, int64_t written, int64_t oldest, bool demodulating,
                                    double seconds, int32_t sample_rate);
// Saves positions from up to to (both even) at sample_rate, on the calling thread; returns what it
// did. Each file is reported on standard error ("Created", "Closing") as recordings are.
history_save_result history_save_run(int64_t from, int64_t to, int32_t sample_rate);
// The notice that tells what a save did, at most size - 1 characters: "Saved 43.2 s to <file>",
// "+ n more files", how much of how much when the writer overtook the save, or why nothing was saved.
void history_save_describe(const history_save_result& result, int32_t sample_rate, char* text, size_t size);
// Starts saving from up to to on the saver thread; false, doing nothing, while a save runs.
bool history_save_start(int64_t from, int64_t to, int32_t sample_rate);
// True while a save runs.
bool history_save_running();
// Moves the notice of a finished save into text (size bytes) and returns true, once per save;
// false while none is waiting.
bool history_save_take_message(char* text, size_t size);
// Waits for a running save to finish its files and prints its notice to standard error when
// nobody took it. Main thread, before the ring is freed.
void history_save_wait();
