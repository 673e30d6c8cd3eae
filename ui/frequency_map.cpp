// Positions in the main waterfall and radio frequencies.
//
// Column c of the main waterfall's rows shows FFT bin c of the reordered transform, whose centre
// lies at (c + 0.5 - N/2) / N sample rates from the tuned frequency: the half-bin term below puts
// each bin's centre frequency in the middle of the span it is drawn in.
#include "app/option.h"
#include "ui/user.h"

double zoom_factor = 1.0;
double zoom_center = 0;
int32_t zoom_index = 0;
float color_offset = 0;
float color_span = 0;

double x_to_frequency(double x)
{
    double fs = option_sample_rate;
    return (output.actual_frequency - output.upconverter_frequency) + ((x - 0.5) / zoom_factor + zoom_center) * fs -
           fs * 0.5 / option_main_fft_width;
}

double frequency_to_x(double frequency)
{
    double fs = option_sample_rate;
    return ((fs * 0.5 / option_main_fft_width + frequency + (output.upconverter_frequency - output.actual_frequency)) /
                fs -
            zoom_center) *
               zoom_factor +
           0.5;
}
