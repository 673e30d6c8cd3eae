#!/usr/bin/python3
"""Writes window/font_art.h, the 128 x 128 font image drawn by the widgets, and
window/font_license.txt, the licence that travels with the glyphs.

The glyphs come from the 8 x 16 Terminus console font that Debian ships in the package
console-setup-linux (/usr/share/consolefonts/Uni2-Terminus16.psf.gz); the small-print note in the
cells of codes 0 to 31 is set in the 6 x 12 Terminus of the same package. Terminus Font is
licensed under the SIL Open Font License 1.1.

Layout of the image (16 columns x 8 rows of 8 x 16 cells, 128 stored rows of 128 pixels):
the glyph of code c lies in cell column c % 16 and cell row 7 - c // 16 counted from the first
stored row, with the top of the glyph in the cell's first stored row. Code 127 holds the three-dot
glyph that stands in for every character the font does not draw.

The art is written one character per pixel: '#' a glyph pixel (white, opaque), '+' a pixel of the
note (grey 128, opaque), '.' an empty pixel (all zero).

Run from the source root:  /usr/bin/python3 tools/font/make_font_image.py
"""

import gzip
import os
import struct
import sys

FONT_DIRECTORY = "/usr/share/consolefonts"
GLYPH_FONT = "Uni2-Terminus16.psf.gz"
NOTE_FONT = "Uni2-Terminus12x6.psf.gz"
FONT_COPYRIGHT = "/usr/share/doc/console-setup-linux/copyright.fonts.gz"

CELL_WIDTH, CELL_HEIGHT = 8, 16
IMAGE_WIDTH, IMAGE_HEIGHT = 16 * CELL_WIDTH, 8 * CELL_HEIGHT
ELLIPSIS = 0x2026

# The note fills the bottom 32 stored rows (the cells of codes 0 to 31); three lines of the
# 6 x 12 face, 10 rows apart (its glyphs leave their first and last rows empty).
NOTE_LINES = ["Terminus Font (c)2010", "D.T.Zhekov, SIL Open", "Font License 1.1"]
NOTE_LINE_PITCH = 10


class psf_font:
    """A PC Screen Font (version 1 or 2) with its Unicode table."""

    def __init__(self, path):
        data = gzip.open(path, "rb").read()
        if data[:2] == b"\x36\x04":
            mode, self.bytes_per_glyph = data[2], data[3]
            count = 512 if mode & 0x01 else 256
            self.width, self.height = 8, self.bytes_per_glyph
            offset, has_table, unicode_size = 4, mode & 0x06, 2
        elif data[:4] == b"\x72\xb5\x4a\x86":
            _, offset, flags, count, self.bytes_per_glyph, self.height, self.width = struct.unpack_from(
                "<7I", data, 4)
            has_table, unicode_size = flags & 1, 0
        else:
            sys.exit(f"{path}: not a PSF font")
        self.row_bytes = (self.width + 7) // 8
        self.glyphs = [data[offset + i * self.bytes_per_glyph:offset + (i + 1) * self.bytes_per_glyph]
                       for i in range(count)]
        if not has_table:
            sys.exit(f"{path}: no Unicode table")
        self.glyph_of = {}
        table = data[offset + count * self.bytes_per_glyph:]
        if unicode_size == 2:
            self._read_table_psf1(table, count)
        else:
            self._read_table_psf2(table, count)

    def _read_table_psf1(self, table, count):
        position = 0
        for glyph in range(count):
            in_sequence = False
            while True:
                (value,) = struct.unpack_from("<H", table, position)
                position += 2
                if value == 0xFFFF:
                    break
                if value == 0xFFFE:
                    in_sequence = True
                elif not in_sequence:
                    self.glyph_of.setdefault(value, glyph)

    def _read_table_psf2(self, table, count):
        entries = table.split(b"\xff")
        for glyph in range(count):
            # Single code points come first; 0xFE starts combining sequences, which are skipped.
            singles = entries[glyph].split(b"\xfe")[0].decode("utf-8")
            for character in singles:
                self.glyph_of.setdefault(ord(character), glyph)

    def pixel(self, code_point, column, row):
        glyph = self.glyphs[self.glyph_of[code_point]]
        byte = glyph[row * self.row_bytes + column // 8]
        return (byte >> (7 - column % 8)) & 1


def make_art():
    glyph_font = psf_font(os.path.join(FONT_DIRECTORY, GLYPH_FONT))
    note_font = psf_font(os.path.join(FONT_DIRECTORY, NOTE_FONT))
    if (glyph_font.width, glyph_font.height) != (CELL_WIDTH, CELL_HEIGHT):
        sys.exit(f"{GLYPH_FONT}: expected 8 x 16 glyphs")
    art = [["."] * IMAGE_WIDTH for _ in range(IMAGE_HEIGHT)]

    for code in range(32, 128):
        code_point = ELLIPSIS if code == 127 else code
        left = (code % 16) * CELL_WIDTH
        top = (7 - code // 16) * CELL_HEIGHT
        for row in range(CELL_HEIGHT):
            for column in range(CELL_WIDTH):
                if glyph_font.pixel(code_point, column, row):
                    art[top + row][left + column] = "#"

    note_top = 6 * CELL_HEIGHT
    for line_index, line in enumerate(NOTE_LINES):
        if len(line) * note_font.width > IMAGE_WIDTH:
            sys.exit(f"note line too long: {line!r}")
        for position, character in enumerate(line):
            for row in range(note_font.height):
                y = note_top + line_index * NOTE_LINE_PITCH + row
                for column in range(note_font.width):
                    if note_font.pixel(ord(character), column, row):
                        if y >= IMAGE_HEIGHT:
                            sys.exit("note does not fit below the glyphs")
                        art[y][position * note_font.width + column] = "+"
    return ["".join(row) for row in art]


def write_header(path, art):
    lines = [
        "// Generated by tools/font/make_font_image.py; edit the generator, not this file.",
        "//",
        "// The font image of the widgets, one character per pixel, first stored row first:",
        "// '#' glyph pixel (white), '+' licence note (grey 128), '.' empty. The glyph of code c lies in",
        "// cell column c % 16 and cell row 7 - c / 16 from the first stored row, its top row first;",
        "// code 127 is the three-dot glyph; the cells of codes 0 to 31 carry the licence note.",
        "//",
        "// Glyphs: Terminus Font, Copyright (c) 2010 Dimitar Toshkov Zhekov, with Reserved Font Name",
        "// \"Terminus Font\", licensed under the SIL Open Font License, Version 1.1 (font_license.txt).",
        "#pragma once",
        "",
        "inline constexpr const char* font_art[] = {",
    ]
    lines += [f'    "{row}",' for row in art]
    lines += ["};", ""]
    with open(path, "w") as output:
        output.write("\n".join(lines))


def write_license(path):
    text = gzip.open(FONT_COPYRIGHT, "rt").read()
    start = text.index("Terminus Font is licensed")
    end = text.index("OTHER DEALINGS IN THE FONT SOFTWARE.", start)
    end = text.index("\n", end)
    body = "\n".join(line.rstrip() for line in text[start:end].splitlines())
    with open(path, "w") as output:
        output.write(body + "\n")


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    write_header(os.path.join(root, "window", "font_art.h"), make_art())
    write_license(os.path.join(root, "window", "font_license.txt"))


if __name__ == "__main__":
    main()
