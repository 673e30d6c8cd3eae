// The simulator's scene file parser on arbitrary file contents.
//
// Each input is written to a private file and loaded with scene_load. Every station kept must be
// within the limits the synthesiser relies on; the scene printed with scene_print must load back
// to the same scene (numbers to the 15 digits the printer writes).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/rtl_tcp_sim/scene.h"

namespace {

// mkdtemp overwrites the six X's in place, so this is a usable path only once LLVMFuzzerInitialize
// has run.
std::string directory = "/tmp/scene_load_fuzz.XXXXXX";
std::string input_path, printed_path;

void remove_files()
{
    unlink(input_path.c_str());
    unlink(printed_path.c_str());
    rmdir(directory.c_str());
}

// fclose flushes what is still buffered, so its result counts as much as fwrite's. Zero bytes are
// valid input and leave an empty file.
void write_file(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) abort();
}

// NaN fails both comparisons and so counts as out of range.
bool in(double value, double low, double high)
{
    return value >= low && value <= high;
}

// Equal to the printer's 15 significant digits.
bool same_number(double a, double b)
{
    // Equal infinities have to match here: their difference is NaN, which would fail the test
    // below.
    if (a == b) return true;
    // Rounding to 15 digits moves a number by at most 5e-15 of its size, the worst case being just
    // above a power of ten; 1e-14 leaves room for parsing it back.
    return std::fabs(a - b) <= 1e-14 * std::max(std::fabs(a), std::fabs(b));
}

void check_station(const station& s)
{
    if (!in(s.frequency, 0, 4294967295.0) || !in(s.level_db, -200, 20)) abort();
    // A carrier has no tones; every other kind has 1 to 8.
    if (s.kind == STATION_CARRIER ? !s.tones.empty() : s.tones.empty() || s.tones.size() > 8) abort();
    for (double tone : s.tones)
        if (!(tone > 0 && tone <= 500000)) abort();
    if (!in(s.depth, 0, 1) || !in(s.deviation, 0, 1000000)) abort();
    if ((s.kind == STATION_NFM || s.kind == STATION_WFM) && !(s.deviation > 0)) abort();
    // The negated comparisons make NaN abort too. There is no upper bound on off, so infinity
    // passes.
    if (!(s.on >= 0) || !(s.on < s.off) || !(s.every >= 0)) abort();
    // An every of 0 skips this check. Otherwise off must fall within the period: off 1.5 with
    // every 2 passes, off 3 aborts.
    if (s.every > 0 && (s.every < 0.01 || s.off > s.every)) abort();
}

void check_same(const scene& a, const scene& b)
{
    if (!same_number(a.noise_db, b.noise_db) || !same_number(a.reference_gain_db, b.reference_gain_db) ||
        !same_number(a.ppm, b.ppm))
        abort();
    // The station counts must match before the loop below indexes both lists with one counter.
    if (!same_number(a.converter_frequency, b.converter_frequency) || a.stations.size() != b.stations.size()) abort();
    if (a.converter_frequency > 0 && !same_number(a.converter_level_db, b.converter_level_db)) abort();
    for (size_t i = 0; i < a.stations.size(); i++) {
        const station &s = a.stations[i], &t = b.stations[i];
        if (s.kind != t.kind || !same_number(s.frequency, t.frequency) || !same_number(s.level_db, t.level_db)) abort();
        if (s.tones.size() != t.tones.size() || !same_number(s.on, t.on) || !same_number(s.off, t.off) ||
            !same_number(s.every, t.every))
            abort();
        for (size_t k = 0; k < s.tones.size(); k++)
            if (!same_number(s.tones[k], t.tones[k])) abort();
        if ((s.kind == STATION_AM && !same_number(s.depth, t.depth)) || !same_number(s.deviation, t.deviation)) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (mkdtemp(directory.data()) == nullptr) abort();
    input_path = directory + "/input.scene";
    printed_path = directory + "/printed.scene";
    // Registered once both paths are set, since remove_files reads them. abort runs no exit
    // handlers, so a failing input stays on disk.
    atexit(remove_files);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    write_file(input_path, data, size);
    scene loaded;
    // False is a failure for any contents, however malformed: the loader has to accept the file
    // and keep only what is within limits.
    if (!scene_load(input_path, loaded)) abort();
    if (!in(loaded.noise_db, -200, 20) || !in(loaded.reference_gain_db, -100, 100) || !in(loaded.ppm, -1000, 1000))
        abort();
    if (!in(loaded.converter_frequency, 0, 4294967295.0) || !in(loaded.converter_level_db, -200, 20)) abort();
    for (const station& s : loaded.stations) check_station(s);

    FILE* printed = fopen(printed_path.c_str(), "w");
    if (printed == nullptr) abort();
    scene_print(loaded, printed);
    // Closing flushes the text, without which the second load could read a cut-off scene.
    if (fclose(printed) != 0) abort();
    scene reloaded;
    if (!scene_load(printed_path, reloaded)) abort();
    check_same(loaded, reloaded);
    return 0;
}
