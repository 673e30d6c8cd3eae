// RDS: the station name, programme type and radio text that broadcast FM stations send on a
// 57 kHz subcarrier of the multiplex (BPSK, 1187.5 bit/s, differentially and biphase coded, in
// 26-bit blocks of 16 data bits and a 10-bit check word, four blocks to a group).
//
// How the program calls it:
// - The broadcast FM demodulator calls rds_process(mpx, n) on each block of its discriminator
//   output at 192,000 samples/s, before decimation to 48 kHz, scaled so that 75 kHz deviation is
//   ±1. Blocks may have any size; splitting the same signal differently gives the same result.
// - Whoever retunes or moves the playback position (a click in time) calls rds_reset(), so no
//   character of one station or moment is shown with another's.
// - The user interface thread calls rds_get_snapshot() when it draws, and rds_take_print_lines()
//   once per frame, printing each line it returns on standard output.
// - rds_set_rbds(1) selects the North American programme-type names (the program does this with
//   --deemphasis 75); the default is the European table.
//
// What is shown is never wrong rather than ever early: a group counts only when all four of its
// blocks pass their check word with the offset expected at their place and its PI matches the PI
// already received twice in a row; a station-name segment is shown only once the same two
// characters arrived twice in a row; a radio-text segment is shown once its group checks.
//
// Characters: RDS has a character table of its own; bytes 0x20 to 0x7E are shown as the ASCII
// characters of the same codes (the display font is ASCII only) and every other byte as a space.
// A character not yet received is a space too.
//
// Thread: rds_process and rds_reset run on the sound callback's thread (or one other thread, never
// two at once); they allocate nothing, print nothing and never wait for a lock: the snapshot is
// published with a try-lock and, when the user interface holds it, on a later call.
// rds_get_snapshot, rds_take_print_lines and rds_set_rbds may be called from any one other thread.
#pragma once

#include <cstdint>

constexpr int RDS_PS_LENGTH = 8;        // characters of the station name
constexpr int RDS_RT_LENGTH = 64;       // characters of a 2A radio text (a 2B text has 32)
constexpr int RDS_PRINT_LINE_SIZE = 96; // bytes of one printed line with its terminating zero

// What has been received from the present station, copied out by rds_get_snapshot.
struct rds_snapshot {
    int pi_valid;               // 1 once the same PI (programme identification) came twice in a row
    uint16_t pi;                // the station's PI code; 0 while !pi_valid
    int pty;                    // programme type 0 to 31 from the latest group; 0 while !pi_valid
    const char* pty_name;       // its name in the selected table (static text, never null)
    int tp;                     // traffic programme flag of the latest group
    int ta;                     // traffic announcement flag of the latest 0A/0B group
    char ps[RDS_PS_LENGTH + 1]; // station name, always 8 characters and a zero; unknown ones are spaces
    int ps_complete;            // 1 when all four two-character segments are confirmed
    char rt[RDS_RT_LENGTH + 1]; // radio text up to its end marker (or its full length), zero-terminated
    int rt_complete;            // 1 when every segment up to the end marker or the full length arrived
    int rt_ab;                  // the text's A/B flag (0 = A, 1 = B); -1 before any radio text
    uint32_t generation;        // counts rds_reset calls, so a reader sees a change of station
};

// One frame's output lines, `RDS PS "CITY FM "` or `RDS RT "..."`, zero-terminated.
struct rds_print_lines {
    int count;                         // 0 to 2 lines
    char line[2][RDS_PRINT_LINE_SIZE]; // the lines, without a newline
};

// Demodulates count multiplex samples at 192,000 samples/s and decodes the groups they complete.
// count may be 0. Never allocates, prints or blocks.
void rds_process(const float* mpx, int count);
// Forgets everything: carrier, clock, block synchronisation, PI, name, text. The next snapshot is
// empty with a new generation number. Never allocates, prints or blocks.
void rds_reset();
// Selects the programme-type names: 1 the North American (RBDS) table, 0 the European (RDS) one.
void rds_set_rbds(int rbds);
// Copies the latest published state into snapshot, under the module's mutex (held for the copy).
void rds_get_snapshot(rds_snapshot* snapshot);
// The lines to print this frame: the station name when it becomes complete or changes, the radio
// text when it becomes complete and whenever a complete text differs from the last printed one or
// carries another A/B flag. After rds_reset everything counts as new again. Call from the user
// interface thread only (it keeps what it last printed).
void rds_take_print_lines(rds_print_lines* lines);
