// The real vireon binary in end-to-end tests: on a private X display of its own, playing into the
// headless sound harness (scripts/sound-harness.sh), in a fresh directory that is both its working
// directory and its application-data directory. A run that is still going when the record goes
// (a failed test) is ended with its whole process group: the harness, vireon and the sound server.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/xdisplay.h"

struct vireon_session {
    x_display display;             // the Xvfb server the program draws on
    temporary_directory directory; // working directory; the sound harness keeps its files in sound/
    background_process process;    // the sound harness, which runs vireon and ends with its status
    std::string window;            // X window id of the main window; empty when it never appeared
    // Every frame the program played, raw 16-bit stereo at 48000 Hz.
    std::string played_sound() const { return directory.path + "/sound/out.raw"; }
    vireon_session() = default;
    ~vireon_session();
};

// Starts the vireon binary with the arguments under the sound harness and waits up to 20 s for its
// main window ("Vireon SDR"); false when it did not appear. The window opens at its smallest size,
// 768 x 464 (--window before the arguments, which may give another). The program's standard error stream is
// session.process.err().
bool vireon_start(vireon_session& session, const std::string& harness_path, const std::string& vireon_path,
                  const std::vector<std::string>& arguments);
