// Stable merge sort of fixed-size records by a typed key.
#pragma once

enum {
    EASY_TYPE_CHAR = 1,        // unsigned 8-bit
    EASY_TYPE_SHORT = 2,       // signed 16-bit
    EASY_TYPE_INT = 3,         // signed 32-bit
    EASY_TYPE_LONG = 4,        // signed 32-bit, the same as EASY_TYPE_INT
    EASY_TYPE_LONG_LONG = 5,   // signed 64-bit
    EASY_TYPE_FLOAT = 6,       // 32-bit float
    EASY_TYPE_DOUBLE = 7,      // 64-bit float
    EASY_TYPE_STRING = 8,      // pointer to zero-terminated text, byte-wise order
    EASY_TYPE_EASY_STRING = 9, // easy_string record, compared over the shorter length
};

// Sorts count records of size bytes at item in place by the key of kind type lying offset bytes
// into each record; reverse non-zero sorts descending. Equal keys keep their order. An unknown
// key kind is fatal ("Unknown data type.\n") as soon as two keys are compared.
void easy_sort_structures(void* item, int size, int count, int type, int offset, int reverse);
