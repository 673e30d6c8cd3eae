// Expands the generated font art (one character per pixel) into the RGBA font image.
#include "window/font.h"

#include "window/font_art.h"

namespace {

// Evaluated by the compiler to initialize font_image: each art character becomes four bytes from
// (row * font_width + column) * 4, so row 1, column 2 starts at byte 520.
constexpr std::array<uint8_t, font_width * font_height * 4> expand_font_art()
{
    static_assert(sizeof font_art / sizeof font_art[0] == font_height, "one art line per stored row");
    // The zero fill is what leaves '.' pixels transparent.
    std::array<uint8_t, font_width * font_height * 4> image{};
    for (int row = 0; row < font_height; row++) {
        for (int column = 0; column < font_width; column++) {
            uint8_t* pixel = &image[(row * font_width + column) * 4];
            switch (font_art[row][column]) {
            case '#': pixel[0] = pixel[1] = pixel[2] = pixel[3] = 255; break;
            case '+':
                pixel[0] = pixel[1] = pixel[2] = 128;
                pixel[3] = 255;
                break;
            case '.': break;
            // A throw reached in constant evaluation is a compile error, so a stray character
            // stops the build.
            default: throw "font art holds a character other than '#', '+' and '.'";
            }
        }
    }
    return image;
}

} // namespace

// The earlier extern declaration in font.h gives this constant external linkage; constexpr alone
// would make it local to this source file.
constexpr std::array<uint8_t, font_width* font_height* 4> font_image = expand_font_art();
