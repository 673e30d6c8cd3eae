// Running radio_probe beside the simulated rtl_tcp server and reading what it reports: its command
// line, its output lines, and the stream the simulator sends, written to a file for comparison.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace probe_output {

using strings = std::vector<std::string>;

// The header line the radio thread prints once per connection whose 12 header bytes all came.
inline const char* const HEADER_LINE = "rtl_tcp header contains magic=52544c30 tuner_type=5 gain_type=29";

// radio_probe's command line: the actions, then the program's options after "--".
inline strings probe_argv(const std::string& probe, const strings& actions, const strings& options)
{
    strings argv = {probe};
    argv.insert(argv.end(), actions.begin(), actions.end());
    argv.push_back("--");
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// What every probe run must show: a normal end, every wait satisfied, no leak report.
inline void expect_clean_run(int exit_status, const std::string& out, const std::string& err)
{
    EXPECT_EQ(exit_status, 0) << err;
    EXPECT_EQ(out.find("timeout:"), std::string::npos) << out;
    EXPECT_EQ(err.find("Possible memory leaks"), std::string::npos) << err;
}

inline strings lines_of(const std::string& text)
{
    strings lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// How many lines of text are exactly line.
inline int count_lines(const std::string& text, const std::string& line)
{
    int count = 0;
    for (const std::string& l : lines_of(text)) count += l == line;
    return count;
}

// The first bytes of the stream the simulator sends for seed 7 at 240000 samples per second and
// its default centre, header excluded, as it writes them to a file.
inline std::string reference_stream(const std::string& simulator_binary, const std::string& directory, double seconds)
{
    std::string path = directory + "/reference.iq";
    process_result r = run_process({simulator_binary, "--write-iq", path, "--seconds", std::to_string(seconds),
                                    "--rate", "240000", "--seed", "7"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return read_file(path);
}

} // namespace probe_output
