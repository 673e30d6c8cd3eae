// The TCP side of rtl_tcp_sim: listens, serves one client at a time with the rtl_tcp header and
// real-time paced samples, obeys the client's commands and logs them, and applies the test faults.
#pragma once

#include "tools/rtl_tcp_sim/options.h"
#include "tools/rtl_tcp_sim/scene.h"

// Serves until SIGINT or SIGTERM, or until --exit-after-connections is reached; returns the exit
// status (0, or 1 when the address cannot be bound or the log cannot be opened).
int server_run(const sim_options& options, const scene& s);
