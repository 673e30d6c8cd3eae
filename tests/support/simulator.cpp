#include "tests/support/simulator.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <sstream>

void start_simulator(simulator& sim, const std::string& binary, const std::string& directory,
                     const std::vector<std::string>& arguments, int port)
{
    sim.log = directory + "/commands.log";
    std::vector<std::string> argv = {binary, "--port", std::to_string(port), "--log", sim.log};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    start_background(sim.process, argv, directory);
    // The simulator stands in for a tuner, whose samples arrive at the hardware's pace whatever
    // else the machine does. Where the system allows it, it runs at real-time priority, so that a
    // busy test machine measures the receiver rather than the simulator's share of the processor
    // (starved, it falls behind and the receiver, playing at "now", has nothing to play).
    sched_param priority = {};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    sched_setscheduler(sim.process.pid, SCHED_FIFO, &priority);
    const std::string ready = "listening on 127.0.0.1:";
    ASSERT_TRUE(wait_until([&] { return sim.process.out().find(ready) != std::string::npos; }, 10))
        << sim.process.err();
    std::string out = sim.process.out();
    sim.port = std::stoi(out.substr(out.find(ready) + ready.size()));
}

std::vector<long> simulator_centers(const simulator& sim)
{
    std::vector<long> found;
    std::istringstream log(read_file(sim.log));
    long command, argument;
    while (log >> command >> argument) {
        if (command == 1) found.push_back(argument);
    }
    return found;
}
