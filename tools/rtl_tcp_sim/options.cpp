// Command-line parsing and the help text of rtl_tcp_sim.

#include "tools/rtl_tcp_sim/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The defaults and limits quoted here are typed by hand, so they must change together with the
// initialisers in sim_options and the ranges in options_parse: 3200000 for --rate, for example,
// stands in both places.
const char* const HELP =
    "Usage: rtl_tcp_sim [options]\n"
    "\n"
    "A simulated rtl_tcp sample server: speaks the rtl_tcp protocol on TCP and streams unsigned 8-bit\n"
    "I/Q samples of a synthetic radio scene in real time, obeying tuning, rate and gain commands.\n"
    "It serves one client at a time and prints \"rtl_tcp_sim: listening on ADDRESS:PORT\" when ready.\n"
    "\n"
    "Server:\n"
    "  --address A           numeric address to listen on (default 127.0.0.1)\n"
    "  --port P              TCP port (default 1234; 0 picks a free port)\n"
    "  --log FILE            write every command received as \"NUMBER ARGUMENT\", one per line\n"
    "  --tuner-type N        tuner type sent in the header (default 5, R820T)\n"
    "  --gain-count N        gain count sent in the header (default 29)\n"
    "  --exit-after-connections N\n"
    "                        exit after serving N connections (default 0: never)\n"
    "\n"
    "Scene and tuner:\n"
    "  --scene FILE          read the scene from FILE (format in tools/rtl_tcp_sim/README.md);\n"
    "                        default: a built-in scene around 132 MHz with broadcast FM near 100 MHz\n"
    "  --seed N              noise seed; same seed and same commands give the same bytes (default 1)\n"
    "  --rate R              sample rate until a rate command arrives (default 2048000, at most 3200000)\n"
    "  --center F            centre frequency in Hz until a frequency command arrives (default 132000000)\n"
    "  --ppm P               tuner crystal error in ppm, overriding the scene's (-1000 to 1000)\n"
    "  --print-scene         print the scene in the file format and exit\n"
    "\n"
    "Faults for tests (each counted per connection, header included):\n"
    "  --drop-after BYTES    close the connection after sending exactly BYTES bytes\n"
    "  --stall-after BYTES   stop sending once after exactly BYTES bytes ...\n"
    "  --stall-seconds S     ... for S seconds (samples due meanwhile are lost, as on a real stick)\n"
    "  --chunk N             send in pieces of exactly N bytes (the header too is cut, e.g. N = 7)\n"
    "  --header-delay S      wait S seconds after accepting before sending the header\n"
    "\n"
    "IQ file instead of serving:\n"
    "  --write-iq FILE       write the scene as raw unsigned 8-bit I/Q (no header) and exit,\n"
    "  --seconds S           this many seconds of it, at --rate and --center, at the reference gain\n"
    "\n"
    "  --help                show this text\n"
    "\n"
    "Commands obeyed (5 bytes: number, 32-bit big-endian argument): 1 centre frequency, 2 sample\n"
    "rate (225001-300000 or 900001-3200000, as the RTL2832 allows), 3 gain mode (1 manual, 0 tuner\n"
    "AGC), 4 gain in tenths of a dB, 6 per-stage gain (stage * 65536 + tenths of a dB), 8 AGC\n"
    "correction and 9 direct sampling (accepted, no effect); other numbers are logged and ignored.\n"
    "SIGINT or SIGTERM end the server cleanly.\n";

// Ends the program with status 2, which sets a bad command line apart from the status 1 that main
// returns for a scene it cannot load. Being noreturn, it lets the callers below go on as if the
// value were good.
[[noreturn]] void usage_error(const std::string& problem)
{
    fprintf(stderr, "rtl_tcp_sim: %s\nUse --help for the options.\n", problem.c_str());
    exit(2);
}

// A finite number from low to high, both included; anything else ends in usage_error.
double number_value(const char* name, const char* text, double low, double high)
{
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so an older error would
    // otherwise spoil a good value.
    errno = 0;
    double value = strtod(text, &end);
    // An empty text needs its own test, because strtod then leaves end at the terminator and the
    // next test would pass. "2.5s" fails as end stops at the "s". NaN compares false with both
    // limits, so isfinite has to catch it.
    if (*text == '\0' || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low || value > high)
        usage_error(std::string("bad value for ") + name + ": '" + text + "'");
    return value;
}

// A whole number within the limits.
int64_t integer_value(const char* name, const char* text, int64_t low, int64_t high)
{
    char* end = nullptr;
    errno = 0;
    // Base 10 is fixed, so "0x10" stops at the "x" and is refused, as is "1e6". A number too big
    // for 64 bits sets errno. The limits passed in keep the narrowing casts in options_parse
    // lossless.
    long long value = strtoll(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || value < low || value > high)
        usage_error(std::string("bad value for ") + name + ": '" + text + "'");
    return value;
}

// Upper limit of --drop-after and --stall-after: 2^50 bytes, which at 3200000 samples a second and
// 2 bytes a sample is over five years of streaming.
constexpr int64_t MAX_BYTES = INT64_C(1) << 50;
constexpr double MAX_SECONDS = 1e6;

} // namespace

// Options may come in any order, and a repeated one overwrites the earlier value. Fields whose
// option is absent keep what the caller put in o, so the defaults come from sim_options.
void options_parse(int argc, char** argv, sim_options& o)
{
    for (int i = 1; i < argc; i++) {
        const std::string name = argv[i];
        // Keeps pointing at the option's name after value() has moved i. The order in which call
        // arguments are evaluated is unspecified, so argv[i] written beside value() could name the
        // wrong word.
        const char* n = argv[i];
        // Taken only once the option is known, so an unknown option is reported as such.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage_error("option " + name + " needs a value");
            // Stepping i here makes the loop's own i++ land on the next option. The word is taken
            // whatever it looks like: in "--port --log" the port's value is "--log", which
            // integer_value refuses.
            return argv[++i];
        };
        // Takes effect when the loop reaches it, so a bad option further left still ends with
        // status 2, and the checks after the loop are not run.
        if (name == "--help") {
            fputs(HELP, stdout);
            exit(0);
        }
        if (name == "--print-scene")
            o.print_scene = true;
        else if (name == "--address")
            o.address = value();
        else if (name == "--port")
            o.port = static_cast<int>(integer_value(n, value(), 0, 65535));
        else if (name == "--log")
            o.log_path = value();
        else if (name == "--tuner-type")
            o.tuner_type = static_cast<uint32_t>(integer_value(n, value(), 0, UINT32_MAX));
        else if (name == "--gain-count")
            o.gain_count = static_cast<uint32_t>(integer_value(n, value(), 0, UINT32_MAX));
        else if (name == "--exit-after-connections")
            o.exit_after_connections = static_cast<int>(integer_value(n, value(), 0, INT32_MAX));
        else if (name == "--scene")
            o.scene_path = value();
        else if (name == "--seed")
            o.seed = static_cast<uint64_t>(integer_value(n, value(), 0, INT64_MAX));
        else if (name == "--rate")
            o.sample_rate = static_cast<uint32_t>(integer_value(n, value(), 1, 3200000));
        else if (name == "--center")
            o.center_frequency = static_cast<uint32_t>(integer_value(n, value(), 0, UINT32_MAX));
        else if (name == "--ppm") {
            o.ppm = number_value(n, value(), -1000, 1000);
            // A separate flag is needed because 0 is a valid value: "--ppm 0" must still replace
            // the scene's own error.
            o.ppm_given = true;
        } else if (name == "--drop-after")
            o.drop_after = integer_value(n, value(), 0, MAX_BYTES);
        else if (name == "--stall-after")
            o.stall_after = integer_value(n, value(), 0, MAX_BYTES);
        else if (name == "--stall-seconds")
            o.stall_seconds = number_value(n, value(), 0, MAX_SECONDS);
        else if (name == "--chunk")
            o.chunk = static_cast<int>(integer_value(n, value(), 1, 1 << 20));
        else if (name == "--header-delay")
            o.header_delay = number_value(n, value(), 0, MAX_SECONDS);
        else if (name == "--write-iq")
            o.write_iq_path = value();
        else if (name == "--seconds")
            o.seconds = number_value(n, value(), 0, MAX_SECONDS);
        else
            usage_error("unknown option " + name);
    }
    // Checked after the loop because the two options may come in either order. seconds starts at
    // 0, so leaving --seconds out gives the same message as passing 0.
    if (!o.write_iq_path.empty() && !(o.seconds > 0)) usage_error("--write-iq needs --seconds above 0");
    // The default of -1 means no stall, while 0 is a real position, before the first byte; hence
    // >= 0. integer_value's lower limit keeps -1 from being typed.
    if (o.stall_after >= 0 && !(o.stall_seconds > 0)) usage_error("--stall-after needs --stall-seconds above 0");
}
