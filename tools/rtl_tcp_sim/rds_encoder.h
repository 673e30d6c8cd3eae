// The simulated broadcast stations' RDS: groups 0A (station name) and 2A (radio text) in turn,
// as the 57 kHz subcarrier a station adds to its multiplex.
//
// Each group is four 26-bit blocks (16 data bits, then the remainder of data × x^10 divided by
// x^10+x^8+x^7+x^5+x^4+x^3+1 plus the block's offset word). The bits are differentially coded,
// sent as biphase symbols (a positive then a negative impulse half a bit later) shaped by the
// standard's cos(π f td / 4) spectrum, and amplitude-modulate a 57 kHz carrier cos(2π 57000 t),
// which is the third harmonic of a pilot cos(2π 19000 t) started with the stream (and simply the
// station's own phase when it sends no pilot). 1187.5 bits per second from stream time 0.
//
// The signal is a function of stream time alone, so a skipped stretch or a change of sample rate
// keeps it in step; the encoder only remembers the bits it has coded so far.
#pragma once

#include <cstdint>
#include <string>

// What a station sends, from its scene line.
struct rds_program {
    bool on = false;         // the station sends RDS at all
    uint16_t pi = 0x1000;    // programme identification
    int pty = 0;             // programme type, 0 to 31
    std::string ps;          // station name, up to 8 characters (padded with spaces)
    std::string rt;          // radio text, up to 64 characters (shorter ones end with 0x0D)
    double deviation = 3000; // peak deviation of the subcarrier in Hz
};

// The coding state of one station; a default-constructed one starts at stream time 0.
struct rds_encoder {
    uint64_t next_bit = 0;              // index of the next bit to code
    int last_coded = 0;                 // the previous differentially coded bit
    uint8_t coded[8] = {};              // coded bits by index modulo 8, the last few only
    uint64_t group_number = UINT64_MAX; // the group whose blocks are in group
    uint32_t group[4] = {};             // its four 26-bit blocks
};

// Adds count samples of the RDS subcarrier, the first at stream time t0 and the rest 1 / rate
// apart, to modulation (in units of the station's full deviation), at level times full scale.
// Times must not go back between calls.
void rds_encoder_add(rds_encoder* encoder, const rds_program& program, float* modulation, int count, double t0,
                     double rate, float level);
