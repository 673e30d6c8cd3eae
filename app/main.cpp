// The program's entry: starts the subsystems in their fixed order and stops them again.
//
// The radio thread starts before the sound stream and the network, and stops after the sound
// stream, which reads the IQ history it owns; it appends to the user interface's waterfalls, so it
// is joined before the user interface lets them go.
#include "app/option.h"
#include "app/option_parse.h"
#include "audio/audio.h"
#include "dsp/demodulator.h"
#include "foundation/easy.h"
#include "radio/history_save.h"
#include "radio/network.h"
#include "radio/radio.h"
#include "radio/radio_tuning.h"
#include "ui/user.h"
#include "window/glfw.h"
#include "window/gui.h"

int main(int argc, char** argv)
{
    easy_initialize();
    option_parse(argc, argv);
    radio_check_start_up_tuning();
    // Once the command line is accepted: --help, --version and refused options answer without the
    // sound system's start-up, and --pa-init-stderr is known when its captured output is let
    // through or dropped.
    audio_preinit();
    audio_flush_preinit_output(option_show_portaudio_stderr);
    // A device that is not there is said before any window opens.
    audio_check_device_option();
    glfw_initialize(0, "vireon");
    gui_initialize();
    user_initialize();
    radio_initialize();
    audio_initialize();
    if (!option_iq_file) network_initialize();

    user_interface();
    // A save of the history still running finishes its files before the ring goes.
    history_save_wait();

    if (!option_iq_file) network_terminate();
    audio_terminate();
    radio_terminate();
    // Nothing demodulates any more: the demodulator's buffers and filter states go.
    rd_terminate();
    // The font texture goes while the window's context, which shares it, is still current.
    gui_terminate();
    user_terminate();
    glfw_terminate();
    easy_terminate();
    return 0;
}
