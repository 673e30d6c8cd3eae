// Pieces of the window layer shared between its source files; not for callers of the layer.
#pragma once

#include "window/glfw.h"

// [SECTION] Events (glfw_events.cpp)

// Installs the twelve callbacks that keep the record attached to window up to date.
void glfw_install_callbacks(GLFWwindow* window);
// Appends event to the window's queue with the record's pointer position and the current time;
// the caller holds the window's mutex and has filled type, operands and mods.
void glfw_queue_event(glfw_window* window, event_data event);

// [SECTION] Window positions file (glfw_positions.cpp)

// Resolves the application-data directory, sets the application folder name inside it and
// creates that folder. Fatal when no application-data directory is known.
void glfw_positions_open_folder(const char* application_name);
// Forgets the application folder.
void glfw_positions_close_folder();
// Looks key up in the positions file; false when there is no folder, no file or no record.
bool glfw_positions_find(int64_t key, glfw_window_geometry* geometry);
// Overwrites key's record or appends one; gives up silently when the file cannot be opened.
void glfw_positions_store(int64_t key, const glfw_window_geometry& geometry);
