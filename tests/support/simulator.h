// The simulated rtl_tcp server in tests: started on a free port with its command log, stopped by
// PID when the record goes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

struct simulator {
    background_process process;
    int port = 0;    // where it listens on 127.0.0.1
    std::string log; // its command log, one "<number> <argument>" line per command received
};

// Starts the simulator binary with arguments on port (0: a free one), its command log and output
// files in directory, at real-time priority where the system allows it, and waits until it
// listens. A failure is a fatal test failure, so call it inside ASSERT_NO_FATAL_FAILURE.
void start_simulator(simulator& sim, const std::string& binary, const std::string& directory,
                     const std::vector<std::string>& arguments, int port = 0);

// The centre frequencies (command 1) the client sent, in order, from the command log.
std::vector<long> simulator_centers(const simulator& sim);
