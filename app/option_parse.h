// The command line: the parser that fills the settings of app/option.h, and the texts --help and
// --version print.
#pragma once

// The help text printed by --help: the user's manual of the command line.
extern const char option_help_text[];
// What --version prints: "vireon VERSION", with "(GIT-DESCRIBE)" behind it when built from a git
// checkout (generated at build time, app/CMakeLists.txt).
extern const char option_version_text[];

// Reads argv[1] to argv[argc - 1] into the settings (app/option.h), left to right, later options winning.
// Returns when every argument was accepted. An --input file that is a WAV (radio/wav_input.h)
// gives the sample rate (a --rate that disagrees is refused) and, unless --center or --tune is
// given, the centre frequency its INFO chunk names; a WAV whose header is malformed or whose
// samples are not 8-bit unsigned I/Q pairs is refused. A rejected argument ends the process with a message on
// standard error and status 1. --help (or -h) prints the help text and --version the version text
// on standard output and end the process with status 0, without starting PortAudio; --device as
// the last argument lists the audio devices and ends the process with status 0.
void option_parse(int argc, char** argv);
