// Hostile and borderline audio files through every command that reads audio: one length limit, one
// message, refused from the header before anything is decoded.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_file.h"
#include "commands.h"

namespace varnok::cli {

// The same entry points, called directly so each command's status and stderr can be checked.
int runSeparate(Args args);
int runTranscribe(Args args);
int runInspectKick(Args args);

namespace {

namespace fs = std::filesystem;

// A different folder prefix from the CLI tests' TempDir, so the two never share a folder.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("varnok-limits-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Fills every sample of every channel with 0.25, so the file holds sound rather than silence.
// `frames` counts frames, not samples.
void writeAudio(const std::string& path, int format, int rate, int channels, std::size_t frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const std::vector<float> samples(frames * static_cast<std::size_t>(channels), 0.25f);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
}

// A FLAC stream header claiming 2^36 - 1 frames at 44100 Hz, then 12 KB of nothing.
void writeLyingFlac(const std::string& path) {
  std::string bytes = "fLaC";
  bytes += std::string("\x80\x00\x00\x22", 4);        // last metadata block, STREAMINFO, 34 bytes
  bytes += std::string("\x10\x00\x10\x00", 4);        // block sizes 4096
  bytes += std::string(6, '\0');                      // frame sizes unknown
  // The header claims 2^36 - 1 frames at 44100 Hz. (2^36 - 1) / 44100 is about 1558264.8 s, the
  // length the expected message quotes.
  const std::uint64_t packed = std::uint64_t{44100} << 44 | std::uint64_t{0} << 41 | std::uint64_t{15} << 36 |
                               ((std::uint64_t{1} << 36) - 1);
  for (int i = 7; i >= 0; --i) bytes += static_cast<char>(packed >> (8 * i) & 0xff);
  bytes += std::string(16, '\0');  // MD5
  // The 12 KB of zero bytes after the header hold no audio frames, so the refusal has to come from
  // the header alone.
  bytes += std::string(12 * 1024, '\0');
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Outcome {
  int status;
  std::string message;  // stderr without the command's own prefix
};

// Captures both streams around the command, keeps stderr and drops stdout, so any JSON printed on
// success stays out of the comparison.
Outcome run(int (*command)(Args), const std::string& prefix, std::vector<std::string> args) {
  std::vector<std::string_view> views(args.begin(), args.end());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = command(views);
  std::string text = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  // The prefix is removed only when present, so an empty prefix keeps the whole text. With
  // "varnok-cli transcribe: ", what remains is the bare message that every command must share.
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return {status, text};
}

TEST(AudioLimits, EveryCommandRefusesTheSameFilesWithTheSameMessageFromTheHeader) {
  TempDir dir;
  const std::string flac = dir.file("lying.wav");
  writeLyingFlac(flac);
  const std::string slowWav = dir.file("slow.wav"), slowAu = dir.file("slow.au"), tenMinutes = dir.file("ten.wav"),
                    justOver = dir.file("over.wav");
  // 40000 frames at 1 Hz claim 40000 s, though the file is only about 80 KB, so the limit applies
  // to the claimed duration, not the file size.
  writeAudio(slowWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1, 40000);  // 80 KB at 1 Hz
  writeAudio(slowAu, SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, 1, 40000);
  // 600 × 8000 frames at 8000 Hz is exactly 600 s.
  writeAudio(tenMinutes, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 600 * 8000);
  // 300100 stereo frames at 1000 Hz is 300.1 s, just past 300 s plus the 0.05 s tolerance.
  writeAudio(justOver, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000, 2, 300100);  // 300.1 s
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {flac, "\"" + flac + "\" is 1558264.8 s long; at most 300 s are accepted\n"},
      {slowWav, "\"" + slowWav + "\" is 40000.0 s long; at most 300 s are accepted\n"},
      {slowAu, "\"" + slowAu + "\" is 40000.0 s long; at most 300 s are accepted\n"},
      {tenMinutes, "\"" + tenMinutes + "\" is 600.0 s long; at most 300 s are accepted\n"},
      {justOver, "\"" + justOver + "\" is 300.1 s long; at most 300 s are accepted\n"},
  };
  const fs::path out = dir.file("out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // All three commands must print the identical message, word for word, for each file.
    const Outcome outcomes[] = {
        run(runTranscribe, "varnok-cli transcribe: ", {c.path}),
        run(runInspectKick, "varnok-cli inspect-kick: ", {c.path}),
        run(runSeparate, "varnok-cli separate: ", {c.path, "--out", out.string()}),
    };
    for (const Outcome& o : outcomes) {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.message, c.message);
    }
    // separate must refuse the file before it creates its --out folder.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(AudioLimits, FilesWithinTheLimitAreReadWhateverTheirLength) {
  TempDir dir;
  struct Case {
    const char* name;
    int rate;
    std::size_t frames;
    std::size_t at8000;  // samples per channel after resampling
  };
  // One sample at 44100 Hz gives 1 × 8000 / 44100 ≈ 0.18, which rounds to 0. One sample at 8000 Hz
  // needs no resampling and stays 1. Two samples at 1 Hz give 16000, and 300040 at 1000 Hz give
  // 2400320. Both commands must still succeed on each.
  for (const Case c : {Case{"one sample", 44100, 1, 0}, Case{"one sample at 8 kHz", 8000, 1, 1},
                       Case{"two samples at 1 Hz", 1, 2, 16000}, Case{"300.04 s", 1000, 300040, 2400320}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".wav");
    writeAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, 1, c.frames);
    const auto audio = readAudio(path, 8000);
    ASSERT_TRUE(std::holds_alternative<Audio>(audio)) << std::get<std::string>(audio);
    EXPECT_EQ(std::get<Audio>(audio).channels.at(0).size(), c.at8000);
    EXPECT_EQ(run(runTranscribe, "", {path}).status, 0);
    EXPECT_EQ(run(runInspectKick, "", {path}).status, 0);
  }
}

TEST(AudioLimits, StereoAtTheAnalysisRateKeepsEachSideInOrderAcrossReadBlocks) {
  TempDir dir;
  const std::string path = dir.file("sides.wav");
  // Longer than one read block, each side its own ramp, so a swapped, shifted or dropped frame shows.
  constexpr std::size_t frames = 40000;
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[2 * i] = static_cast<float>(i % 1000) / 2048.0f;
    samples[2 * i + 1] = -static_cast<float>(i % 777) / 2048.0f;
  }
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
  const auto audio = readAudio(path, 8000);
  ASSERT_TRUE(std::holds_alternative<Audio>(audio)) << std::get<std::string>(audio);
  const auto& channels = std::get<Audio>(audio).channels;
  ASSERT_EQ(channels.size(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    // Without resampling, each channel's length is exactly the number of frames read, with no
    // padding or trimming.
    ASSERT_EQ(channels[c].size(), frames);
    for (std::size_t i = 0; i < frames; ++i) ASSERT_EQ(channels[c][i], samples[2 * i + c]) << "channel " << c << " frame " << i;
  }
}

}  // namespace
}  // namespace varnok::cli
