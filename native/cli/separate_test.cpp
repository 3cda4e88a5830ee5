/*
 * Tests the separate command end to end through runSeparate, and the audio helpers directly.
 * SeparateCommand gives each test its own temporary folder, and run captures standard error so
 * cases can match messages. Inputs are built with writeWav (16-bit PCM) and tone. Outputs are read
 * back with readWav and compared by correlation with fixture stems found through VARNOK_FIXTURES
 * or ../shared/fixtures. Other cases cover resampling, mono and wide inputs, refusals that must
 * leave the output folder absent, output-folder checks before the separation runs, byte-identical
 * repeat runs and non-finite samples.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "commands.h"
#include "separate_audio.h"

namespace varnok::cli {
// run calls this with a vector of string views built from its own strings.
int runSeparate(Args args);

namespace {

namespace fs = std::filesystem;

// Keeps a decoded file interleaved. frames() gives 0 when a failed read left channels at 0.
struct Wav {
  int rate = 0, channels = 0, format = 0;
  std::vector<float> samples;  // interleaved
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
  std::vector<float> channel(int c) const {
    std::vector<float> out(frames());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = samples[i * channels + c];
    return out;
  }
  // Averages the first and last channel, the same pair readStereo takes, so for mono it gives the
  // sample itself, 0.5 * (x + x).
  std::vector<float> mid() const {
    std::vector<float> out(frames());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.5f * (samples[i * channels] + samples[i * channels + channels - 1]);
    return out;
  }
};

// EXPECT rather than ASSERT, since gtest's ASSERT needs a void function. A failed open is reported
// and an empty Wav with 0 frames is returned.
Wav readWav(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path;
  Wav wav;
  if (!file) return wav;
  wav.rate = info.samplerate;
  wav.channels = info.channels;
  wav.format = info.format;
  wav.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, wav.samples.data(), info.frames);
  sf_close(file);
  return wav;
}

// Writes 16-bit PCM input files. ASSERT_NE is usable here because the function returns void.
void writeWav(const fs::path& path, int rate, int channels, const std::vector<float>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
  sf_close(file);
}

// A sine at hz with amplitude 0.4 on channel 0, 0.3 on channel 1, and so on, so the channels
// differ in level but not in shape.
std::vector<float> tone(std::size_t frames, int channels, double hz, int rate) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] = static_cast<float>((0.4 - 0.1 * c) * std::sin(2 * std::numbers::pi * hz * i / rate));
  return out;
}

// Normalised correlation over the shorter length. The 1e-30 keeps an all-silent input from
// dividing by zero: ab is then 0, so the result is 0.
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb + 1e-30);
}

fs::path fixtures() {
  if (const char* dir = std::getenv("VARNOK_FIXTURES")) return dir;
  return "../shared/fixtures";
}

class SeparateCommand : public ::testing::Test {
 protected:
  // Process id plus test name keep parallel processes and different tests out of each other's
  // folders; leftovers from an earlier run are removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("varnok-separate-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the command with its standard error captured.
  int run(std::vector<std::string> args) {
    // The views point into args, which lives until run returns, so they remain valid through the
    // call.
    std::vector<std::string_view> views(args.begin(), args.end());
    ::testing::internal::CaptureStderr();
    const int status = runSeparate(views);
    stderr_ = ::testing::internal::GetCapturedStderr();
    return status;
  }

  fs::path dir_;
  std::string stderr_;
};

TEST_F(SeparateCommand, SplitsARealSong) {
  const fs::path song = fixtures() / "song-acoustic-bass";
  const fs::path out = dir_ / "out";
  ASSERT_EQ(run({(song / "mix.wav").string(), "--out", out.string()}), 0) << stderr_;
  EXPECT_NE(stderr_.find("100%"), std::string::npos);

  // The truth stems sit next to mix.wav in the fixture folder: bass.wav, no_bass.wav and kick.wav.
  const Wav mix = readWav(song / "mix.wav"), bassTruth = readWav(song / "bass.wav"), rest = readWav(song / "no_bass.wav");
  const Wav bass = readWav(out / "bass.wav"), noBass = readWav(out / "no_bass.wav"), kick = readWav(out / "kick.wav");
  // Every output is a 44.1 kHz float WAV exactly as long as the mix.
  for (const Wav* w : {&bass, &noBass, &kick}) {
    EXPECT_EQ(w->rate, 44100);
    EXPECT_EQ(w->format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(w->frames(), mix.frames());
  }
  EXPECT_EQ(bass.channels, 1);
  EXPECT_EQ(noBass.channels, 2);
  EXPECT_EQ(kick.channels, 1);

  // The bass follows the real bass line, not the rest of the song; the backing loses it.
  const auto estimate = bass.channel(0);
  const double withBass = correlation(estimate, bassTruth.mid());
  const double withRest = correlation(estimate, rest.mid());
  EXPECT_GT(withBass, 0.85);  // 0.94 when written
  EXPECT_LT(std::abs(withRest), 0.25);  // 0.14 when written
  // Removing the bass must bring the backing's left channel closer to the true backing than the
  // untouched mix is.
  EXPECT_GT(correlation(noBass.channel(0), rest.channel(0)), correlation(mix.channel(0), rest.channel(0)));
  const Wav kickTruth = readWav(song / "kick.wav");
  const double kickWithKick = correlation(kick.channel(0), kickTruth.mid());
  const double kickWithBass = correlation(kick.channel(0), bassTruth.mid());
  // The kick is only its 40..130 Hz body, and bass attacks leak into it: a modest bar.
  EXPECT_GT(kickWithKick, 0.35);  // 0.46 when written
  EXPECT_GT(kickWithKick, kickWithBass + 0.1);  // 0.30 with the bass when written
  // RecordProperty stores the measured correlations in the test report, so drift can be seen even
  // while the bars still pass.
  RecordProperty("kick_kick_correlation", std::to_string(kickWithKick));
  RecordProperty("kick_bass_correlation", std::to_string(kickWithBass));
  RecordProperty("bass_correlation", std::to_string(withBass));
  RecordProperty("rest_correlation", std::to_string(withRest));
}

TEST_F(SeparateCommand, ResamplesAndTakesMonoFiles) {
  struct Case {
    const char* name;
    int rate, channels;
    std::size_t frames, expected;
  };
  // The expected counts follow resample's rounding: 48000 frames at 48 kHz become 44100, 30000 at
  // 44.1 kHz stay, and one frame at 22.05 kHz rounds to 2.
  for (const Case c : {Case{"stereo 48 kHz", 48000, 2, 48000, 44100}, Case{"mono 44.1 kHz", 44100, 1, 30000, 30000},
                       Case{"mono 22.05 kHz", 22050, 1, 1, 2}}) {
    SCOPED_TRACE(c.name);
    const fs::path in = dir_ / (std::string(c.name) + ".wav");
    writeWav(in, c.rate, c.channels, tone(c.frames, c.channels, 70, c.rate));
    // Every case writes into dir_ itself, so each run replaces the previous case's outputs before
    // they are read.
    ASSERT_EQ(run({in.string(), "--out", dir_.string(), "--min-hz", "40"}), 0) << stderr_;
    const Wav noBass = readWav(dir_ / "no_bass.wav");
    EXPECT_EQ(noBass.rate, 44100);
    EXPECT_EQ(noBass.frames(), c.expected);
    // A mono input must come out as identical left and right backing channels.
    if (c.channels == 1) {
      EXPECT_EQ(noBass.channel(0), noBass.channel(1));
    }
    EXPECT_EQ(readWav(dir_ / "bass.wav").frames(), c.expected);
  }
}

TEST_F(SeparateCommand, RefusesWithoutWritingAnything) {
  const fs::path good = dir_ / "good.wav", text = dir_ / "notes.txt", tooLong = dir_ / "long.wav";
  writeWav(good, 44100, 2, tone(4410, 2, 70, 44100));
  std::ofstream(text) << "not audio\n";
  // 300.5 s at 8000 Hz: past the five minutes every command takes, refused from the header.
  writeWav(tooLong, 8000, 1, std::vector<float>(300 * 8000 + 4000, 0.1f));
  const fs::path out = dir_ / "out";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 1 marks a bad input or value, and status 2 a usage error in the arguments. In every
  // case out must not exist afterwards.
  const Case cases[] = {
      {{(dir_ / "missing.wav").string(), "--out", out.string()}, 1, "cannot read"},
      {{text.string(), "--out", out.string()}, 1, "cannot read"},
      {{tooLong.string(), "--out", out.string()}, 1, "is 300.5 s long; at most 300 s are accepted"},
      {{good.string(), "--out", out.string(), "--min-hz", "19.5"}, 1, "Invalid minimum frequency"},
      {{good.string(), "--out", out.string(), "--min-hz", "nan"}, 1, "Invalid minimum frequency"},
      {{good.string(), "--out", out.string(), "--min-hz", "35Hz"}, 2, "--min-hz needs a number"},
      {{good.string(), "--out"}, 2, "--out needs a value"},
      {{good.string(), good.string()}, 2, "unexpected argument"},
      {{good.string(), "--fast"}, 2, "unexpected argument"},
      {{}, 2, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run(c.args), c.status);
    EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(SeparateAudio, AFileWithinTheLengthToleranceIsReadAndTrimmedToTheEngineLimit) {
  const fs::path path = fs::temp_directory_path() / ("varnok-tolerance-" + std::to_string(::getpid()) + ".wav");
  // 300040 frames at 1000 Hz is 300.04 s, inside the tolerance. It is read whole and trimmed to
  // 300000, and the mono file fills right as well.
  writeWav(path, 1000, 1, std::vector<float>(300040, 0.1f));  // 300.04 s, as other commands take it
  auto audio = readStereo(path);
  fs::remove(path);
  ASSERT_TRUE(audio.ok()) << audio.error();
  EXPECT_EQ(audio.value().left.size(), 300040u);
  trimToEngineLimit(audio.value());
  EXPECT_EQ(audio.value().left.size(), 300000u);
  EXPECT_EQ(audio.value().right.size(), 300000u);
}

TEST_F(SeparateCommand, ChecksTheOutputFolderBeforeTheWork) {
  const fs::path song = dir_ / "song.wav", file = dir_ / "file.txt";
  writeWav(song, 44100, 2, tone(4410, 2, 70, 44100));
  std::ofstream(file) << "a file, not a folder\n";
  // A folder named bass.wav takes one output's name, so the command must refuse the folder.
  fs::create_directories(dir_ / "taken" / "bass.wav");
  struct Case {
    fs::path out;
    const char* message;
  };
  const Case cases[] = {
      {file, "is not a folder"},
      {file / "deeper", "is not a folder"},
      {dir_ / "taken", "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(run({song.string(), "--out", c.out.string()}), 1);
    EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
    // The absence of a "separating" line shows the check ran before any separation work.
    EXPECT_EQ(stderr_.find("separating"), std::string::npos) << "the separation ran first";
  }
}

TEST_F(SeparateCommand, IdenticalRunsWriteIdenticalFilesWithLineProgress) {
  const fs::path song = dir_ / "song.wav";
  writeWav(song, 44100, 2, tone(22050, 2, 70, 44100));
  std::vector<std::string> logs;
  for (const char* out : {"one", "two"}) {
    // The nested folders do not exist beforehand, so the command must create them.
    ASSERT_EQ(run({song.string(), "--out", (dir_ / out / "nested").string()}), 0) << stderr_;
    logs.push_back(stderr_);
  }
  const auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* name : {"bass.wav", "no_bass.wav", "kick.wav"}) {
    SCOPED_TRACE(name);
    const std::string one = bytes(dir_ / "one" / "nested" / name), two = bytes(dir_ / "two" / "nested" / name);
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, two);
    // Ties the byte equality to writeFloatWav's PEAK setting rather than to two runs landing in
    // the same instant.
    EXPECT_EQ(one.find("PEAK"), std::string::npos);
  }
  // Standard error is a file here, not a terminal: whole lines, no carriage returns.
  for (const std::string& log : logs) {
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_NE(log.find("separating 0%\n"), std::string::npos) << log;
    EXPECT_NE(log.find("separating 100%\n"), std::string::npos) << log;
  }
}

TEST(SeparateAudio, NonFiniteSamplesArriveAsZero) {
  const fs::path path = fs::temp_directory_path() / ("varnok-nonfinite-" + std::to_string(::getpid()) + ".wav");
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  // The frames are (NaN, 0.5), (inf, -inf) and (0.25, -0.25). The file is float, since PCM cannot
  // hold these values; each non-finite sample must read back as 0.
  const float samples[] = {NAN, 0.5f, INFINITY, -INFINITY, 0.25f, -0.25f};
  sf_writef_float(file, samples, 3);
  sf_close(file);
  auto audio = readStereo(path);
  fs::remove(path);
  ASSERT_TRUE(audio.ok()) << audio.error();
  EXPECT_EQ(audio.value().left, (std::vector<float>{0.0f, 0.0f, 0.25f}));
  EXPECT_EQ(audio.value().right, (std::vector<float>{0.5f, 0.0f, -0.25f}));
}

TEST(SeparateAudio, WideFilesGiveTheirFirstAndLastChannels) {
  const fs::path path = fs::temp_directory_path() / ("varnok-wide-" + std::to_string(::getpid()) + ".wav");
  // Three channels, two frames. The first channel gives left 0.5 and 0.125, the last gives right
  // -0.5 and -0.125, and the middle values 0.25 and 0.0 are dropped.
  writeWav(path, 44100, 3, {0.5f, 0.25f, -0.5f, 0.125f, 0.0f, -0.125f});
  auto audio = readStereo(path);
  fs::remove(path);
  ASSERT_TRUE(audio.ok()) << audio.error();
  EXPECT_EQ(audio.value().rate, 44100u);
  EXPECT_EQ(audio.value().left, (std::vector<float>{0.5f, 0.125f}));
  EXPECT_EQ(audio.value().right, (std::vector<float>{-0.5f, -0.125f}));
}

}  // namespace
}  // namespace varnok::cli
