// What the IQ history's bytes were received with, and when: the tuning timeline and the time line
// kept beside the ring.
//
// Positions count bytes written into the history since the program started (iq_buffer.written):
// the ring holds the positions from written - size to written - 1, position p at ring offset
// p % size. A position below that (overwritten, or before the first byte at start-up) or at or
// beyond written is "no data".
//
// The tuning timeline is a list of stretches, each starting at a position with the tuning the
// bytes from there on were received with. A change of the tuner's centre (or of direct sampling,
// or a new connection) starts its stretch with a settling part: the tuner's synthesiser locks and
// the server's buffer still holds samples taken around the change, so those bytes belong to no
// tuning; they are drawn as "no data" and played as silence. Entries whose stretch the ring has
// overwritten are dropped, and the list has a fixed capacity, so it never grows without bound.
//
// The time line keeps the monotonic (easy_time) and wall-clock time of the first byte of every
// main-waterfall row, and of the newest byte; a position's time lies between those.
//
// Thread: the radio thread writes (history_timeline_tune, history_timeline_wrote); any thread
// reads. One mutex of its own guards both lines, held only for a lookup or an update, and taken
// after (never around) the radio side's other locks.
#pragma once

#include <cstdint>

// The tuning a stretch of the history was received with (the sample rate is fixed for a run).
struct history_tuning {
    int32_t center_sent;          // the tuner frequency sent with command 1, Hz (centre plus converter)
    double actual_frequency;      // the frequency the tuner was really on, Hz, with the ppm correction
    double upconverter_frequency; // converter offset in use, Hz; 0 when the converter is off
    double ppm;                   // crystal correction in use, parts per million
    int32_t direct_sampling;      // 0 off, 1 the I branch, 2 the Q branch
    int32_t gain_tenths_db;       // the gain as sent in tenths of a dB; -1 for the tuner's automatic gain
};

// The frequency at the antenna that the middle of the stretch's band stands for, Hz.
inline double history_antenna_center(const struct history_tuning& tuning)
{
    return tuning.actual_frequency - tuning.upconverter_frequency;
}

// True when a change from a to b changes where the samples lie in frequency or what they are
// (centre, converter, ppm, direct sampling); a gain change alone does not.
bool history_tuning_moves_band(const struct history_tuning& a, const struct history_tuning& b);

enum history_state : int32_t {
    HISTORY_DATA = 0,      // received with a known tuning
    HISTORY_SETTLING = 1,  // just after a retune: the tuner was settling
    HISTORY_NO_DATA = 2,   // never written, overwritten, or not yet received
    HISTORY_UNTRACKED = 3, // no timeline is kept (history_timeline_initialize was not called):
                           // every byte counts as received with the tuning in radio_state
};

// [SECTION] Writing (radio thread)

// Sets the lines up for a ring of ring_size bytes whose main-waterfall rows are row_bytes long, at
// sample_rate samples (2 bytes each) per second; both lines start empty. Any thread, before the
// radio thread starts.
void history_timeline_initialize(int64_t ring_size, int64_t row_bytes, int32_t sample_rate);
// Frees the lines.
void history_timeline_terminate();
// Seconds of settling after a retune (the stretch drawn as "no data" and played as silence).
constexpr double HISTORY_SETTLE_SECONDS = 0.1;
// The bytes from position on were received with tuning; with settle, the first
// HISTORY_SETTLE_SECONDS of them were received while the tuner settled. A position before the
// newest entry's start replaces the entries from there on (the newest tuning wins).
void history_timeline_tune(int64_t position, const struct history_tuning& tuning, bool settle);
// The history now holds written bytes in all, the newest received at monotonic time mono and
// wall-clock time wall (seconds since the epoch): stamps the rows begun since the last call and
// drops the tuning entries the ring has overwritten.
void history_timeline_wrote(int64_t written, double mono, double wall);

// [SECTION] Reading (any thread)

// The bytes written so far, as last told by history_timeline_wrote.
int64_t history_timeline_written();
// What the bytes from `from` to `to` (exclusive) were received with: HISTORY_DATA when every one of
// them has a tuning and none was settling, with the tuning at `from` in *tuning; otherwise the
// state of the first byte that is not data (*tuning then holds the tuning at `from` when it has
// one). A range of no bytes is that of its first position. HISTORY_UNTRACKED, *tuning unchanged,
// without a timeline.
history_state history_timeline_range(int64_t from, int64_t to, struct history_tuning* tuning);
// The monotonic and wall-clock time at which the byte at position was received; false, times
// unchanged, for a position with no data.
bool history_time_at(int64_t position, double* mono, double* wall);
// Where the stretch that begins at `from` ends, at most `to`: the first position after from whose
// state (as history_timeline_range gives it for that one byte) differs from that of from, or, in
// data, whose tuning moves the band from the tuning at from (a gain change alone does not end a
// stretch). `to` when there is none before it; to itself without a timeline.
int64_t history_timeline_stretch_end(int64_t from, int64_t to);
// The entries the tuning timeline holds now (for tests and diagnostics).
int32_t history_timeline_entries();
