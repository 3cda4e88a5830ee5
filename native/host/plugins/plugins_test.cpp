// The dialog and file-system plug-ins through the command table, as the page calls them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

namespace varnok::host {
namespace {

using testing::callBytes;
using testing::callJson;
using testing::error;
using testing::expectAnswer;

// Each test gets a fresh HostServices fed by a queued dialog stub, plus a temporary folder, so the
// scope and the resource table start empty and a path becomes usable only after pick().
class Plugins : public ::testing::Test {
 protected:
  // Dialogs answer from `answers` in the order queued, and every dialog actually shown is recorded
  // in `shown`, which lets tests prove that a refused request showed nothing.
  std::shared_ptr<testing::QueuedDialogs> dialogs = std::make_shared<testing::QueuedDialogs>();
  HostServices host{dialogs, nullptr};
  testing::TempFolder folder;

  CommandAnswer json(const char* name, const Json& args) { return callJson(host.commands, name, args); }
  // Picks `path` in the open dialog, as a user would.
  void pick(const std::string& path) {
    dialogs->answers.push_back(path);
    // The path the dialog returns is what the dialog plug-in adds to the scope, so this call is
    // what makes `path` usable by the fs commands.
    expectAnswer(json("plugin:dialog|open", Json::object()), CommandAnswer::json(path));
  }
  // Defaults to read-only; the answer body is the resource id as a JSON number.
  std::uint64_t open(const std::string& path, const Json& options = {{"read", true}}) {
    const auto answer = json("plugin:fs|open", {{"path", path}, {"options", options}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body).get<std::uint64_t>();
  }
  CommandAnswer writeFile(const std::string& path, std::string bytes, const std::string& options = "") {
    // As the window's transport hands it over: encoded by the page, decoded once on arrival.
    CommandHeaders headers;
    // Encoded here and decoded once on arrival, so names with spaces or non-ASCII letters reach
    // the plug-in exactly as typed.
    addEncodedHeader(headers, "path", testing::encodeUriComponent(path));
    if (!options.empty()) headers["options"] = options;
    return callBytes(host.commands, "plugin:fs|write_file", std::move(bytes), headers);
  }
};

TEST_F(Plugins, DialogsPassTheirOptionsAndOnlyAPickedPathJoinsTheScope) {
  const std::string picked = folder.file("Take 2.varnok");
  // The save dialog answers with `picked`; the open dialog answers with nothing, which must come
  // back as null and add nothing to the scope.
  dialogs->answers = {picked, std::nullopt};
  const Json options = {{"defaultPath", "Song.varnok"},
                        {"filters", {{{"name", "VAR-NOK project"}, {"extensions", {"varnok"}}}}}};
  expectAnswer(json("plugin:dialog|save", {{"options", options}}), CommandAnswer::json(picked));
  expectAnswer(json("plugin:dialog|open", {{"options", {{"filters", Json::array()}}}}), CommandAnswer::null());
  ASSERT_EQ(dialogs->shown.size(), 2u);
  EXPECT_EQ(dialogs->shown[0].kind, DialogRequest::Kind::save);
  EXPECT_EQ(dialogs->shown[0].defaultPath, "Song.varnok");
  ASSERT_EQ(dialogs->shown[0].filters.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].filters[0].name, "VAR-NOK project");
  EXPECT_EQ(dialogs->shown[0].filters[0].extensions, std::vector<std::string>{"varnok"});
  EXPECT_EQ(dialogs->shown[1].kind, DialogRequest::Kind::open);
  EXPECT_TRUE(host.scope.allows(picked));
  // The scope matches exact strings, so a sibling that differs only in its extension stays
  // outside.
  EXPECT_FALSE(host.scope.allows(folder.file("Take 2.wav")));

  const struct {
    Json args;
    const char* text;
  } refused[] = {
      {{{"options", {{"filters", "varnok"}}}}, "invalid args `options` for command plugin:dialog|open"},
      {{{"options", {{"filters", {{{"name", "A"}, {"extensions", {1}}}}}}}},
       "invalid args `options` for command plugin:dialog|open"},
      {{{"options", {{"multiple", true}}}}, "only a single file can be chosen"},
      {{{"options", {{"directory", true}}}}, "only a single file can be chosen"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.dump());
    expectAnswer(json("plugin:dialog|open", c.args), error(c.text));
  }
  EXPECT_EQ(dialogs->shown.size(), 2u);  // refused options show no dialog
}

TEST_F(Plugins, EveryFileCommandRefusesAPathNeverPicked) {
  const std::string picked = folder.file("song.wav");
  const std::string other = folder.file("song.flac");
  testing::writeText(picked, "RIFF");
  testing::writeText(other, "fLaC");
  pick(picked);
  const std::string sameWithOtherExtension = folder.file("song.WAV");
  // Near misses of the picked path: another file, a different-case extension, a "./" spelling of
  // the same file, the folder itself, and a bare relative name. None of them is the exact picked
  // string.
  for (const std::string& path : {other, sameWithOtherExtension, folder.file("./song.wav"), folder.path().string(),
                                  std::string("song.wav")}) {
    SCOPED_TRACE(path);
    expectAnswer(json("plugin:fs|open", {{"path", path}, {"options", {{"read", true}}}}),
                 error("forbidden path: " + path));
    expectAnswer(writeFile(path, "x"), error("forbidden path: " + path));
  }
  EXPECT_EQ(testing::readText(other), "fLaC");
  // Refused opens must not leave entries in the resource table.
  EXPECT_EQ(host.resources.size(), 0u);
}

TEST_F(Plugins, ReadsAPickedFileInChunksEachFollowedByItsBigEndianCount) {
  const std::string path = folder.file("bass line.wav");
  // 2348 bytes read 1024 at a time give counts 1024, 1024, 300, and then 0 at the end of the file.
  const std::string content = testing::pattern(2 * 1024 + 300);
  testing::writeText(path, content);
  pick(path);
  const auto rid = open(path);
  std::string joined;
  std::vector<std::uint64_t> counts;
  // The guard bounds the loop in case the zero count never comes.
  for (int guard = 0; guard < 10; ++guard) {
    const auto answer = json("plugin:fs|read", {{"rid", rid}, {"len", 1024}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(answer.contentType, "application/octet-stream");
    ASSERT_GE(answer.body.size(), 8u);
    std::uint64_t count = 0;
    for (std::size_t i = answer.body.size() - 8; i < answer.body.size(); ++i) {
      // Big-endian decoding of the trailing 8 bytes. The cast to unsigned char keeps bytes of 0x80
      // or more from sign-extending into the high bits.
      count = count << 8 | static_cast<unsigned char>(answer.body[i]);
    }
    ASSERT_EQ(count, answer.body.size() - 8);
    counts.push_back(count);
    joined += answer.body.substr(0, count);
    if (count == 0) break;
  }
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1024, 1024, 300, 0}));
  EXPECT_EQ(joined, content);
  // A count over 255 shows both low bytes in order.
  ASSERT_EQ(::lseek(host.resources.find(rid)->fd, 0, SEEK_SET), 0);
  const auto big = json("plugin:fs|read", {{"rid", rid}, {"len", 2000}});
  // 2000 is 0x07d0, so the trailer ends in 07 d0 and its other six bytes are zero.
  EXPECT_EQ(big.body.substr(2000), std::string("\0\0\0\0\0\0\x07\xd0", 8));

  expectAnswer(json("plugin:resources|close", {{"rid", rid}}), CommandAnswer::null());
  const std::string invalid = "resource id " + std::to_string(rid) + " is invalid";
  // Once closed, the id is unknown to read and to a second close alike, and both give the same
  // text.
  expectAnswer(json("plugin:fs|read", {{"rid", rid}, {"len", 16}}), error(invalid));
  expectAnswer(json("plugin:resources|close", {{"rid", rid}}), error(invalid));
  EXPECT_EQ(host.resources.size(), 0u);
}

TEST_F(Plugins, AHugeReadLengthGetsWhatTheFileHolds) {
  const std::string path = folder.file("short.wav");
  const std::string content = testing::pattern(4096);
  testing::writeText(path, content);
  pick(path);
  const auto rid = open(path);
  // 1 TiB cannot be reserved, 2^63 is beyond a string's size, and the last two wrap len + 8.
  for (const std::uint64_t len : {std::uint64_t{1} << 40, std::uint64_t{1} << 63, ~std::uint64_t{0} - 7, ~std::uint64_t{0}}) {
    SCOPED_TRACE(len);
    ASSERT_EQ(::lseek(host.resources.find(rid)->fd, 100, SEEK_SET), 100);
    const auto answer = json("plugin:fs|read", {{"rid", rid}, {"len", len}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Reading from offset 100 of 4096 bytes leaves 3996 bytes, which is 0x0f9c in the trailer.
    EXPECT_EQ(answer.body, content.substr(100) + std::string("\0\0\0\0\0\0\x0f\x9c", 8));  // 3996 bytes
    const auto end = json("plugin:fs|read", {{"rid", rid}, {"len", len}});
    // At the end of the file only the 8-byte zero count comes back.
    EXPECT_EQ(end.body, std::string(8, '\0'));
  }
}

TEST_F(Plugins, WritesPickedFilesWholeOrThroughAResource) {
  // The non-ASCII name exercises the percent-encoding round trip of the `path` header.
  const std::string path = folder.file("Zażółć notes.txt");
  pick(path);
  // The embedded NUL proves the body is written as bytes, not as a C string.
  expectAnswer(writeFile(path, std::string("ab\0c", 4)), CommandAnswer::null());
  EXPECT_EQ(testing::readText(path), std::string("ab\0c", 4));
  expectAnswer(writeFile(path, "de", R"({"append":true})"), CommandAnswer::null());
  EXPECT_EQ(testing::readText(path), std::string("ab\0cde", 6));
  expectAnswer(writeFile(path, "x", R"({"createNew":true})"), error("File exists"));
  expectAnswer(writeFile(path, "new"), CommandAnswer::null());
  EXPECT_EQ(testing::readText(path), "new");

  const auto rid = open(path, {{"write", true}, {"append", true}});
  // Data is a JSON array of byte values 0 to 255. The answer is the count written, appended after
  // "new" because the file was opened with append.
  expectAnswer(json("plugin:fs|write", {{"rid", rid}, {"data", {0, 255, 10}}}), CommandAnswer::json(3));
  EXPECT_EQ(testing::readText(path), std::string("new\0\xff\n", 6));

  const struct {
    const char* name;
    Json args;
    const char* text;
  } refused[] = {
      {"plugin:fs|write", {{"rid", rid}, {"data", {256}}}, "invalid args `data` for command plugin:fs|write"},
      {"plugin:fs|write", {{"rid", rid}, {"data", "AAEC"}}, "invalid args `data` for command plugin:fs|write"},
      {"plugin:fs|write", {{"rid", -1}, {"data", {1}}}, "invalid args `rid` for command plugin:fs|write"},
      {"plugin:fs|read", {{"rid", rid}}, "invalid args `len` for command plugin:fs|read"},
      {"plugin:fs|open", {{"path", 5}}, "invalid args `path` for command plugin:fs|open"},
      {"plugin:fs|open", {{"path", path}, {"options", {{"read", false}}}},
       "invalid args `options` for command plugin:fs|open"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.dump());
    expectAnswer(json(c.name, c.args), error(c.text));
  }
  // JSON arguments are not accepted in place of the binary body that write_file requires.
  expectAnswer(json("plugin:fs|write_file", {{"path", path}}),
               error("expected a binary body for command plugin:fs|write_file"));
  // Header values arrive decoded; a stray escape is just part of a path nobody picked.
  expectAnswer(callBytes(host.commands, "plugin:fs|write_file", "x", {{"path", "%zz"}}), error("forbidden path: %zz"));
  // An empty path is a malformed argument rather than a forbidden one.
  expectAnswer(callBytes(host.commands, "plugin:fs|write_file", "x", {{"path", ""}}),
               error("invalid args `path` for command plugin:fs|write_file"));
  EXPECT_EQ(testing::readText(path), std::string("new\0\xff\n", 6));
}

TEST_F(Plugins, OpenFilesAreClosedWithTheirTable) {
  const std::string path = folder.file("a.wav");
  testing::writeText(path, "data");
  pick(path);
  int fd = -1;
  {
    // A table of its own, separate from the host's, so its destructor runs at the end of this
    // block.
    Resources resources;
    // The table takes ownership of the raw descriptor.
    const auto rid = resources.add(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    fd = resources.find(rid)->fd;
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  // F_GETFD on a closed descriptor returns -1, showing that destroying the table closed the file.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace varnok::host
