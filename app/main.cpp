// The program's entry: starts the subsystems in their fixed order and stops them again.
#include "app/option.h"
#include "audio/audio.h"
#include "foundation/easy.h"

int main(int argc, char** argv)
{
    easy_initialize();
    audio_preinit();
    option_parse(argc, argv);

    audio_terminate();
    easy_terminate();
    return 0;
}
