// The recording writer: the thread that owns the recording files.
//
// The radio thread (IQ) and the sound callback (signal, audio) never open, write or close a file:
// they hand each block to this thread through a lock-free single-producer single-consumer queue
// per recording (foundation/easy_queue.h), and it calls record_wav_block for them. Opening, the
// file names, the WAV headers, continuation files below 2 GiB and closing all happen here, so a
// slow or stalled disk holds up neither the sound nor the intake.
//
// Queue sizes, allocated once by record_writer_start (untouched pages, so memory is only used as
// blocks pass): four seconds of each stream plus 1 MiB for the messages' headers: IQ 2 x rate bytes
// a second (24.6 MB at 3.072 MS/s), the signal 192000 complex floats a second (6.1 MB), the audio
// 48000 float pairs a second (1.5 MB).
//
// When a queue is full (the disk has not kept up for that long) the block is dropped and that
// recording ends: the writer finishes its file with what reached it and leaves one notice, "The
// disk did not keep up: the <signal|audio|IQ> recording stopped.", for the user interface to show
// and print (record_writer_take_message; record_writer_stop prints one nobody took), and the stream
// records nothing more until its flag is switched off and on again. The sound and the intake go on.
//
// Test seam: VIREON_RECORD_WRITER_STALL=<seconds> in the environment makes the writer wait that
// long before it writes its first block, as a disk that hangs would.
#pragma once

#include <cstddef>
#include <cstdint>

struct radio_input;

// Allocates the queues for a stream of sample_rate IQ samples a second and starts the writer.
// Main thread, before the radio thread and the sound stream start.
void record_writer_start(int32_t sample_rate);
// Writes everything still queued, finishes every open file (record_finish_all), stops the thread
// and frees the queues. Main thread, after the radio thread and the sound stream have stopped.
void record_writer_stop();
// Takes one block of a stream as record_wav_file does (same arguments; entry indexes `recording`),
// and queues it for the writer: never blocks, allocates, prints or touches a file. Called only by
// the entry's own thread: the radio thread for RECORDING_IQ, the sound callback for the others.
// An IQ block's tuning and receiving time are taken here, where the bytes come in.
void record_writer_block(int entry, const void* data, int count, int rate, int type, int flag,
                         const struct radio_input* snapshot);
// Copies the latest message of an ended recording into text (size bytes) and forgets it; false
// when there is none. Any thread.
bool record_writer_take_message(char* text, size_t size);
