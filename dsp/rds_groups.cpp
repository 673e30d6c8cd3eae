// RDS groups: PI, programme type, traffic flags, station name (0A/0B) and radio text (2A/2B), the
// published snapshot and the lines the user interface prints.
//
// Block B of every group: bits 15..12 group type, 11 version (0 = A, 1 = B), 10 TP, 9..5 PTY,
// 4..0 type-specific. 0A/0B: bit 4 TA, bits 1..0 the name segment, two characters in block D.
// 2A: bit 4 the text's A/B flag, bits 3..0 the segment, four characters in blocks C and D;
// 2B: the same with two characters in block D (a 32-character text). Version B groups repeat the
// PI in block C'.
//
// [SECTION] Tables
// [SECTION] Decoder state
// [SECTION] Station name
// [SECTION] Radio text
// [SECTION] Publication
// [SECTION] Public

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "dsp/rds.h"
#include "dsp/rds_stages.h"
#include "foundation/easy_thread.h"

namespace {

// [SECTION] Tables

// Programme types of the European (RDS) table.
constexpr const char* PTY_RDS[32] = {
    "None",
    "News",
    "Current Affairs",
    "Information", // 0-3
    "Sport",
    "Education",
    "Drama",
    "Culture", // 4-7
    "Science",
    "Varied",
    "Pop Music",
    "Rock Music", // 8-11
    "Easy Listening",
    "Light Classical",
    "Serious Classical",
    "Other Music", // 12-15
    "Weather",
    "Finance",
    "Children's Programmes",
    "Social Affairs", // 16-19
    "Religion",
    "Phone-in",
    "Travel",
    "Leisure", // 20-23
    "Jazz Music",
    "Country Music",
    "National Music",
    "Oldies Music", // 24-27
    "Folk Music",
    "Documentary",
    "Alarm Test",
    "Alarm", // 28-31
};

// Programme types of the North American (RBDS) table.
constexpr const char* PTY_RBDS[32] = {
    "None",
    "News",
    "Information",
    "Sports", // 0-3
    "Talk",
    "Rock",
    "Classic Rock",
    "Adult Hits", // 4-7
    "Soft Rock",
    "Top 40",
    "Country",
    "Oldies", // 8-11
    "Soft",
    "Nostalgia",
    "Jazz",
    "Classical", // 12-15
    "Rhythm and Blues",
    "Soft Rhythm and Blues",
    "Language",
    "Religious Music", // 16-19
    "Religious Talk",
    "Personality",
    "Public",
    "College", // 20-23
    "Spanish Talk",
    "Spanish Music",
    "Hip Hop",
    "Unassigned", // 24-27
    "Unassigned",
    "Weather",
    "Emergency Test",
    "Emergency", // 28-31
};

constexpr uint8_t END_OF_TEXT = 0x0D;

// [SECTION] Decoder state

struct group_state {
    uint16_t pi_candidate;    // PI of the latest group, confirmed when the next one has the same
    int pi_seen;              // 1 once a group gave pi_candidate
    rds_snapshot shown;       // what is published; ps and rt hold display characters
    uint8_t ps_pending[4][2]; // each name segment's latest reception, awaiting its repetition
    int ps_pending_valid[4];
    int ps_confirmed[4];
    int rt_version_b;    // the text came in 2B groups (32 characters)
    int rt_received[16]; // segments of the present text that arrived
    int rt_end;          // index of the end marker; the full length when none came yet
    char rt_chars[RDS_RT_LENGTH];
    int publish_pending;
};

constexpr rds_snapshot EMPTY = {0, 0, 0, "None", 0, 0, "        ", 0, "", 0, -1, 0};

void clear_text(group_state& s)
{
    for (int& received : s.rt_received) received = 0;
    memset(s.rt_chars, ' ', sizeof s.rt_chars);
    s.rt_end = s.rt_version_b ? RDS_RT_LENGTH / 2 : RDS_RT_LENGTH;
}

// The state with nothing received, in the given generation.
group_state fresh_state(uint32_t generation)
{
    group_state s{};
    s.shown = EMPTY;
    s.shown.generation = generation;
    clear_text(s);
    return s;
}

group_state state = fresh_state(0);
std::atomic<int> rbds_names{0};

pthread_mutex_t published_mutex = PTHREAD_MUTEX_INITIALIZER;
rds_snapshot published = EMPTY; // guarded by published_mutex

// Whether a group with this PI belongs to the station shown. A PI counts once it came in two
// groups in a row; another PI twice in a row means another station, whose state replaces the old.
bool accept_pi(uint16_t pi)
{
    if (state.shown.pi_valid && pi == state.shown.pi) return true;
    const bool repeated = state.pi_seen && pi == state.pi_candidate;
    state.pi_candidate = pi;
    state.pi_seen = 1;
    if (!repeated) return false;
    if (state.shown.pi_valid) state = fresh_state(state.shown.generation);
    state.shown.pi_valid = 1;
    state.shown.pi = pi;
    return true;
}

// [SECTION] Station name

void take_name_segment(int segment, uint16_t characters)
{
    const uint8_t pair[2] = {static_cast<uint8_t>(characters >> 8), static_cast<uint8_t>(characters & 0xFF)};
    // A segment is shown only when it arrives twice in a row the same: one reception that passed
    // its check by chance cannot put a wrong character up.
    const bool repeated = state.ps_pending_valid[segment] && state.ps_pending[segment][0] == pair[0] &&
                          state.ps_pending[segment][1] == pair[1];
    state.ps_pending[segment][0] = pair[0];
    state.ps_pending[segment][1] = pair[1];
    state.ps_pending_valid[segment] = 1;
    if (!repeated) return;
    state.shown.ps[2 * segment] = rds_display_char(pair[0]);
    state.shown.ps[2 * segment + 1] = rds_display_char(pair[1]);
    state.ps_confirmed[segment] = 1;
    state.shown.ps_complete =
        state.ps_confirmed[0] && state.ps_confirmed[1] && state.ps_confirmed[2] && state.ps_confirmed[3];
}

// [SECTION] Radio text

// Stores count characters of segment (count per segment) and updates the end and completeness.
void take_text_segment(int segment, int ab, int version_b, const uint8_t* characters, int count)
{
    if (ab != state.shown.rt_ab || version_b != state.rt_version_b) {
        // A new A/B flag announces a new text: the old one's characters must not mix into it.
        state.shown.rt_ab = ab;
        state.rt_version_b = version_b;
        clear_text(state);
    }
    const int first = segment * count;
    for (int i = 0; i < count; i++) {
        if (characters[i] == END_OF_TEXT && first + i < state.rt_end) state.rt_end = first + i;
        state.rt_chars[first + i] = rds_display_char(characters[i]);
    }
    state.rt_received[segment] = 1;
    bool complete = true;
    for (int s = 0; s * count < state.rt_end; s++) complete = complete && state.rt_received[s];
    state.shown.rt_complete = complete;
    memcpy(state.shown.rt, state.rt_chars, static_cast<size_t>(state.rt_end));
    state.shown.rt[state.rt_end] = '\0';
}

// [SECTION] Publication

void publish()
{
    if (pthread_mutex_trylock(&published_mutex) != 0) {
        state.publish_pending = 1; // the user interface is copying; the next call publishes
        return;
    }
    published = state.shown;
    pthread_mutex_unlock(&published_mutex);
    state.publish_pending = 0;
}

struct printed_state {
    uint32_t generation;
    int ps_printed;
    char ps[RDS_PS_LENGTH + 1];
    int rt_printed;
    int rt_ab;
    char rt[RDS_RT_LENGTH + 1];
};

printed_state printed; // the user interface thread's own

} // namespace

const char* rds_pty_name(int pty, int rbds)
{
    return (rbds ? PTY_RBDS : PTY_RDS)[pty & 31];
}

char rds_display_char(uint8_t code)
{
    return code >= 0x20 && code <= 0x7E ? static_cast<char>(code) : ' ';
}

void rds_groups_group(const uint16_t blocks[4], int c_prime)
{
    const int type = blocks[1] >> 12;
    const int version_b = (blocks[1] >> 11) & 1;
    // Only version B groups carry C'; a mismatch means a block is not what it seems.
    if (version_b != c_prime) return;
    if (version_b && blocks[2] != blocks[0]) return;
    if (!accept_pi(blocks[0])) return;
    state.shown.pty = (blocks[1] >> 5) & 31;
    state.shown.tp = (blocks[1] >> 10) & 1;
    if (type == 0) {
        state.shown.ta = (blocks[1] >> 4) & 1;
        take_name_segment(blocks[1] & 3, blocks[3]);
    } else if (type == 2) {
        const uint8_t characters[4] = {static_cast<uint8_t>(blocks[2] >> 8), static_cast<uint8_t>(blocks[2] & 0xFF),
                                       static_cast<uint8_t>(blocks[3] >> 8), static_cast<uint8_t>(blocks[3] & 0xFF)};
        const int ab = (blocks[1] >> 4) & 1;
        if (version_b)
            take_text_segment(blocks[1] & 15, ab, 1, characters + 2, 2);
        else
            take_text_segment(blocks[1] & 15, ab, 0, characters, 4);
    }
    publish();
}

void rds_groups_reset()
{
    state = fresh_state(state.shown.generation + 1);
    publish();
}

void rds_groups_publish_pending()
{
    if (state.publish_pending) publish();
}

void rds_set_rbds(int rbds)
{
    rbds_names.store(rbds ? 1 : 0);
}

void rds_get_snapshot(rds_snapshot* snapshot)
{
    {
        easy_mutex_scope(&published_mutex);
        *snapshot = published;
    }
    snapshot->pty_name = rds_pty_name(snapshot->pty, rbds_names.load());
}

void rds_take_print_lines(rds_print_lines* lines)
{
    rds_snapshot now;
    rds_get_snapshot(&now);
    lines->count = 0;
    if (now.generation != printed.generation) printed = printed_state{now.generation, 0, {}, 0, 0, {}};
    if (now.ps_complete && (!printed.ps_printed || strcmp(now.ps, printed.ps) != 0)) {
        snprintf(lines->line[lines->count++], RDS_PRINT_LINE_SIZE, "RDS PS \"%s\"", now.ps);
        memcpy(printed.ps, now.ps, sizeof printed.ps);
        printed.ps_printed = 1;
    }
    if (now.rt_complete && (!printed.rt_printed || printed.rt_ab != now.rt_ab || strcmp(now.rt, printed.rt) != 0)) {
        snprintf(lines->line[lines->count++], RDS_PRINT_LINE_SIZE, "RDS RT \"%s\"", now.rt);
        memcpy(printed.rt, now.rt, sizeof printed.rt);
        printed.rt_ab = now.rt_ab;
        printed.rt_printed = 1;
    }
}
