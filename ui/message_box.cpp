// The message box in the middle of the window: a short notice about a command that could not be
// carried out, the connection notices, the help screen and the centre frequency being typed. At
// most one shows at a time, the first that applies in that order, over the dimmed window (a quiet
// notice leaves the window undimmed).

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/option.h"
#include "radio/network.h"
#include "ui/commands.h"
#include "ui/main_window.h"
#include "ui/user.h"
#include "window/gui.h"

namespace {

// Below this many bytes the server has hardly sent anything: another client probably has it.
constexpr uint64_t LOW_DATA_BYTES = 100000;
constexpr int32_t MINIMUM_LINE_LENGTH = 36; // the box is never narrower than 36 characters
constexpr int32_t LINE_HEIGHT = 16;
constexpr int32_t CHARACTER_WIDTH = 8;
constexpr int32_t MARGIN = 16;
// A notice stays this many seconds: long enough to be read, short enough not to hide the view.
constexpr double NOTICE_SECONDS = 5.0;

void quad(float x1, float y1, float x2, float y2)
{
    glVertex2f(x1, y1);
    glVertex2f(x2, y1);
    glVertex2f(x2, y2);
    glVertex2f(x1, y2);
}

} // namespace

char user_notice_text[USER_NOTICE_SIZE];
double user_notice_until;

namespace {
bool notice_quiet; // the present notice leaves the window undimmed
} // namespace

void user_notice_quiet(const char* text)
{
    user_notice(text);
    notice_quiet = text != nullptr;
}

void user_notice(const char* text)
{
    notice_quiet = false;
    if (text == nullptr) {
        user_notice_text[0] = 0;
        user_notice_until = 0;
        return;
    }
    snprintf(user_notice_text, sizeof user_notice_text, "%s", text);
    user_notice_until = now + NOTICE_SECONDS;
    fprintf(stderr, "%s\n", user_notice_text);
}

namespace {

// The connection notices: no connection yet (with why the last attempt failed, once one has), or a
// connection over which the server has hardly sent anything. MESSAGE_BOX_NONE when neither applies.
int32_t connection_notice_lines(easy_string_array* lines, int32_t connection_active)
{
    if (!connection_active) {
        easy_string_array_push_format(lines, "Connecting to rtl_tcp at address %s port %s...", option_rtl_tcp_address,
                                      option_rtl_tcp_port);
        char failure[NETWORK_FAILURE_SIZE];
        network_connection_failure(failure);
        if (failure[0] != 0) easy_string_array_push_format(lines, "%s", failure);
        easy_string_array_push_format(lines, " ");
        easy_string_array_push_format(lines,
                                      "Use the command line options --server and --port if your rtl_tcp is elsewhere,");
        easy_string_array_push_format(lines, "or visit %s to read the manual.", user_manual_address);
        return MESSAGE_BOX_CENTERED;
    }
    // A replayed file counts as a connection that always delivers.
    if (!option_iq_file && output.bytes_received_so_far < LOW_DATA_BYTES) {
        easy_string_array_push_format(lines, "Connected to rtl_tcp, but so far it has sent only %" PRIu64 " bytes.",
                                      output.bytes_received_so_far);
        easy_string_array_push_format(lines, " ");
        easy_string_array_push_format(lines, "It may be sending data to another program which you need to close.");
        return MESSAGE_BOX_CENTERED;
    }
    return MESSAGE_BOX_NONE;
}

} // namespace

int32_t user_message_box_lines(easy_string_array* lines, int32_t connection_active)
{
    // The answer to what the user just did comes first; whatever box it covers returns after it.
    if (user_notice_text[0] != 0 && now < user_notice_until) {
        easy_string_array_push_format(lines, "%s", user_notice_text);
        return MESSAGE_BOX_CENTERED;
    }
    // Why nothing arrives matters more than the help, which waits until the connection stands.
    const int32_t connection = connection_notice_lines(lines, connection_active);
    if (connection != MESSAGE_BOX_NONE) return connection;
    if (show_help) {
        for (int32_t i = 0; i < help.count; i++)
            easy_string_array_push_format(lines, "%.*s", help.string[i].length, help.string[i].const_buffer);
        return MESSAGE_BOX_LEFT;
    }
    if (new_frequency_index != 0) {
        easy_string_array_push_format(lines, "Type a MHz to choose new center frequency.");
        easy_string_array_push_format(lines, " ");
        easy_string_array_push_format(lines, "%s MHz", new_frequency_buffer);
        easy_string_array_push_format(lines, " ");
        easy_string_array_push_format(lines, "Press enter to confirm or escape to cancel.");
        return MESSAGE_BOX_CENTERED;
    }
    return MESSAGE_BOX_NONE;
}

message_box_geometry user_message_box_geometry(const easy_string_array* lines, int32_t window_width,
                                               int32_t window_height)
{
    int32_t longest = MINIMUM_LINE_LENGTH;
    for (int32_t i = 0; i < lines->count; i++) {
        if (lines->string[i].length > longest) longest = lines->string[i].length;
    }
    message_box_geometry box;
    box.width = CHARACTER_WIDTH * longest + 2 * MARGIN;
    box.height = LINE_HEIGHT * (lines->count + 2);
    box.x0 = window_width / 2 - box.width / 2;
    box.y0 = window_height / 2 - box.height / 2;
    return box;
}

void draw_message_box()
{
    easy_string_array lines = {};
    const int32_t alignment = user_message_box_lines(&lines, network_is_connection_active());
    if (alignment != MESSAGE_BOX_NONE) {
        const message_box_geometry box = user_message_box_geometry(&lines, window->width, window->height);
        const float x1 = static_cast<float>(box.x0), y1 = static_cast<float>(box.y0);
        const float x2 = x1 + static_cast<float>(box.width), y2 = y1 + static_cast<float>(box.height);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBegin(GL_QUADS);
        glColor4f(0, 0, 0, 0.5f); // the window behind is dimmed, unless a quiet notice shows
        const bool quiet = notice_quiet && user_notice_text[0] != 0 && now < user_notice_until;
        if (!quiet) quad(0, 0, static_cast<float>(window->width), static_cast<float>(window->height));
        glColor4f(1, 0.6f, 0.2f, 1); // an orange frame 2 pixels wide
        quad(x1 + 3, y1 + 3, x2 - 3, y2 - 3);
        glColor4f(0.1f, 0.1f, 0.1f, 1);
        quad(x1 + 5, y1 + 5, x2 - 5, y2 - 5);
        glEnd();
        glDisable(GL_BLEND);
        glColor3f(1, 1, 1);
        for (int32_t i = 0; i < lines.count; i++) {
            const easy_string& line = lines.string[i];
            const int32_t x =
                alignment == MESSAGE_BOX_LEFT ? box.x0 + MARGIN : (box.x0 + box.x0 + box.width) / 2 - 4 * line.length;
            const int32_t y = box.y0 + MARGIN + LINE_HEIGHT * (lines.count - 1 - i);
            gui_text(nullptr, static_cast<float>(x), static_cast<float>(y), line.buffer);
        }
    }
    easy_string_array_free(&lines);
}
