// Keeps the settings the user interface publishes within what the tuner can be sent.
//
// The centre plus the converter offset is the frequency the tuner is asked for. Whatever changed
// it (a typed frequency, a step key, the converter's On button, the PPMs reset, a calibration
// result), a sum the tuner cannot take is not published: the last published tuning stays and the
// message box says why, where the radio thread would otherwise drop it without a word.

#include <cstdio>

#include "radio/radio_tuning.h"
#include "ui/main_window.h"
#include "ui/user.h"

bool user_tuning_fits(const struct radio_input& settings)
{
    int32_t tuner;
    return radio_tuner_frequency(settings.waterfall_frequency,
                                 settings.upconverter_enable ? settings.upconverter_frequency : 0, &tuner);
}

void user_keep_tuning_in_range(const struct radio_input& published)
{
    if (user_tuning_fits(input)) return;
    const double sum = input.waterfall_frequency + (input.upconverter_enable ? input.upconverter_frequency : 0);
    char text[128];
    snprintf(text, sizeof text, "Centre plus converter offset is %0.6f MHz, outside the tuner's range: not tuned.",
             sum * 1e-6);
    user_notice(text);
    input.waterfall_frequency = published.waterfall_frequency;
    input.demodulator_frequency = published.demodulator_frequency;
    input.upconverter_enable = published.upconverter_enable;
    input.upconverter_frequency = published.upconverter_frequency;
}
