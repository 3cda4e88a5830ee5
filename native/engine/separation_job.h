#pragma once
// A C handle around one Separator for callers that cannot hold C++ objects. No exception crosses
// these functions; every handle from create must be given back to release.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarnokSeparationJob VarnokSeparationJob;

// Copies `frames` samples of each channel. On failure returns NULL and points *error (if given) at
// a static text: "Invalid stereo PCM", "Invalid minimum frequency" or "Out of memory".
VarnokSeparationJob* varnok_separation_create(const float* left, const float* right, size_t frames, uint32_t rate,
                                              float min_hz, int kick_only, const char** error);

// Progress in percent after up to `budget` more steps; 100 once finished.
float varnok_separation_advance(VarnokSeparationJob* job, uint32_t budget);

// Moves a finished plane (0 bass, 1 no-bass left, 2 no-bass right, 3 kick) into the handle and
// returns its samples, valid until release. Before the finish, for another plane number, or on a
// second take of the same plane it returns NULL with *length 0.
const float* varnok_separation_take(VarnokSeparationJob* job, uint32_t plane, size_t* length);

void varnok_separation_release(VarnokSeparationJob* job);

#ifdef __cplusplus
}
#endif
