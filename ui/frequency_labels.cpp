// Frequency labels: loading the label files, and the strip that shows them above the main
// waterfall.
//
// Index:
//   [SECTION] Module state
//   [SECTION] One line of a label file
//   [SECTION] Loading the directory
//   [SECTION] The label strip

#include "ui/frequency_labels.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/option.h"
#include "dsp/demodulator_rates.h"
#include "foundation/easy.h"
#include "ui/main_window.h"
#include "ui/user.h"
#include "window/gui.h"

// [SECTION] Module state

struct info* info;
int32_t info_count;

namespace {

constexpr const char* FREQUENCY_DIRECTORY = "frequencies";
constexpr int32_t TYPE_BAND = 0, TYPE_PART = 1, TYPE_CHANNEL = 2, TYPE_FREQUENCY = 3;
constexpr int32_t STRIP_HEIGHT = 64;   // info_gap_size once a label is loaded: 16 pixels per type
constexpr int32_t CHANNEL_HEIGHT = 32; // height of a channel's bar and of its clickable area

char line[4096];  // one line of a label file, or one 4095-byte piece of a longer one
char keyword[16]; // the line's first word, cut after 15 characters

// [SECTION] One line of a label file

bool is_blank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* skip_blanks(const char* text)
{
    while (*text && is_blank(*text)) text++;
    return text;
}

// Reads a number at *cursor as the C library does and moves the cursor past it. Only finite
// numbers count: the edges become pixel positions and the tuning frequency an integer.
bool read_number(const char** cursor, double* value)
{
    char* end;
    double number = std::strtod(*cursor, &end);
    if (end == *cursor || !std::isfinite(number)) return false;
    *value = number;
    *cursor = end;
    return true;
}

// A tracked, zero-terminated copy of length bytes of text.
char* copy_text(const char* text, size_t length)
{
    char* copy = nullptr;
    easy_memory_allocate(&copy, static_cast<int64_t>(length) + 1);
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// A channel's or frequency's label: the rest of the line up to its first "#"; the first word is
// the code, what follows the blanks behind it the text.
void set_code_and_text(struct info* entry, const char* rest)
{
    const size_t length = std::strcspn(rest, "#");
    size_t code = 0;
    while (code < length && !is_blank(rest[code])) code++;
    size_t text = code;
    while (text < length && is_blank(rest[text])) text++;
    entry->label_code = copy_text(rest, code);
    entry->label_text = copy_text(rest + text, length - text);
}

// Mode, edges and filter index of a channel at f Hz, b kHz wide, by its mode word; false for an
// unknown word. Sidebands lie on one side of f, the other modes are centred on it.
bool set_channel_mode(struct info* entry, const char* word, size_t length, double f, double b)
{
    auto is = [&](const char* name) { return std::strlen(name) == length && strncasecmp(word, name, length) == 0; };
    double below = 500 * b, above = 500 * b;
    if (is("lsb") || is("usb")) {
        entry->mode = is("lsb") ? MODE_LSB : MODE_USB;
        below = entry->mode == MODE_LSB ? 1000 * b : 0;
        above = 1000 * b - below;
        entry->audio_filter = b <= 3.5 ? 0 : b <= 5.5 ? 1 : b <= 15.5 ? 2 : 3;
    } else if (is("am")) {
        entry->mode = MODE_AM;
        entry->audio_filter = b <= 7 ? 0 : b <= 11 ? 1 : b <= 31 ? 2 : 3;
    } else if (is("fm")) {
        entry->mode = b > 50 ? MODE_FM200 : b > 13 ? MODE_FM25 : MODE_FM12;
        entry->audio_filter = b > 50 ? 2 : 1;
    } else {
        return false;
    }
    entry->lower = f - below;
    entry->upper = f + above;
    entry->size = 1000 * b;
    return true;
}

void append(const struct info& entry)
{
    easy_memory_allocate(&info, static_cast<int64_t>(info_count + 1) * static_cast<int64_t>(sizeof entry));
    info[info_count++] = entry;
}

// Parses the line buffer, which holds line `number` of the file at path, and appends its entry.
// A bad line is reported and skipped.
void parse_line(const char* path, int number)
{
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
    const char* start = skip_blanks(line);
    if (*start == 0 || *start == '#') return;
    size_t keyword_length = 0;
    while (keyword_length < sizeof keyword - 1 && start[keyword_length] && !is_blank(start[keyword_length])) {
        keyword[keyword_length] = start[keyword_length];
        keyword_length++;
    }
    keyword[keyword_length] = 0;
    const char* arguments = start + keyword_length;
    const char* cursor = arguments;

    struct info entry = {};
    double first = 0, second = 0;
    bool complete = read_number(&cursor, &first);
    if (strcasecmp(keyword, "band") == 0 || strcasecmp(keyword, "part") == 0) {
        complete = complete && read_number(&cursor, &second);
        entry.type = strcasecmp(keyword, "band") == 0 ? TYPE_BAND : TYPE_PART;
        entry.lower = first * 1e6;
        entry.upper = second * 1e6;
        entry.tune = (first + second) * 500000;
        entry.size = entry.upper - entry.lower;
    } else if (strcasecmp(keyword, "channel") == 0) {
        const char* word = skip_blanks(cursor);
        size_t word_length = 0;
        while (word[word_length] && !is_blank(word[word_length])) word_length++;
        cursor = word + word_length;
        complete = complete && word_length > 0 && read_number(&cursor, &second);
        if (complete && !set_channel_mode(&entry, word, word_length, first * 1e6, second)) {
            fprintf(stderr, "Failed to parse %s:%d: Unrecognozed modulation mode '%.*s'\n", path, number,
                    static_cast<int>(word_length), word);
            return;
        }
        entry.type = TYPE_CHANNEL;
        entry.tune = first * 1e6;
    } else if (strcasecmp(keyword, "frequency") == 0) {
        entry.type = TYPE_FREQUENCY;
        entry.lower = entry.tune = entry.upper = first * 1e6;
    } else {
        fprintf(stderr, "Failed to parse %s:%d: Unrecognozed keyword '%s'\n", path, number, keyword);
        return;
    }
    // Numbers near the largest double could still overflow once scaled to Hz.
    complete = complete && std::isfinite(entry.lower) && std::isfinite(entry.upper) && std::isfinite(entry.tune) &&
               std::isfinite(entry.size);
    if (!complete) {
        fprintf(stderr, "Failed to parse %s:%d: %s\n", path, number, skip_blanks(arguments));
        return;
    }
    const char* rest = skip_blanks(cursor);
    if (entry.type == TYPE_BAND || entry.type == TYPE_PART) {
        entry.label_code = copy_text(rest, std::strlen(rest));
        entry.label_text = copy_text(rest, std::strlen(rest));
    } else {
        set_code_and_text(&entry, rest);
    }
    append(entry);
}

// [SECTION] Loading the directory

// Reads the label file name in the open directory, if it is a regular file. Links are not
// followed and a pipe is never waited on, so nothing outside the directory is read and a stray
// special file cannot stall the program. Lines longer than the buffer are read in pieces, each
// parsed as a line of its own with the next line number.
void load_file(DIR* directory, const char* name)
{
    char* path = nullptr;
    easy_sprintf(&path, "%s/%s", FREQUENCY_DIRECTORY, name);
    struct stat status;
    int descriptor = -1;
    if (fstatat(dirfd(directory), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
        descriptor = openat(dirfd(directory), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    FILE* file = descriptor >= 0 ? fdopen(descriptor, "r") : nullptr;
    if (file) {
        for (int number = 1; std::fgets(line, sizeof line, file); number++) parse_line(path, number);
        std::fclose(file);
    } else if (descriptor >= 0) {
        close(descriptor);
    }
    easy_memory_allocate(&path, 0);
}

// The directory's file names without the hidden ones, in byte order, so that entries with equal
// sort keys come out the same on every file system. A tracked array of tracked names.
int32_t list_names(DIR* directory, char*** names)
{
    int32_t count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        easy_memory_allocate(names, static_cast<int64_t>(count + 1) * static_cast<int64_t>(sizeof **names));
        (*names)[count] = nullptr;
        easy_strcpy(&(*names)[count], entry->d_name);
        count++;
    }
    easy_sort_structures(*names, sizeof **names, count, EASY_TYPE_STRING, 0, 0);
    return count;
}

} // namespace

void free_frequency_info()
{
    for (int32_t i = 0; i < info_count; i++) {
        easy_memory_allocate(&info[i].label_code, 0);
        easy_memory_allocate(&info[i].label_text, 0);
    }
    easy_memory_allocate(&info, 0);
    info_count = 0;
}

void reload_frequency_info()
{
    free_frequency_info();
    DIR* directory = opendir(FREQUENCY_DIRECTORY);
    if (!directory) {
        fprintf(stderr, "Non-Fatal Error: opendir(\"%s\") returned %s\n", FREQUENCY_DIRECTORY,
                easy_error_string(errno));
        return;
    }
    char** names = nullptr;
    const int32_t count = list_names(directory, &names);
    for (int32_t i = 0; i < count; i++) {
        load_file(directory, names[i]);
        easy_memory_allocate(&names[i], 0);
    }
    easy_memory_allocate(&names, 0);
    closedir(directory);

    // Three stable sorts, the last key first: size descending, then type, then tuning frequency.
    // Wide entries come first and are drawn first; narrow ones are drawn over them.
    const int size = sizeof(struct info);
    easy_sort_structures(info, size, info_count, EASY_TYPE_DOUBLE, offsetof(struct info, tune), 0);
    easy_sort_structures(info, size, info_count, EASY_TYPE_INT, offsetof(struct info, type), 0);
    easy_sort_structures(info, size, info_count, EASY_TYPE_DOUBLE, offsetof(struct info, size), 1);
    if (info_count > 0) info_gap_size = STRIP_HEIGHT;
}

// [SECTION] The label strip

namespace {

// Where the code of a bar between x1 and x2 goes: centred on it, kept inside the bar where the
// strip's edges (0 and width) would cut it. *left and *right: the text's ends.
void text_span(double x1, double x2, int32_t length, double width, double* left, double* right)
{
    const double l = static_cast<double>(length);
    double tl = (x1 + x2) / 2 - 4 * l, tr = (x1 + x2) / 2 + 1 + 4 * l;
    if (tl < 0 && x2 - tr > 0) {
        double shift = std::min(-tl, x2 - tr);
        tl += shift;
        tr += shift;
    }
    if (tr > width && tl - x1 > 0) {
        const double shift = std::min(tr - width, tl - x1);
        tl -= shift;
        tr -= shift;
    }
    *left = std::trunc(tl);
    *right = *left + (tr - tl);
}

// The bar of entry i between x1 and x2 (strip pixels, the strip's bottom-left corner the origin).
void draw_bar(const struct info& entry, int32_t i, double x1, double x2, double width)
{
    // Neighbours of one type alternate between two colours: bands red and orange, parts yellow and
    // green, channels blue and violet, frequencies dark grey and grey.
    const color_rgb& color = color_table[SCHEME_RED + 2 * entry.type + i % 2][4];
    const double left = std::max(x1, 0.0), right = std::min(x2, width), top = 16.0 * (4 - entry.type);
    glColor3f(color[0], color[1], color[2]);
    glBegin(GL_QUADS);
    glVertex2d(left, 0);
    glVertex2d(right, 0);
    glVertex2d(right, top);
    glVertex2d(left, top);
    glEnd();
}

// The codes of the labels in view, written after every bar so that none is covered; the layout
// leaves out those that would run into one of higher priority.
void draw_codes(double width, double start, double end)
{
    const double tuned = input.demodulator_enable ? input.demodulator_frequency : x_to_frequency(0.5);
    // Kept between frames, so that an idle frame allocates nothing once they have grown.
    static std::vector<label_place> places;
    static std::vector<int32_t> entries;
    static std::vector<double> text_x;
    places.clear();
    entries.clear();
    for (int32_t i = 0; i < info_count; i++) {
        const struct info& entry = info[i];
        if (entry.upper < start || entry.lower > end) continue;
        const double distance = tuned < entry.lower   ? entry.lower - tuned
                                : tuned > entry.upper ? tuned - entry.upper
                                                      : 0;
        places.push_back({entry.type, frequency_to_x(entry.lower) * width, frequency_to_x(entry.upper) * width,
                          static_cast<int32_t>(std::strlen(entry.label_code)), distance, entry.size});
        entries.push_back(i);
    }
    text_x.resize(places.size());
    user_label_layout(places.data(), static_cast<int32_t>(places.size()), width, text_x.data());
    glColor3f(1, 1, 1);
    for (size_t k = 0; k < places.size(); k++) {
        if (std::isnan(text_x[k])) continue;
        const struct info& entry = info[entries[k]];
        gui_text(nullptr, static_cast<float>(text_x[k]), static_cast<float>(16 * (3 - entry.type)), entry.label_code);
    }
}

// demodulator_frequency is a 32-bit integer: a channel beyond its range cannot be tuned to.
bool fits_demodulator(double frequency)
{
    return frequency > -2147483649.0 && frequency < 2147483648.0;
}

// Tunes to the entry's frequency in its mode and filter. A mode the chain cannot demodulate at this
// sample rate (broadcast FM at a rate it cannot bring down to its working rate) would play nothing:
// the present mode and filter stay, and the notice says why.
void tune_to(const struct info& entry)
{
    fprintf(stderr, "Clicked on %s\n", entry.label_code);
    input.demodulator_frequency = static_cast<int32_t>(entry.tune);
    if (rd_rate_supported(option_sample_rate, entry.mode)) {
        input.demodulator_mode = entry.mode;
        input.filter_index = entry.audio_filter;
    } else {
        user_notice(USER_NO_BROADCAST_FM);
    }
    input.scan_enable = 0;
    input.demodulator_enable = 1;
    radio_set_time_offset(1.0);
}

} // namespace

int draw_frequency_labels(const event_data* event, int32_t* index)
{
    const double width = waterfall_width;
    const int32_t strip_y = waterfall_height + USER_SCALE_HEIGHT; // above the frequency scale
    const double start = x_to_frequency(0), end = x_to_frequency(1);
    if (!event) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(USER_PANEL_WIDTH, strip_y, waterfall_width, info_gap_size);
        glPushMatrix();
        glTranslated(USER_PANEL_WIDTH, strip_y, 0);
    }
    int tuned = 0;
    for (int32_t i = 0; i < info_count; i++) {
        const struct info& entry = info[i];
        // Most entries of a large file lie outside the view: two comparisons each.
        if (entry.upper < start || entry.lower > end) continue;
        const double x1 = frequency_to_x(entry.lower) * width, x2 = frequency_to_x(entry.upper) * width;
        if (!event) draw_bar(entry, i, x1, x2, width);
        if (entry.type != TYPE_CHANNEL) continue;
        const int32_t widget_index = (*index)++;
        // More channels in view than widget slots: the rest are shown but cannot be clicked.
        if (!event || widget_index >= MAX_WIDGETS || !fits_demodulator(entry.tune)) continue;
        if (gui_clickable_area(event, widget_index, static_cast<float>(USER_PANEL_WIDTH + std::max(x1, 0.0)),
                               static_cast<float>(strip_y), static_cast<float>(USER_PANEL_WIDTH + std::min(x2, width)),
                               static_cast<float>(strip_y + CHANNEL_HEIGHT))) {
            tune_to(entry);
            tuned = 1;
        }
    }
    if (!event) {
        draw_codes(width, start, end);
        glPopMatrix();
        glDisable(GL_SCISSOR_TEST);
    }
    return tuned;
}

void user_label_layout(const label_place* places, int32_t count, double width, double* text_x)
{
    // Main thread only; kept between calls, so that an idle frame allocates nothing.
    static std::vector<int32_t> order;
    order.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        if (places[a].distance != places[b].distance) return places[a].distance < places[b].distance;
        return places[a].size < places[b].size;
    });
    struct span {
        int32_t row;
        double left, right;
    };
    static std::vector<span> placed;
    placed.clear();
    for (int32_t i : order) {
        const label_place& place = places[i];
        double left, right;
        text_span(place.x1, place.x2, place.length, width, &left, &right);
        bool clear = true;
        for (const span& other : placed) {
            if (other.row == place.row && left < other.right + LABEL_TEXT_GAP && other.left < right + LABEL_TEXT_GAP)
                clear = false;
        }
        text_x[i] = clear ? left : NAN;
        if (clear) placed.push_back({place.row, left, right});
    }
}
