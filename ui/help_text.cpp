// The built-in help screen shown on F1, and the manual's address.
#include "ui/user.h"

// A macro rather than a constant, because the help text below joins it to its neighbours as
// adjacent string literals, which the compiler does only with literals. Replacing it with a
// variable would break that line.
#define USER_MANUAL_ADDRESS "docs/manual.md"

// A const array at namespace scope is private to its file in C++ unless an extern declaration
// comes first, so other files can link to it only through a declaration included above.
const char user_manual_address[] = USER_MANUAL_ADDRESS;

// One literal with a newline ending each row. The message box left-aligns these lines, so the
// leading spaces line up the tuning steps. Its width follows the longest line: 63 characters give
// 63 * 8 + 32 = 536 pixels, so longer lines widen the box.
const char user_help_text[] = "Press F1 to toggle this help screen on and off.\n"
                              "\n"
                              "To change center frequency, just start typing a number in MHz.\n"
                              "When you're done, press enter, or press escape to cancel.\n"
                              "\n"
                              "To choose a demodulation frequency, click into the waterfall.\n"
                              "Use up/down arrow keys to go forward or backward in time.\n"
                              "Press \"home\" if you want to hear what is being received now.\n"
                              "Hold control and turn the wheel to zoom the waterfall in time;\n"
                              "page up/down move the zoomed view, control+home zooms out.\n"
                              "\n"
                              "To fine-tune demodulation frequency, use left-right arrow keys.\n"
                              "\n"
                              "            hold shift to tune by 1000 Hz steps\n"
                              "          hold nothing to tune by 100 Hz steps\n"
                              "          hold control to tune by 10 Hz steps\n"
                              "    hold shift+control to tune by 1 Hz steps\n"
                              "\n"
                              "Use [ and ] to adjust center frequency by large steps.\n"
                              "Use - and = to adjust center frequency by small steps.\n"
                              "\n"
                              "Press control+S to save the history from here to now as IQ.\n"
                              "\n"
                              "Other keys do other things so be careful what you press.\n"
                              "\n"
                              "Full manual at " USER_MANUAL_ADDRESS "\n";
