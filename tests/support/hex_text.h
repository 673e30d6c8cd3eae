// Bytes as lowercase hexadecimal text, two digits per byte: the form Python's bytes.hex() prints,
// so a file's bytes read back by an independent reader compare as one string.
#pragma once

#include <cstdint>
#include <string>

inline std::string hex_text(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        text += digits[static_cast<uint8_t>(c) >> 4];
        text += digits[static_cast<uint8_t>(c) & 15];
    }
    return text;
}
