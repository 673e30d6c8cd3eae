// rtl_tcp_sim: a simulated rtl_tcp sample server for tests and demonstrations without a tuner stick.
// See --help and README.md beside this file.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/rtl_tcp_sim/options.h"
#include "tools/rtl_tcp_sim/scene.h"
#include "tools/rtl_tcp_sim/server.h"
#include "tools/rtl_tcp_sim/synth.h"

namespace {

// Writes seconds of the scene as raw unsigned 8-bit I/Q, as the server would stream it to a client
// that sends no command.
int write_iq_file(const sim_options& o, const scene& s)
{
    FILE* out = fopen(o.write_iq_path.c_str(), "wb");
    if (!out) {
        fprintf(stderr, "rtl_tcp_sim: cannot write %s: %s\n", o.write_iq_path.c_str(), strerror(errno));
        return 1;
    }
    synth_settings settings;
    settings.center_frequency = o.center_frequency;
    settings.sample_rate = o.sample_rate;
    synth_start(s, o.seed);
    std::vector<uint8_t> block(2 * SYNTH_BLOCK);
    uint64_t remaining = static_cast<uint64_t>(o.seconds * o.sample_rate + 0.5) * 2;
    while (remaining > 0) {
        synth_render(settings, block.data());
        size_t size = static_cast<size_t>(std::min<uint64_t>(remaining, block.size()));
        if (fwrite(block.data(), 1, size, out) != size) break;
        remaining -= size;
    }
    if (fclose(out) != 0 || remaining > 0) {
        fprintf(stderr, "rtl_tcp_sim: writing %s failed: %s\n", o.write_iq_path.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    sim_options options;
    options_parse(argc, argv, options);
    scene s;
    if (options.scene_path.empty())
        s = scene_default();
    else if (!scene_load(options.scene_path, s))
        return 1;
    if (options.ppm_given) s.ppm = options.ppm;
    if (options.print_scene) {
        scene_print(s, stdout);
        return 0;
    }
    if (!options.write_iq_path.empty()) return write_iq_file(options, s);
    return server_run(options, s);
}
