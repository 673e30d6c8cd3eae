// The keyboard and mouse commands of the main window.
//
// Index:
//   [SECTION] Module state
//   [SECTION] Frequency entry
//   [SECTION] Steps
//   [SECTION] Keys
//   [SECTION] Characters
//   [SECTION] Pointer over the main waterfall
//   [SECTION] Saving the history
//   [SECTION] The command step

#include "ui/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/option.h"
#include "dsp/demodulator_rates.h"
#include "radio/history_save.h"
#include "ui/calibration.h"
#include "ui/frequency_labels.h"
#include "ui/main_window.h"
#include "ui/time_zoom.h"
#include "ui/user.h"

// [SECTION] Module state

char new_frequency_buffer[NEW_FREQUENCY_SIZE];
int32_t new_frequency_index;
float noise_level;

namespace {

int32_t new_frequency_decimal; // text length just after its point was typed; 0 while it has none
int32_t waterfall_click;       // the left button went down in the main waterfall and is still down
double last_time;              // when the carrier-following key last moved the demodulator

// The typed text is MHz with at most this many digits on either side of the point.
constexpr int32_t ENTRY_INTEGER_DIGITS = 4;
constexpr int32_t ENTRY_FRACTION_DIGITS = 6;
// The highest centre frequency the program tunes to, the same as the --center option accepts;
// four typed digits reach 9999 MHz, which a 32-bit frequency in Hz cannot even hold.
constexpr double MAXIMUM_CENTER_FREQUENCY = 1770000000.0;
// The carrier-offset measurement needs this long (seconds) to settle after a retune, so following
// the carrier more often would act on a stale offset and overshoot.
constexpr double CARRIER_FOLLOW_INTERVAL = 0.6;
constexpr int32_t ZOOM_STEPS = 31; // wheel notches from the widest view to the narrowest

// [SECTION] Frequency entry

void entry_append(char character)
{
    new_frequency_buffer[new_frequency_index] = character;
    new_frequency_index += 1;
    new_frequency_buffer[new_frequency_index] = 0;
}

// A digit or the point typed outside any text field.
void entry_type(char character)
{
    if (character == '.') {
        if (new_frequency_index == 0 || new_frequency_decimal == 0) {
            entry_append('.');
            new_frequency_decimal = new_frequency_index;
        }
        return;
    }
    if (new_frequency_index == 0) {
        if (character == '0') return; // no frequency starts with a zero: it would only pad the text
        new_frequency_decimal = 0;
        entry_append(character);
        return;
    }
    const bool integer_room = new_frequency_index < ENTRY_INTEGER_DIGITS;
    const bool fraction_room =
        new_frequency_decimal != 0 && new_frequency_index - new_frequency_decimal < ENTRY_FRACTION_DIGITS;
    if (integer_room || fraction_room) entry_append(character);
}

// Escape, or Enter once the text is applied: no entry is in progress any more.
void entry_drop()
{
    new_frequency_index = 0;
    new_frequency_buffer[0] = 0;
}

void entry_backspace()
{
    if (new_frequency_index == 0) return;
    new_frequency_index -= 1;
    new_frequency_buffer[new_frequency_index] = 0;
    if (new_frequency_index < new_frequency_decimal) new_frequency_decimal = 0;
}

// Moves the centre to hertz, kept within what the tuner can be asked for: the radio side sends
// the centre as an unsigned 32-bit number, so a held [ or - key would otherwise wrap below 0 Hz
// to some 4 GHz.
void set_center(double hertz)
{
    input.waterfall_frequency = static_cast<int32_t>(std::min(std::max(hertz, 0.0), MAXIMUM_CENTER_FREQUENCY));
}

// Enter: the typed MHz become the centre and the demodulator frequency, listening jumps to "now"
// and the view goes back to the whole band and the whole history, so the new frequency is in sight
// whatever the zoom.
void entry_apply()
{
    double hertz = std::round(std::atof(new_frequency_buffer) * 1000000.0);
    hertz = std::min(std::max(hertz, 0.0), MAXIMUM_CENTER_FREQUENCY);
    input.waterfall_frequency = static_cast<int32_t>(hertz);
    input.demodulator_frequency = static_cast<int32_t>(hertz);
    radio_set_time_offset(1.0);
    entry_drop();
    input.pause_flag = 0;
    user_time_unzoom();
    zoom_index = 0;
    zoom_factor = zoom_base;
    zoom_center = 0;
}

// [SECTION] Steps

// Fine tuning with the arrow keys: 100 Hz, 1000 Hz with Shift, 10 Hz with Control, 1 Hz with both.
int32_t tuning_step(int32_t mods)
{
    const bool shift = (mods & GLFW_MOD_SHIFT) != 0;
    const bool control = (mods & GLFW_MOD_CONTROL) != 0;
    if (shift && control) return 1;
    if (shift) return 1000;
    if (control) return 10;
    return 100;
}

// The largest of 1, 2, 5, 10, 20, 50, ... Hz that fits into the visible span, so one press moves
// the band by a round amount that never leaves nothing of the old view in sight.
int32_t large_step()
{
    const int64_t span = static_cast<int64_t>(option_sample_rate / zoom_factor);
    int64_t step = 1;
    for (int64_t decade = 1; decade <= span; decade *= 10) {
        for (int64_t multiple : {1, 2, 5}) {
            if (multiple * decade <= span) step = multiple * decade;
        }
    }
    return static_cast<int32_t>(step);
}

int32_t small_step()
{
    return large_step() / 100;
}

// Moves the playback position by seconds_forward of history (negative: back in time).
void move_in_time(float seconds_forward)
{
    const float one_second = (1.0f / 60.0f) / static_cast<float>(option_waterfall_minutes);
    radio_set_time_offset(radio_get_time_offset() + static_cast<double>(seconds_forward * one_second));
}

// [SECTION] Keys

// Whether any recording is switched on. One just switched off still shows its file name until
// the recording side has closed it, a moment later; an Escape in that moment must not be taken
// for stopping it again (the program would then stay open).
bool any_recording_on()
{
    return input.iq_record_flag != 0 || input.signal_record_flag != 0 || input.audio_record_flag != 0;
}

// Escape undoes the most prominent thing first and ends the program only when nothing is left.
void escape()
{
    if (show_help) {
        show_help = 0;
    } else if (new_frequency_index != 0) {
        entry_drop();
    } else if (any_recording_on()) {
        input.iq_record_flag = 0;
        input.signal_record_flag = 0;
        input.audio_record_flag = 0;
    } else {
        window->close = 1;
    }
}

// Keys that act once per press: a held key does not repeat them.
void key_pressed(int32_t key)
{
    switch (key) {
    case GLFW_KEY_ESCAPE: escape(); break;
    case GLFW_KEY_F1: show_help = !show_help; break;
    case GLFW_KEY_F5: reload_frequency_info(); break;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
        if (new_frequency_index != 0) entry_apply();
        break;
    case GLFW_KEY_LEFT_BRACKET: set_center(static_cast<double>(input.waterfall_frequency) - large_step()); break;
    case GLFW_KEY_RIGHT_BRACKET: set_center(static_cast<double>(input.waterfall_frequency) + large_step()); break;
    default: break;
    }
}

// Keys that act on the press and on every repeat while held.
void key_pressed_or_repeated(int32_t key, int32_t mods)
{
    const float seconds = (mods & GLFW_MOD_SHIFT) ? 10.0f : 1.0f;
    switch (key) {
    case GLFW_KEY_BACKSPACE: entry_backspace(); break;
    case GLFW_KEY_LEFT: input.demodulator_frequency -= tuning_step(mods); break;
    case GLFW_KEY_RIGHT: input.demodulator_frequency += tuning_step(mods); break;
    case GLFW_KEY_HOME:
        // Control+Home shows the whole history again; Home alone listens to now.
        if (mods & GLFW_MOD_CONTROL)
            user_time_unzoom();
        else
            radio_set_time_offset(1.0);
        break;
    case GLFW_KEY_PAGE_UP: user_time_pan(-1); break;
    case GLFW_KEY_PAGE_DOWN: user_time_pan(1); break;
    case GLFW_KEY_END: radio_set_time_offset(0.001); break;
    case GLFW_KEY_UP: move_in_time(seconds); break;
    case GLFW_KEY_DOWN: move_in_time(-seconds); break;
    case GLFW_KEY_MINUS: set_center(static_cast<double>(input.waterfall_frequency) - small_step()); break;
    case GLFW_KEY_EQUAL: set_center(static_cast<double>(input.waterfall_frequency) + small_step()); break;
    default: break;
    }
}

// [SECTION] Characters

// Moves the demodulator onto the carrier it measures, at most once per settling interval. While
// the demodulator has produced no measurement yet the offset is not a number, and nothing moves.
void follow_carrier()
{
    if (!input.demodulator_enable || input.demodulator_mode == MODE_FM200) return;
    if (!(now > last_time + CARRIER_FOLLOW_INTERVAL) || !std::isfinite(output.carrier_offset)) return;
    last_time = now;
    input.demodulator_frequency =
        static_cast<int32_t>(std::round(static_cast<double>(input.demodulator_frequency) + output.carrier_offset));
}

// Whether the frame's slow signal level is a level at all. While nothing is demodulated it is
// minus infinity: a squelch or a noise floor taken from it would stay wrong for good, so the
// command changes nothing and the message box says why.
bool signal_level_known(const char* use)
{
    if (std::isfinite(output.signal_slow_db)) return true;
    char text[96];
    std::snprintf(text, sizeof text, "No signal level to %s: nothing is being demodulated.", use);
    user_notice(text);
    return false;
}

// s: the squelch just above the present signal.
void squelch_above_signal()
{
    if (!signal_level_known("set the squelch from")) return;
    input.squelch_db = output.signal_slow_db + 3;
    input.squelch_v = std::pow(10.0f, input.squelch_db / 20);
}

void character_typed(uint32_t character)
{
    if ((character >= '0' && character <= '9') || character == '.') {
        entry_type(static_cast<char>(character));
        return;
    }
    switch (character) {
    case ' ': input.pause_flag = !input.pause_flag; break;
    case 'u': input.demodulator_mode = MODE_USB; break;
    case 'l': input.demodulator_mode = MODE_LSB; break;
    case 'a': input.demodulator_mode = MODE_AM; break;
    case 'f': input.demodulator_mode = MODE_FM12; break;
    case 'w': input.demodulator_mode = MODE_FM25; break;
    case 'b':
        if (rd_rate_supported(option_sample_rate, MODE_FM200))
            input.demodulator_mode = MODE_FM200;
        else
            user_notice(USER_NO_BROADCAST_FM);
        break;
    case 's': squelch_above_signal(); break;
    case 'i': input.signal_record_flag = !input.signal_record_flag; break;
    case 'r': input.audio_record_flag = !input.audio_record_flag; break;
    case 'I': input.iq_record_flag = !input.iq_record_flag; break;
    case 'z': user_zero_noise_level(); break;
    case 'c': follow_carrier(); break;
    case 'q': user_calibration_quick_start(); break;
    default: break;
    }
}

// [SECTION] Pointer over the main waterfall

// Tunes to the pointer's column in whole kHz (a pixel is many Hz wide at most zooms, so finer
// steps would only look precise).
void tune_to(double position)
{
    input.demodulator_frequency = static_cast<int32_t>(std::nearbyint(x_to_frequency(position) / 1000.0) * 1000.0);
}

void waterfall_command(const event_data* event)
{
    const bool inside = event->x >= waterfall_x && event->x < waterfall_x + waterfall_width && event->y >= 0;
    // The window layer reports the pointer at the centre of its pixel already.
    const float p = (event->x - static_cast<float>(waterfall_x)) / static_cast<float>(waterfall_width);
    const double position = std::min(std::max(static_cast<double>(p), 0.0), 1.0);
    const bool pressed = event->type == EVENT_MOUSE_BUTTON && event->action == GLFW_PRESS;

    if (pressed && inside && event->button == GLFW_MOUSE_BUTTON_RIGHT) input.demodulator_enable = 0;
    if (pressed && inside && event->button == GLFW_MOUSE_BUTTON_LEFT) {
        waterfall_click = 1;
        // The clicked row's moment: unzoomed, the top edge of the waterfall is "now" and the
        // bottom edge the oldest sample kept; zoomed in time, the edges of the zoomed stretch.
        user_time_play_at(static_cast<double>(event->y) / waterfall_height);
        input.scan_enable = 0;
        input.demodulator_enable = 1;
        input.pause_flag = 0;
    }
    if (waterfall_click) tune_to(position);
    if (pressed && event->button == GLFW_MOUSE_BUTTON_MIDDLE) {
        if (event->mods != 0) {
            // Recentre the band on the clicked point, in whole kHz. The point lies (position - 0.5)
            // of the visible span from the view's centre, which itself lies zoom_center away from
            // the band's centre.
            const double offset = (position - 0.5) / zoom_factor + zoom_center;
            const double center = input.waterfall_frequency + offset * option_sample_rate;
            set_center(std::round(center / 1000.0) * 1000.0);
        } else {
            zoom_center += (position - 0.5) / zoom_factor;
        }
    }
    if (event->type == EVENT_MOUSE_SCROLL && (event->mods & GLFW_MOD_CONTROL)) {
        // Control + wheel zooms in time about the pointer's row instead.
        user_time_zoom(static_cast<double>(event->y) / waterfall_height, event->dy, waterfall_height);
    } else if (event->type == EVENT_MOUSE_SCROLL) {
        // Each notch zooms by the fourth root of two about the pointer: the frequency under it
        // stays where it is.
        const double previous = zoom_factor;
        zoom_index = static_cast<int32_t>(
            std::clamp(static_cast<float>(zoom_index) + event->dy, 0.0f, static_cast<float>(ZOOM_STEPS)));
        zoom_factor = zoom_base * std::pow(2.0, zoom_index / 4.0);
        zoom_center += (1 / previous - 1 / zoom_factor) * (p - 0.5);
    }
    // The view never leaves the band that can be shown.
    const double limit = 0.5 / zoom_base - 0.5 / zoom_factor;
    zoom_center = std::max(-limit, std::min(limit, zoom_center));
}

// [SECTION] Saving the history

// Ctrl+S: the positions are taken now, on this thread; the saver thread writes the files.
void save_history()
{
    const int64_t written = radio_history_position(1.0);
    const int64_t oldest = radio_history_position(0.0);
    const int64_t from =
        history_save_start_position(radio_playback_position(), written, oldest, input.demodulator_enable != 0,
                                    option_save_seconds, option_sample_rate);
    if (!history_save_start(from, written, option_sample_rate))
        user_notice("A save of the history is still running; wait until it has finished.");
}

} // namespace

void user_history_save_frame()
{
    char text[USER_NOTICE_SIZE];
    if (history_save_take_message(text, sizeof text)) user_notice_quiet(text);
}

// [SECTION] The command step

void user_zero_noise_level()
{
    if (signal_level_known("take as the noise floor")) noise_level = output.signal_slow_db;
}

void user_command(const event_data* event)
{
    if (event->type == EVENT_KEY) {
        if (event->action == GLFW_PRESS) key_pressed(event->key);
        if (event->action == GLFW_PRESS && event->key == GLFW_KEY_S && (event->mods & GLFW_MOD_CONTROL)) save_history();
        if (event->action == GLFW_PRESS || event->action == GLFW_REPEAT)
            key_pressed_or_repeated(event->key, event->mods);
    }
    if (event->type == EVENT_CHARACTER) character_typed(event->character);
    // A drag ends with the left button's release wherever the pointer is: a drag that went on
    // after the button is up would retune on the next movement over the waterfall.
    if (event->type == EVENT_MOUSE_BUTTON && event->button == GLFW_MOUSE_BUTTON_LEFT && event->action == GLFW_RELEASE)
        waterfall_click = 0;
    if (event->x >= USER_PANEL_WIDTH && event->y < waterfall_height) waterfall_command(event);
}
