// The one way the program reaches OpenGL: GLFW's header, which brings in the system's <GL/gl.h>
// with the 1.x fixed-function calls every drawing module is written against.
//
// Drawing conventions shared by all drawing code:
// - coordinates are window pixels, origin at the bottom-left corner, y up (gui_begin_frame sets
//   them up once per frame; code drawing into a sub-region pushes, translates and pops the
//   model-view matrix);
// - depth test and depth writes stay off; colours are sRGB values written without conversion;
// - textures are 2-D, level 0, border 0, nearest filtering, default (repeat) wrapping;
// - text is textured with the alpha test (alpha >= 0.5) and no blending.
#pragma once

#include <GLFW/glfw3.h>
