// What the message box would say now, for tests of the commands that leave a notice in it.
#pragma once

#include <string>

#include "foundation/easy.h"
#include "ui/main_window.h"

// The box's first line with the connection active; empty when there is no box.
inline std::string message_box_first_line()
{
    easy_string_array lines = {};
    user_message_box_lines(&lines, 1);
    std::string first = lines.count > 0 ? std::string(lines.string[0].buffer, lines.string[0].length) : "";
    easy_string_array_free(&lines);
    return first;
}
