// varnok-cli's audio readers over any file: the bytes become a file libsndfile opens by content
// (WAV, AU, FLAC, Ogg, MP3 and the rest), read by the transcription reader at 8000 Hz and by the
// separation reader, then resampled to the separation rate. Checked: every file is read or refused
// with a message, equal channel lengths, and nothing longer than the limit gets through.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "audio_file.h"
#include "separate_audio.h"

using namespace varnok::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("varnok-fuzz-audio", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  ::lseek(fd, 0, SEEK_SET);

  const auto audio = readAudio(path, 8000);
  if (const auto* a = std::get_if<Audio>(&audio)) {
    if (a->channels.empty() || a->channels.size() > 2) std::abort();
    if (a->channels.size() == 2 && a->channels[0].size() != a->channels[1].size()) std::abort();
    if (a->duration() > maxDurationSeconds + durationTolerance + 0.001) std::abort();
  } else if (std::get<std::string>(audio).empty()) {
    std::abort();
  }

  auto stereo = readStereo(path);
  if (stereo) {
    if (stereo.value().left.size() != stereo.value().right.size()) std::abort();
    const auto resampled = resample(std::move(stereo).value(), 44100);
    if (resampled && resampled.value().left.size() != resampled.value().right.size()) std::abort();
  } else if (stereo.error().empty()) {
    std::abort();
  }
  return 0;
}
