/*
 * Exposes one Separator through C functions. Create copies the PCM, builds the separator and maps
 * any failure to a static text. Advance forwards progress. Take moves a finished plane into
 * storage owned by the handle, once per plane, and release frees it all.
 */
#include "engine/separation_job.h"

#include <array>
#include <vector>

#include "engine/separator.h"

// Taken planes live here so the pointers handed out stay valid until release; wasTaken blocks a
// second take of the same plane.
struct VarnokSeparationJob {
  varnok::engine::Separator separator;
  std::array<std::vector<float>, varnok::engine::planeCount> taken;
  std::array<bool, varnok::engine::planeCount> wasTaken{};
};

extern "C" {

VarnokSeparationJob* varnok_separation_create(const float* left, const float* right, size_t frames, uint32_t rate,
                                              float min_hz, int kick_only, const char** error) {
  static const char* const outOfMemory = "Out of memory";
  static const char* const invalidPcm = "Invalid stereo PCM";
  static const char* const invalidMinimum = "Invalid minimum frequency";
  try {
    // Null pointers are accepted only with zero frames, and the engine then rejects the empty
    // input itself.
    if ((left == nullptr || right == nullptr) && frames != 0) {
      if (error) *error = invalidPcm;
      return nullptr;
    }
    std::vector<float> l(left, left + frames), r(right, right + frames);
    auto created = varnok::engine::Separator::create(std::move(l), std::move(r), rate, min_hz, kick_only != 0);
    if (!created) {
      // Only the two known engine texts can arise, so the caller always gets one of these static
      // strings, never a pointer into the temporary Result.
      if (error) *error = created.error() == invalidPcm ? invalidPcm : invalidMinimum;
      return nullptr;
    }
    return new VarnokSeparationJob{std::move(created).value(), {}, {}};
  } catch (...) {
    if (error) *error = outOfMemory;
    return nullptr;
  }
}

float varnok_separation_advance(VarnokSeparationJob* job, uint32_t budget) {
  if (job == nullptr) return 0.0f;
  return job->separator.advance(budget);
}

const float* varnok_separation_take(VarnokSeparationJob* job, uint32_t plane, size_t* length) {
  if (length) *length = 0;
  // A plane already handed out was swapped away inside the separator, so taking it again would
  // give an empty vector.
  if (job == nullptr || !job->separator.finished() || plane >= varnok::engine::planeCount || job->wasTaken[plane])
    return nullptr;
  job->taken[plane] = job->separator.take(plane);
  job->wasTaken[plane] = true;
  if (length) *length = job->taken[plane].size();
  return job->taken[plane].data();
}

void varnok_separation_release(VarnokSeparationJob* job) { delete job; }

}  // extern "C"
