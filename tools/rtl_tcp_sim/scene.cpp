// Scene files: parsing, the built-in default scene and printing.
//
// [SECTION] Number parsing
// [SECTION] Line parsing
// [SECTION] Public: load, default, print

#include "tools/rtl_tcp_sim/scene.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

struct kind_name {
    station_kind kind;
    const char* name;
};

// The entries must stand in the order of the station_kind values, because scene_print uses a
// station's kind as an index into this table. parse_line searches it by name and would work with
// any order.
constexpr kind_name KIND_NAMES[] = {
    {STATION_CARRIER, "carrier"}, {STATION_AM, "am"},   {STATION_NFM, "nfm"},
    {STATION_WFM, "wfm"},         {STATION_USB, "usb"}, {STATION_LSB, "lsb"},
};

constexpr double MAX_FREQUENCY = 4294967295.0; // the tuner's frequency word is 32 bits of Hz
// Several of these limits are also spelled out in the error messages below, such as "-200 to 20"
// and "1 to 8 tones", so a change here needs the text changed too.
constexpr double MIN_LEVEL_DB = -200;
constexpr double MAX_LEVEL_DB = 20;
constexpr int MAX_TONES = 8;
constexpr double MAX_TONE = 500000;
constexpr double MAX_DEVIATION = 1000000;
constexpr double DEFAULT_NFM_DEVIATION = 2500;
constexpr double DEFAULT_WFM_DEVIATION = 75000;
constexpr double DEFAULT_TONE = 1000;
constexpr double MIN_PERIOD = 0.01; // shorter on/off cycles would cost more than the signal itself
constexpr size_t MAX_PS = 8;
constexpr size_t MAX_RT = 64;
constexpr double MAX_RDS_DEVIATION = 10000;

// [SECTION] Number parsing

// A whole token as a finite number; false when anything is left over.
bool parse_number(const std::string& text, double& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // value is overwritten even when the token turns out bad ("12x" leaves 12 in it), so callers
    // must not use it after a false result.
    value = strtod(text.c_str(), &end);
    // errno catches numbers beyond the range of a double, *end catches leftover characters, and
    // isfinite refuses the words "inf" and "nan", which strtod accepts.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// A number with an optional k, M or G suffix (kHz, MHz, GHz).
bool parse_frequency(const std::string& text, double& value)
{
    if (text.empty()) return false;
    double scale = 1;
    std::string digits = text;
    switch (text.back()) {
    case 'k':
    case 'K': scale = 1e3; break;
    case 'M': scale = 1e6; break;
    case 'G': scale = 1e9; break;
    default: break;
    }
    // Only a recognised suffix is cut off: "131.550M" becomes "131.550" times 1e6, or 131550000
    // Hz. A lone "M" leaves an empty string, which parse_number refuses. An unknown letter stays
    // in place and fails there too.
    if (scale != 1) digits.pop_back();
    if (!parse_number(digits, value)) return false;
    value *= scale;
    return true;
}

// Both ends are included. Limits that must exclude 0 are written out at their callers instead.
bool in_range(double value, double low, double high)
{
    return value >= low && value <= high;
}

// [SECTION] Line parsing

struct line_context {
    // Borrowed, not copied: the path must outlive the context.
    const std::string& path;
    int line;
};

// Reports a bad line; always returns false so callers can `return report(...)`.
bool report(const line_context& where, const std::string& why)
{
    fprintf(stderr, "%s:%d: %s\n", where.path.c_str(), where.line, why.c_str());
    return false;
}

bool parse_tones(const line_context& where, const std::string& key, const std::string& text, std::vector<double>& tones)
{
    // Starting from an empty list makes the option replace the default tone, or an earlier list
    // for the same key, instead of adding to it.
    tones.clear();
    std::stringstream list(text);
    std::string item;
    // "800,1200" gives two items. An empty item, as in "800,,1200", is refused by parse_frequency.
    while (std::getline(list, item, ',')) {
        double tone = 0;
        if (!parse_frequency(item, tone) || !(tone > 0 && tone <= MAX_TONE))
            return report(where, "bad tone '" + item + "' (Hz, above 0 and at most 500k)");
        tones.push_back(tone);
    }
    // An empty text yields no items at all, so it passes the loop and has to be caught here.
    if (tones.empty() || static_cast<int>(tones.size()) > MAX_TONES)
        return report(where, key + "= takes 1 to 8 tones separated by commas");
    return true;
}

// RDS text: 1 to max characters of printable ASCII (the characters RDS and ASCII share codes for).
bool parse_rds_text(const line_context& where, const std::string& key, const std::string& text, size_t max,
                    std::string& value)
{
    if (text.empty() || text.size() > max)
        return report(where, key + "= takes 1 to " + std::to_string(max) + " characters (quote it to keep spaces)");
    // Bytes of 0x80 and above are refused whether char is signed or not: they are either negative,
    // so below 0x20, or above 0x7E.
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return report(where, key + "= takes printable ASCII characters only");
    value = text;
    return true;
}

// Applies one of the RDS keys (ps, rt, pi, pty, rds_deviation); false for another key.
bool parse_rds_option(const line_context& where, const std::string& key, const std::string& text, station& s, bool& ok)
{
    // The return value says whether the key belongs to RDS, and ok says whether its value was
    // good. A bad value therefore returns true with ok false, which is why the error paths use
    // !report(...). Returning false there would make parse_station_option go on and report the key
    // a second time as unknown.
    if (key != "ps" && key != "rt" && key != "pi" && key != "pty" && key != "rds_deviation") return false;
    ok = false;
    if (s.kind != STATION_WFM) return !report(where, key + "= is for wfm stations only");
    rds_program& rds = s.rds;
    double value = 0;
    if (key == "ps") {
        if (!parse_rds_text(where, key, text, MAX_PS, rds.ps)) return true;
    } else if (key == "rt") {
        if (!parse_rds_text(where, key, text, MAX_RT, rds.rt)) return true;
    } else if (key == "pi") {
        char* end = nullptr;
        errno = 0;
        // strtoul is not called for an empty text and end stays null, so the empty test in the
        // next condition must come before *end is read.
        const unsigned long pi = text.empty() ? 0 : strtoul(text.c_str(), &end, 16);
        // Signs are refused by hand because strtoul accepts "-1" and wraps it round to a huge
        // value. The upper limit makes the cast to 16 bits lossless: "C201" gives 0xC201.
        if (text.empty() || errno != 0 || *end != '\0' || text[0] == '-' || text[0] == '+' || pi < 1 || pi > 0xFFFF)
            return !report(where, "bad pi '" + text + "' (hexadecimal, 1 to FFFF)");
        rds.pi = static_cast<uint16_t>(pi);
    } else if (key == "pty") {
        // The token is read as a double, so "10.0" counts as 10, while 10.5 differs from its floor
        // and is refused.
        if (!parse_number(text, value) || !in_range(value, 0, 31) || value != std::floor(value))
            return !report(where, "bad pty '" + text + "' (a whole number, 0 to 31)");
        rds.pty = static_cast<int>(value);
    } else {
        if (!parse_frequency(text, value) || !(value > 0 && value <= MAX_RDS_DEVIATION))
            return !report(where, "bad rds_deviation '" + text + "' (Hz, above 0 and at most 10k)");
        rds.deviation = value;
    }
    // Any good RDS key switches RDS on; the fields not named keep the defaults of rds_program.
    rds.on = true;
    ok = true;
    return true;
}

// Applies one key=value option of a station line.
bool parse_station_option(const line_context& where, const std::string& token, station& s)
{
    // The first equals sign splits the token, so later ones belong to the value: ps=A=B gives the
    // key ps and the text A=B.
    size_t equals = token.find('=');
    if (equals == std::string::npos) return report(where, "expected key=value, found '" + token + "'");
    std::string key = token.substr(0, equals);
    std::string text = token.substr(equals + 1);
    double value = 0;
    bool ok = false;
    // RDS keys are finished here either way, with their error already reported; the rest fall
    // through to the tests below.
    if (parse_rds_option(where, key, text, s, ok)) return ok;
    if (key == "tones") {
        if (s.kind == STATION_CARRIER) return report(where, "a carrier takes no tones");
        return parse_tones(where, key, text, s.tones);
    }
    if (key == "left" || key == "right") {
        if (s.kind != STATION_WFM) return report(where, key + "= is for wfm stations only");
        return parse_tones(where, key, text, key == "left" ? s.left : s.right);
    }
    if (key == "preemphasis") {
        if (s.kind != STATION_WFM) return report(where, "preemphasis= is for wfm stations only");
        if (!parse_number(text, value) || (value != 50 && value != 75 && value != 0))
            return report(where, "bad preemphasis '" + text + "' (microseconds: 50, 75 or 0)");
        s.preemphasis_us = value;
        return true;
    }
    if (key == "depth") {
        if (s.kind != STATION_AM) return report(where, "depth= is for am stations only");
        if (!parse_number(text, value) || !in_range(value, 0, 1))
            return report(where, "bad depth '" + text + "' (0 to 1)");
        s.depth = value;
        return true;
    }
    if (key == "deviation") {
        if (s.kind != STATION_NFM && s.kind != STATION_WFM)
            return report(where, "deviation= is for nfm and wfm stations only");
        if (!parse_frequency(text, value) || !(value > 0 && value <= MAX_DEVIATION))
            return report(where, "bad deviation '" + text + "' (Hz, above 0 and at most 1M)");
        s.deviation = value;
        return true;
    }
    if (key == "on" || key == "off" || key == "every") {
        // The three times are checked one by one here. How they relate is left to parse_station,
        // since they may come in any order on the line.
        if (!parse_number(text, value) || value < 0)
            return report(where, "bad " + key + " time '" + text + "' (seconds, 0 or more)");
        (key == "on" ? s.on : key == "off" ? s.off : s.every) = value;
        return true;
    }
    return report(where, "unknown option '" + key + "'");
}

// Parses the fields after the keyword of a station line.
bool parse_station(const line_context& where, station_kind kind, const std::vector<std::string>& fields, station& s)
{
    // Clears whatever s held, so no option of another station can leak in. The kind is set next
    // because parse_station_option uses it to decide which keys are allowed.
    s = station{};
    s.kind = kind;
    if (fields.size() < 3) return report(where, "expected: " + fields[0] + " FREQUENCY LEVEL [key=value ...]");
    if (!parse_frequency(fields[1], s.frequency) || !in_range(s.frequency, 0, MAX_FREQUENCY))
        return report(where, "bad frequency '" + fields[1] + "'");
    if (!parse_number(fields[2], s.level_db) || !in_range(s.level_db, MIN_LEVEL_DB, MAX_LEVEL_DB))
        return report(where, "bad level '" + fields[2] + "' (dBFS, -200 to 20)");
    // Defaults go in before the options are read, so that an option on the line overrides them. A
    // carrier gets no tone, matching the refusal of tones= for that kind.
    if (kind != STATION_CARRIER) s.tones = {DEFAULT_TONE};
    if (kind == STATION_NFM) s.deviation = DEFAULT_NFM_DEVIATION;
    if (kind == STATION_WFM) s.deviation = DEFAULT_WFM_DEVIATION;
    for (size_t i = 3; i < fields.size(); i++)
        if (!parse_station_option(where, fields[i], s)) return false;
    // Timing is checked once all options are in. every = 0 means a single window instead of a
    // repeating one.
    if (s.every > 0 && s.every < MIN_PERIOD) return report(where, "every= must be at least 0.01 seconds");
    // "every=30 on=0 off=12" passes, since 0 < 12 <= 30; "every=10 on=5 off=14" fails because the
    // window would run past its period. An off time still at infinity fails as well, so a
    // repeating window needs its end given.
    if (s.every > 0 && !(s.on < s.off && s.off <= s.every))
        return report(where, "with every= the window must satisfy on < off <= every");
    if (s.every == 0 && !(s.on < s.off)) return report(where, "off= must come after on=");
    return true;
}

// Parses one global setting line; fields[0] is its keyword.
bool parse_setting(const line_context& where, const std::vector<std::string>& fields, scene& result)
{
    const std::string& key = fields[0];
    // The count includes the keyword itself.
    size_t wanted = key == "converter" ? 3 : 2;
    if (fields.size() != wanted)
        return report(where,
                      key == "converter" ? "expected: converter FREQUENCY LEVEL" : "expected: " + key + " VALUE");
    double value = 0;
    // Both numbers are read into locals and stored together, so a bad level does not leave a new
    // frequency beside the old level. The frequency must be above 0 because scene_print takes 0 to
    // mean that there is no converter.
    if (key == "converter") {
        double level = 0;
        if (!parse_frequency(fields[1], value) || !(value > 0 && value <= MAX_FREQUENCY))
            return report(where, "bad frequency '" + fields[1] + "'");
        if (!parse_number(fields[2], level) || !in_range(level, MIN_LEVEL_DB, MAX_LEVEL_DB))
            return report(where, "bad level '" + fields[2] + "' (dBFS, -200 to 20)");
        result.converter_frequency = value;
        result.converter_level_db = level;
        return true;
    }
    if (!parse_number(fields[1], value)) return report(where, "bad number '" + fields[1] + "'");
    if (key == "noise") {
        if (!in_range(value, MIN_LEVEL_DB, MAX_LEVEL_DB)) return report(where, "noise level must be -200 to 20 dBFS");
        result.noise_db = value;
    } else if (key == "reference_gain") {
        if (!in_range(value, -100, 100)) return report(where, "reference gain must be -100 to 100 dB");
        result.reference_gain_db = value;
    } else {
        // The remaining keyword is ppm: parse_line passes just four keywords here, and the other
        // three are handled above.
        if (!in_range(value, -1000, 1000)) return report(where, "ppm must be -1000 to 1000");
        result.ppm = value;
    }
    return true;
}

// Splits a line into whitespace-separated fields up to a '#'. Text between double quotes belongs
// to the field it stands in, spaces and '#' included, without the quotes (`rt="ON AIR #1"`).
bool split_fields(const line_context& where, const std::string& raw, std::vector<std::string>& fields)
{
    std::string field;
    // in_field is kept apart from field being empty, so that a pair of quotes with nothing between
    // them still makes a field.
    bool in_field = false, quoted = false;
    for (char c : raw) {
        if (c == '"') {
            quoted = !quoted;
            // isspace is undefined for negative values other than EOF, hence the cast for bytes
            // above 0x7F.
            in_field = true;
        } else if (quoted || !(c == '#' || std::isspace(static_cast<unsigned char>(c)))) {
            field += c;
            in_field = true;
        } else {
            // A run of spaces adds no empty fields, because in_field is already false after the
            // first one. A comment sign touching a word ends it too: "ppm 3#x" gives "ppm" and
            // "3".
            if (in_field) fields.push_back(field);
            field.clear();
            in_field = false;
            if (c == '#') break;
        }
    }
    if (quoted) return report(where, "a quoted text is not closed");
    // Takes the last field when the line ends without a space. After a break at a comment in_field
    // is false, so nothing is added twice.
    if (in_field) fields.push_back(field);
    return true;
}

// A line that fails is reported by the function that found the problem and adds nothing to result.
void parse_line(const line_context& where, const std::string& raw, scene& result)
{
    std::vector<std::string> fields;
    // Blank lines and pure comments end here silently, with no fields.
    if (!split_fields(where, raw, fields) || fields.empty()) return;
    const std::string& keyword = fields[0];
    if (keyword == "noise" || keyword == "reference_gain" || keyword == "ppm" || keyword == "converter") {
        parse_setting(where, fields, result);
        return;
    }
    for (const kind_name& k : KIND_NAMES) {
        if (keyword != k.name) continue;
        station s;
        // The station is appended only after its whole line has passed, so result.stations holds
        // no half-read entries.
        if (parse_station(where, k.kind, fields, s)) result.stations.push_back(s);
        return;
    }
    report(where, "unknown keyword '" + keyword + "'");
}

} // namespace

// [SECTION] Public: load, default, print

bool scene_load(const std::string& path, scene& result)
{
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "rtl_tcp_sim: cannot read scene file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // Reset only once the file is open, so a failed open leaves the caller's scene as it was.
    // Settings the file does not mention then have the defaults of scene.
    result = scene{};
    std::string raw;
    for (int line = 1; std::getline(in, raw); line++) parse_line({path, line}, raw, result);
    return true;
}

scene scene_default()
{
    // Written in the file format so the default doubles as an example; see README.md.
    static const char* const TEXT =
        "noise -36\n"
        "# Airband AM around the receiver's default centre of 132 MHz\n"
        "am 131.550M -30 tones=800,1200 depth=0.6\n"
        "am 132.125M -24 tones=440,660 every=30 on=0 off=12\n"
        "am 132.450M -34 tones=1000 every=20 on=5 off=14\n"
        "am 132.800M -28 tones=600,900,1300 every=45 on=15 off=35\n"
        "am 130.900M -40 tones=1000\n"
        "am 133.275M -32 tones=350,700 every=60 on=30 off=50\n"
        "# Narrow FM\n"
        "nfm 131.000M -32 deviation=2500 tones=1000\n"
        "nfm 133.100M -30 deviation=5000 tones=700,1100 every=15 on=0 off=8\n"
        "nfm 130.700M -38 deviation=2500 tones=1750\n"
        "# An SSB pair\n"
        "usb 132.600M -34 tones=700,1900\n"
        "lsb 132.580M -34 tones=600,1500\n"
        "# A steady carrier of known frequency, for the crystal-error calibration\n"
        "carrier 133.000M -30\n"
        "# Leakage of a 125 MHz up-converter's oscillator, for the converter calibration\n"
        "converter 125.000250M -40\n"
        "# Broadcast FM near 100 MHz: two stereo stations, one mono, each with RDS\n"
        "wfm 100.000M -20 left=1000 right=3000 preemphasis=50 pi=C201 pty=10 ps=\"VIREON 1\""
        " rt=\"You are listening to the simulated station one at 100.0 MHz\"\n"
        "wfm 100.400M -26 left=400 right=700 preemphasis=75 pi=C202 pty=1 ps=\"NEWS 24\""
        " rt=\"News on the hour, every hour\"\n"
        "wfm 99.600M -30 tones=1500 preemphasis=50 pi=C203 pty=14 ps=\"CLASSIC\""
        " rt=\"Serious classical music\"\n";
    scene result;
    std::stringstream in(TEXT);
    std::string raw;
    const std::string name = "default scene";
    // The built-in text goes through the same parser as a file, so a mistake in it is reported as
    // "default scene:LINE". Neighbouring literals join, and a line ends only at "\n", so each wfm
    // station counts as one line.
    for (int line = 1; std::getline(in, raw); line++) parse_line({name, line}, raw, result);
    return result;
}

// Writes what parse_line can read back. Fifteen significant digits keep typed decimals as they
// were: 131.550M comes out as 131550000, in plain Hz without a suffix.
void scene_print(const scene& s, FILE* out)
{
    fprintf(out, "noise %.15g\nreference_gain %.15g\nppm %.15g\n", s.noise_db, s.reference_gain_db, s.ppm);
    if (s.converter_frequency > 0) fprintf(out, "converter %.15g %.15g\n", s.converter_frequency, s.converter_level_db);
    for (const station& st : s.stations) {
        fprintf(out, "%s %.15g %.15g", KIND_NAMES[st.kind].name, st.frequency, st.level_db);
        // Writes the key before the first tone and commas between the rest, so an empty list
        // prints nothing. That matters on reading back, where parse_tones refuses a key without
        // tones.
        auto print_tones = [out](const char* key, const std::vector<double>& tones) {
            for (size_t i = 0; i < tones.size(); i++) {
                if (i == 0)
                    fprintf(out, " %s=", key);
                else
                    fputc(',', out);
                fprintf(out, "%.15g", tones[i]);
            }
        };
        if (!st.stereo()) print_tones("tones", st.tones);
        print_tones("left", st.left);
        print_tones("right", st.right);
        if (st.preemphasis_us > 0) fprintf(out, " preemphasis=%.15g", st.preemphasis_us);
        if (st.kind == STATION_AM) fprintf(out, " depth=%.15g", st.depth);
        if (st.kind == STATION_NFM || st.kind == STATION_WFM) fprintf(out, " deviation=%.15g", st.deviation);
        if (st.on > 0) fprintf(out, " on=%.15g", st.on);
        // parse_number lets no infinite value through, so an infinite off time was never given on
        // the line and could not be read back.
        if (std::isfinite(st.off)) fprintf(out, " off=%.15g", st.off);
        if (st.every > 0) fprintf(out, " every=%.15g", st.every);
        if (st.rds.on) {
            // pi is written in hexadecimal because parse_rds_option reads it in base 16. These
            // keys also switch RDS on again when the line is read back, even for a station with no
            // texts.
            fprintf(out, " pi=%04X pty=%d rds_deviation=%.15g", st.rds.pi, st.rds.pty, st.rds.deviation);
            // An empty text is left out, as parse_rds_text would refuse it. The quotes keep spaces
            // and comment signs inside the field. A parsed text holds no quote of its own, since
            // split_fields drops them all.
            if (!st.rds.ps.empty()) fprintf(out, " ps=\"%s\"", st.rds.ps.c_str());
            if (!st.rds.rt.empty()) fprintf(out, " rt=\"%s\"", st.rds.rt.c_str());
        }
        fprintf(out, "\n");
    }
}
