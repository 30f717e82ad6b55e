#pragma once

// For the steps of a block's code that are written as functions of their own
// for reading, but run once per block or tick: kept in line so that naming a
// step costs the audio thread no call. Mark the declaration and the
// definition, which must be in the file that calls the step.
#if defined(__GNUC__) || defined(__clang__)
  #define NUBRIX_STEP inline __attribute__((always_inline))
#elif defined(_MSC_VER)
  #define NUBRIX_STEP __forceinline
#else
  #define NUBRIX_STEP inline
#endif
