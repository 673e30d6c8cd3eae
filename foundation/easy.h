// The foundation library: include this to get all of it.
#pragma once

#include "easy_buffer.h"
#include "easy_memory.h"
#include "easy_queue.h"
#include "easy_sort.h"
#include "easy_string.h"
#include "easy_thread.h"
