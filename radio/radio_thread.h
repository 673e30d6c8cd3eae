// The radio thread: takes the IQ samples in (radio side only).
//
// Each pass keeps the tuner in step with the settings, reads what has arrived (from rtl_tcp, or
// from the --input file paced by the clock), strips the rtl_tcp header, keeps I/Q pairs aligned,
// appends the bytes to the IQ history, tracks the DC level and the input peak, and runs the
// program's automatic gain.
#pragma once

#include "foundation/easy_thread.h"

// The radio thread's handshake: started by radio_initialize, stopped by radio_terminate.
extern easy_thread_state radio_thread_state;

// The thread body for easy_thread_fork; the parameter is unused and the result is null.
void* radio_thread(void* parameter);

// The program's automatic gain: the change in dB that brings an input peak of peak_db into the
// band from -13 to -11 dB, 0 when it is inside.
float radio_auto_gain_change(float peak_db);
// gain_db plus change, kept within the tuner's 0 to 50 dB.
float radio_apply_gain_change(float gain_db, float change);
