// The window positions file: "glfw_window_positions" in the application folder, a plain sequence
// of 20-byte records (window key, x, y, width, height; signed 32-bit little-endian), at most one
// per key, appended in the order windows are first closed and overwritten in place later. A record
// is only a wish: the layer checks it against the monitors before a window opens with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "window/glfw_internal.h"

namespace {

constexpr int RECORD_BYTES = 20;

easy_string config_path; // the application folder; empty when the layer was given no name

struct position_record {
    int32_t key;
    glfw_window_geometry geometry;
};

int32_t read_le32(const uint8_t* bytes)
{
    return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
}

void write_le32(uint8_t* bytes, int32_t value)
{
    for (int i = 0; i < 4; i++) bytes[i] = uint8_t(uint32_t(value) >> (8 * i));
}

// Reads the next whole record; false at the end of the file or on a short or failed read.
bool read_record(FILE* file, position_record* record)
{
    uint8_t bytes[RECORD_BYTES];
    if (fread(bytes, 1, RECORD_BYTES, file) != RECORD_BYTES) return false;
    record->key = read_le32(bytes);
    record->geometry.window_x = read_le32(bytes + 4);
    record->geometry.window_y = read_le32(bytes + 8);
    record->geometry.width = read_le32(bytes + 12);
    record->geometry.height = read_le32(bytes + 16);
    return true;
}

void write_record(FILE* file, int32_t key, const glfw_window_geometry& geometry)
{
    uint8_t bytes[RECORD_BYTES];
    write_le32(bytes, key);
    write_le32(bytes + 4, geometry.window_x);
    write_le32(bytes + 8, geometry.window_y);
    write_le32(bytes + 12, geometry.width);
    write_le32(bytes + 16, geometry.height);
    fwrite(bytes, 1, RECORD_BYTES, file);
}

const char* positions_path()
{
    return easy_string_format(nullptr, "%s/glfw_window_positions", config_path.const_buffer)->const_buffer;
}

const char* non_empty_environment(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr && value[0] != 0 ? value : nullptr;
}

} // namespace

void glfw_positions_open_folder(const char* application_name)
{
    // The per-user application-data directory: APPDATA where the platform has it, else the XDG
    // configuration directory.
    const char* directory = non_empty_environment("APPDATA");
    if (directory == nullptr) directory = non_empty_environment("XDG_CONFIG_HOME");
    if (directory == nullptr) {
        const char* home = non_empty_environment("HOME");
        if (home != nullptr) directory = easy_string_format(nullptr, "%s/.config", home)->const_buffer;
    }
    if (directory == nullptr) easy_fatal(1, "Your APPDATA environment variable is not set.");

    easy_string_format(&config_path, "%s/%s", directory, application_name);
    // Either may exist already; a folder that cannot be made shows later as a file that cannot be
    // opened, which only costs the remembered geometry.
    mkdir(directory, 0700);
    mkdir(config_path.const_buffer, 0777);
}

void glfw_positions_close_folder()
{
    easy_memory_allocate(&config_path.buffer, 0);
    config_path = easy_string{};
}

bool glfw_positions_find(int64_t key, glfw_window_geometry* geometry)
{
    if (config_path.length == 0) return false;
    FILE* file = fopen(positions_path(), "rb");
    if (file == nullptr) return false;
    position_record record;
    bool found = false;
    while (!found && read_record(file, &record)) {
        if (record.key == key) {
            *geometry = record.geometry;
            found = true;
        }
    }
    fclose(file);
    return found;
}

void glfw_positions_store(int64_t key, const glfw_window_geometry& geometry)
{
    if (config_path.length == 0) return;
    int descriptor = open(positions_path(), O_RDWR | O_CREAT, 0666);
    if (descriptor < 0) return;
    FILE* file = fdopen(descriptor, "r+b");
    if (file == nullptr) {
        close(descriptor);
        return;
    }
    position_record record;
    long whole_records = 0;
    bool found = false;
    while (!found && read_record(file, &record)) {
        if (record.key == key) {
            found = true;
        } else {
            whole_records++;
        }
    }
    // A new record goes behind the last whole one, so that a torn tail left by an interrupted
    // write cannot shift every later record off the 20-byte grid.
    fseek(file, whole_records * RECORD_BYTES, SEEK_SET);
    write_record(file, int32_t(key), geometry);
    fclose(file);
}

glfw_window_geometry glfw_checked_geometry(const glfw_window_geometry& asked, int32_t default_width,
                                           int32_t default_height, int32_t smallest_width, int32_t smallest_height,
                                           const glfw_work_area* areas, int32_t count)
{
    glfw_window_geometry checked = asked;
    bool fits = false;
    for (int32_t i = 0; i < count; i++) fits |= asked.width <= areas[i].width && asked.height <= areas[i].height;
    if (!fits || asked.width < std::max(smallest_width, 1) || asked.height < std::max(smallest_height, 1)) {
        checked.width = default_width;
        checked.height = default_height;
    }
    if (checked.window_x < 0 || checked.window_y < 0) return checked;
    // 64-bit edges: a damaged record may hold positions near the ends of the 32-bit range.
    const int64_t left = checked.window_x, right = left + checked.width, top = checked.window_y;
    const int64_t grip = std::min<int64_t>(GLFW_TITLE_GRIP, checked.width);
    bool reachable = false;
    for (int32_t i = 0; i < count; i++) {
        const glfw_work_area& a = areas[i];
        const int64_t overlap = std::min<int64_t>(right, int64_t{a.x} + a.width) - std::max<int64_t>(left, a.x);
        reachable |= a.y <= top && top < int64_t{a.y} + a.height && overlap >= grip;
    }
    if (!reachable) {
        checked.window_x = -1;
        checked.window_y = -1;
    }
    return checked;
}

glfw_window_geometry glfw_centered_geometry(const glfw_work_area& area, int32_t width, int32_t height)
{
    glfw_window_geometry centered;
    centered.width = width;
    centered.height = height;
    centered.window_x = area.x + std::max((area.width - width) / 2, 0);
    centered.window_y = area.y + std::max((area.height - height) / 2, 0);
    return centered;
}

glfw_window_geometry glfw_first_geometry(const glfw_work_area& area, int32_t smallest_width, int32_t smallest_height)
{
    return glfw_centered_geometry(
        area, std::max(int32_t(int64_t{area.width} * GLFW_FIRST_WINDOW_PERCENT / 100), smallest_width),
        std::max(int32_t(int64_t{area.height} * GLFW_FIRST_WINDOW_PERCENT / 100), smallest_height));
}

bool glfw_mark_once(const char* name)
{
    if (config_path.length == 0) return false;
    const char* path = easy_string_format(nullptr, "%s/%s", config_path.const_buffer, name)->const_buffer;
    // O_EXCL makes the test and the mark one step: exactly one start finds the mark missing.
    int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (descriptor >= 0) {
        close(descriptor);
        return false;
    }
    return errno == EEXIST;
}

int64_t glfw_window_key_from_digest(const uint8_t digest[20])
{
    int32_t key = read_le32(digest);
    // 0 marks a window that is not remembered, so a title hashing to it takes -1.
    return key != 0 ? key : -1;
}

int64_t glfw_window_key(const char* title)
{
    uint8_t digest[20];
    easy_sha1(digest, title, int32_t(strlen(title)));
    return glfw_window_key_from_digest(digest);
}
