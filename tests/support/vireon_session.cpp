/*
 * Runs vireon under the sound harness in the session's own directory, and kills whatever is still
 * running when the session is destroyed.
 */
#include "tests/support/vireon_session.h"

#include <signal.h>

vireon_session::~vireon_session()
{
    // With a PID of 0, the kill below would signal the test's own process group.
    if (process.pid <= 0) return;
    kill(-process.pid, SIGKILL);
    process.wait(10);
}

bool vireon_start(vireon_session& session, const std::string& harness_path, const std::string& vireon_path,
                  const std::vector<std::string>& arguments)
{
    // The smallest window, where the tests' pixel positions lie; a later --window wins.
    std::vector<std::string> argv = {harness_path, "--dir",    session.directory.path + "/sound",
                                     vireon_path,  "--window", "768x464"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_options options;
    options.working_directory = session.directory.path;
    options.environment = {"XDG_CONFIG_HOME=" + session.directory.path};
    start_background(session.process, argv, session.directory.path, options);
    // The anchors reject longer titles that merely contain the name; the search blocks until a
    // match is visible or times out.
    session.window = x_find_window(session.display, "^Vireon SDR$");
    return !session.window.empty();
}
