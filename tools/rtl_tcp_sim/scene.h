// The radio scene the simulated tuner receives: stations at absolute frequencies over a noise
// floor, the tuner's crystal error and an optional converter oscillator leaking into the antenna.
//
// A scene comes from a small text file (format in README.md beside this file) or from the built-in
// default, which fills the receiver's default band around 132 MHz and has broadcast FM near 100 MHz.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/rtl_tcp_sim/rds_encoder.h"

enum station_kind {
    STATION_CARRIER, // unmodulated carrier
    STATION_AM,      // double-sideband AM with carrier
    STATION_NFM,     // narrow FM, deviation given per station
    STATION_WFM,     // broadcast FM, 75 kHz deviation unless given
    STATION_USB,     // upper sideband, suppressed carrier at the station frequency
    STATION_LSB,     // lower sideband, suppressed carrier at the station frequency
};

struct station {
    station_kind kind = STATION_CARRIER;
    double frequency = 0;      // Hz at the tuner input (the suppressed carrier for USB and LSB)
    double level_db = 0;       // dBFS at the reference gain: carrier amplitude, peak envelope for SSB
    std::vector<double> tones; // modulating tones in Hz, each an equal share of the modulation
    std::vector<double> left;  // wfm stereo: the left channel's tones (either list makes the station stereo)
    std::vector<double> right; // wfm stereo: the right channel's tones
    double preemphasis_us = 0; // wfm: pre-emphasis time constant in µs, 50, 75 or 0 for none
    double depth = 0.8;        // AM modulation index, 0 to 1
    double deviation = 0;      // FM peak deviation in Hz
    double on = 0;             // seconds after the stream started when it comes on the air
    double off = INFINITY;     // seconds after the stream started when it goes off again
    double every = 0;          // the on/off window repeats with this period in seconds; 0 = once
    rds_program rds;           // wfm only: the RDS it sends, if any

    bool stereo() const { return !left.empty() || !right.empty(); }
};

struct scene {
    double noise_db = -40;           // noise floor: total complex noise power in dBFS at the reference gain
    double reference_gain_db = 50;   // tuner gain at which the levels of the scene hold
    double ppm = 0;                  // tuner crystal error: the tuner's oscillator runs this much fast
    double converter_frequency = 0;  // converter oscillator leaking into the antenna, Hz; 0 = none
    double converter_level_db = -40; // level of that leakage carrier, dBFS at the reference gain
    std::vector<station> stations;
};

// Reads a scene file into result. Bad lines are reported on standard error as "FILE:LINE: why" and
// skipped; returns false (with a message) only when the file cannot be read.
bool scene_load(const std::string& path, scene& result);
// The built-in demonstration scene.
scene scene_default();
// Writes the scene in the file format, so a printed scene loads back unchanged.
void scene_print(const scene& s, FILE* out);
