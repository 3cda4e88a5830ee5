// The project save service through the command table: checks in order with their texts, and the
// destination left whole through a failure at every step.
#include "project/project_save.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace varnok::host {
namespace {

using testing::callBytes;
using testing::callJson;
using testing::error;
using testing::expectAnswer;

// The answer every successful project command gives in these tests: status 200 with the JSON body
// null, as CommandAnswer::null builds it.
const CommandAnswer done = CommandAnswer::null();

// Each test gets its own temporary folder, a dialog backend whose answers the test queues, and a
// HostServices built on both; derived fixtures pass a SaveIo to replace the clock or the system
// calls a save makes.
class ProjectSaving : public ::testing::Test {
 protected:
  // host is declared after dialogs and folder, so both are constructed before host receives
  // dialogs; moving host above them would hand it a pointer not yet constructed.
  explicit ProjectSaving(SaveIo io = {}) : host(dialogs, nullptr, io) {}

  std::shared_ptr<testing::QueuedDialogs> dialogs = std::make_shared<testing::QueuedDialogs>();
  testing::TempFolder folder;
  HostServices host;

  // Queues the path as the dialog's next answer and runs the save dialog, which answers with the
  // path as a JSON string; the tests below show begin refuses a path the dialog never returned, so
  // this must come first.
  std::string picked(const std::string& name) {
    const std::string path = folder.file(name);
    dialogs->answers.push_back(path);
    EXPECT_EQ(callJson(host.commands, "plugin:dialog|save", Json::object()).body, Json(path).dump());
    return path;
  }
  CommandAnswer begin(const std::string& path) { return callJson(host.commands, "project_begin", {{"path", path}}); }
  CommandAnswer chunk(std::string bytes) { return callBytes(host.commands, "project_chunk", std::move(bytes)); }
  CommandAnswer finish(bool commit) { return callJson(host.commands, "project_finish", {{"commit", commit}}); }
  // Counts entries of any kind whose names start with the save's temporary prefix; the destination
  // itself never matches.
  std::size_t temporaries() const {
    std::size_t n = 0;
    for (const auto& name : folder.names()) n += name.starts_with(".varnok-save-");
    return n;
  }
  // Streams `content` in 1 MiB chunks and commits, as the page does.
  void save(const std::string& path, const std::string& content) {
    expectAnswer(begin(path), done);
    // For content of 2 * maxProjectChunk + 17 bytes this sends two full chunks and then one of 17
    // bytes; empty content sends no chunk at all.
    for (std::size_t at = 0; at < content.size(); at += maxProjectChunk) {
      expectAnswer(chunk(content.substr(at, maxProjectChunk)), done);
    }
    expectAnswer(finish(true), done);
  }
};

// A path is accepted only when the dialog returned it and it ends in .varnok, in any case, after a
// non-empty name; a relative path and a missing folder fail with their own texts.
TEST_F(ProjectSaving, BeginAcceptsOnlyAPickedVarnokPath) {
  const std::string choose = "Choose a VAR-NOK project in the save dialog";
  const struct {
    std::string path;
    bool pick;
    CommandAnswer want;
  } cases[] = {
      {folder.file("never picked.varnok"), false, error(choose)},
      {folder.file("song.wav"), true, error(choose)},
      {folder.file("song.varnok.wav"), true, error(choose)},
      {folder.file("varnok"), true, error(choose)},
      {folder.file(".varnok"), true, error(choose)},
      {"relative.varnok", true, error("Invalid destination")},
      {folder.file("missing/x.varnok"), true, error("No such file or directory")},
      {folder.file("CAPS.VARNOK"), true, done},
  };
  // Every refused begin opens nothing, so the last case, the only accepted one, is the single save
  // open when the loop ends.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.pick) {
      dialogs->answers.push_back(c.path);
      callJson(host.commands, "plugin:dialog|save", Json::object());
    }
    expectAnswer(begin(c.path), c.want);
  }
  // A save is open at this point, yet a numeric path gets the argument error rather than "Another
  // save is in progress", so the argument is checked first.
  expectAnswer(callJson(host.commands, "project_begin", {{"path", 1}}),
               error("invalid args `path` for command project_begin"));
  EXPECT_EQ(temporaries(), 1u);  // only the accepted one, destination not created yet
  // Begin creates only the temporary; the destination appears on commit.
  EXPECT_FALSE(std::filesystem::exists(folder.file("CAPS.VARNOK")));
  // Aborting removes the temporary and leaves the folder as empty as before the save.
  expectAnswer(finish(false), done);
  EXPECT_EQ(folder.names(), std::vector<std::string>{});
}

// Chunks need an open save, a binary body and a size from 1 to maxProjectChunk; refused chunks
// append nothing and leave the save open.
TEST_F(ProjectSaving, ChunksAreCheckedBeforeTheSaveAndAppendedInOrder) {
  expectAnswer(chunk("x"), error("No project is being saved"));
  const std::string path = picked("p.varnok");
  expectAnswer(begin(path), done);
  const struct {
    std::size_t size;
    CommandAnswer want;
  } sizes[] = {
      {0, error("Invalid project chunk size")},
      {maxProjectChunk + 1, error("Invalid project chunk size")},
      {maxProjectChunk, done},
      {1, done},
  };
  std::string written;
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size);
    const std::string bytes = testing::pattern(c.size, static_cast<unsigned>(c.size));
    expectAnswer(chunk(bytes), c.want);
    // Only accepted chunks join `written`, so the final comparison proves the refused ones left no
    // bytes in the file.
    if (c.want.ok()) written += bytes;
  }
  // A JSON body is refused even while a save is open.
  expectAnswer(callJson(host.commands, "project_chunk", Json::array({1, 2})), error("Expected a binary project chunk"));
  // A second begin leaves the first save as it was.
  expectAnswer(begin(path), error("Another save is in progress"));
  expectAnswer(finish(true), done);
  // The file holds the maxProjectChunk bytes followed by the single byte, in the order they were
  // sent.
  EXPECT_EQ(testing::readText(path), written);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"p.varnok"});
}

// With no save open an abort still answers done, so the page can always abort, while a commit is
// an error; commit must be a JSON boolean.
TEST_F(ProjectSaving, FinishWithoutASave) {
  expectAnswer(finish(false), done);
  expectAnswer(finish(true), error("No project is being saved"));
  expectAnswer(callJson(host.commands, "project_finish", {{"commit", "yes"}}),
               error("invalid args `commit` for command project_finish"));
}

TEST_F(ProjectSaving, CommitReplacesAnExistingFileCompletelyAndAbortLeavesItAlone) {
  const std::string path = picked("song.varnok");
  // The old file is three chunks long and the new content shorter, so any leftover tail of the old
  // bytes would make the comparison below fail.
  testing::writeText(path, testing::pattern(3 * maxProjectChunk, 9));  // longer than the new content
  const std::string content = testing::pattern(2 * maxProjectChunk + 17, 4);
  save(path, content);
  EXPECT_EQ(testing::readText(path), content);

  // A second save of the same path, aborted after one chunk, must leave the committed content
  // untouched and remove its temporary.
  expectAnswer(begin(path), done);
  expectAnswer(chunk("partial"), done);
  EXPECT_EQ(temporaries(), 1u);
  expectAnswer(finish(false), done);
  EXPECT_EQ(testing::readText(path), content);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"song.varnok"});
  // A new save is accepted after the abort.
  save(path, "second");
  EXPECT_EQ(testing::readText(path), "second");
}

// pageLeft drops the open save and its temporary at once; the later commit finds no save, the old
// file stays, and a fresh save works afterwards.
TEST_F(ProjectSaving, ASaveLeftByAReloadedPageIsDropped) {
  const std::string path = picked("song.varnok");
  testing::writeText(path, "old");
  expectAnswer(begin(path), done);
  expectAnswer(chunk("half"), done);
  host.pageLeft();
  EXPECT_EQ(folder.names(), std::vector<std::string>{"song.varnok"});
  expectAnswer(finish(true), error("No project is being saved"));
  EXPECT_EQ(testing::readText(path), "old");
  save(path, "new");
}

// A clock the tests of several pages move by hand.
std::chrono::steady_clock::time_point fakeNow{};
// A plain function reading a global, so tests move time by assigning fakeNow.
std::chrono::steady_clock::time_point fakeClock() { return fakeNow; }
// A default SaveIo with only its clock replaced.
SaveIo clockedIo() {
  SaveIo io;
  io.now = fakeClock;
  return io;
}

// One server, several pages: each command names its page as the page's client does.
class SavesOfSeveralPages : public ProjectSaving {
 protected:
  // Every test of this fixture runs on the hand-moved clock.
  SavesOfSeveralPages() : ProjectSaving(clockedIo()) {}
  // Resets the clock so the next test starts from the same zero time.
  void TearDown() override { fakeNow = {}; }

  // Builds the command as a page's client sends it: the content type always, the page header only
  // for a non-empty page, so "" stands for a command naming no page.
  CommandAnswer from(const std::string& page, std::string name, std::string body, std::string_view type) {
    CommandHeaders headers{{"content-type", std::string(type)}};
    if (!page.empty()) headers.emplace(std::string(pageHeader), page);
    return testing::call(host.commands, Command{std::move(name), std::move(body), std::move(headers)});
  }
  CommandAnswer beginFrom(const std::string& page, const std::string& path) {
    return from(page, "project_begin", Json{{"path", path}}.dump(), jsonType);
  }
  CommandAnswer chunkFrom(const std::string& page, std::string bytes) {
    return from(page, "project_chunk", std::move(bytes), binaryType);
  }
  CommandAnswer finishFrom(const std::string& page, bool commit) {
    return from(page, "project_finish", Json{{"commit", commit}}.dump(), jsonType);
  }
};

TEST_F(SavesOfSeveralPages, NoOtherPageWritesIntoOrEndsAPagesSave) {
  const std::string path = picked("song.varnok");
  testing::writeText(path, "old");
  expectAnswer(beginFrom("a", path), done);
  expectAnswer(chunkFrom("a", "A1"), done);
  // Another page, and a command that names no page, are other pages.
  for (const std::string page : {"b", ""}) {
    SCOPED_TRACE(page);
    expectAnswer(beginFrom(page, path), error("Another save is in progress"));
    expectAnswer(chunkFrom(page, "B"), error("No project is being saved"));
    // An abort from another page answers done yet leaves page a's save and its temporary in place.
    expectAnswer(finishFrom(page, false), done);
    expectAnswer(finishFrom(page, true), error("No project is being saved"));
    EXPECT_EQ(testing::readText(path), "old");
    EXPECT_EQ(temporaries(), 1u);
  }
  expectAnswer(chunkFrom("a", "A2"), done);
  expectAnswer(finishFrom("a", true), done);
  EXPECT_EQ(testing::readText(path), "A1A2");
  // The page that left ends its own save, and only its own.
  expectAnswer(beginFrom("a", path), done);
  expectAnswer(finishFrom("b", false), done);
  expectAnswer(finishFrom("a", false), done);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"song.varnok"});
  expectAnswer(beginFrom("b", path), done);
  expectAnswer(chunkFrom("b", "B"), done);
  expectAnswer(finishFrom("b", true), done);
  EXPECT_EQ(testing::readText(path), "B");
}

// The timeout runs from the owning page's last command: three gaps of abandonedAfter minus one
// second, each followed by a chunk, never let another page in.
TEST_F(SavesOfSeveralPages, ASaveNotHeardFromGivesWayToANewOneAndCanNoLongerFinish) {
  const std::string path = picked("song.varnok");
  testing::writeText(path, "old");
  expectAnswer(beginFrom("gone", path), done);
  // A page still sending is never overtaken, however long its save runs.
  for (int i = 0; i < 3; ++i) {
    fakeNow += abandonedAfter - std::chrono::seconds(1);
    expectAnswer(beginFrom("next", path), error("Another save is in progress"));
    expectAnswer(chunkFrom("gone", "G"), done);
  }
  // A gap of exactly abandonedAfter since the last chunk is enough for another page's begin to
  // take over.
  fakeNow += abandonedAfter;
  expectAnswer(beginFrom("next", path), done);
  // The one temporary now belongs to the new save; the old one was removed.
  EXPECT_EQ(temporaries(), 1u);  // the abandoned file went with its save
  // The page that was only slow finds its save gone; its abort leaves the new save alone.
  expectAnswer(chunkFrom("gone", "late"), error("No project is being saved"));
  expectAnswer(finishFrom("gone", true), error("No project is being saved"));
  // The stale page's abort answers done and leaves the new page's save running.
  expectAnswer(finishFrom("gone", false), done);
  expectAnswer(chunkFrom("next", "N"), done);
  expectAnswer(finishFrom("next", true), done);
  EXPECT_EQ(testing::readText(path), "N");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"song.varnok"});
}

// Before saving, stale temporaries in the destination's folder are removed: unlocked regular files
// with the prefix and six letters or digits after it; the kept names show a five-character suffix,
// a ".bak" ending, a missing leading dot, a directory and another folder are all left alone.
TEST_F(ProjectSaving, ASaveRemovesTheStudiosTemporaryFilesNoRunningSaveHolds) {
  const std::string path = picked("song.varnok");
  const auto make = [&](const std::string& name) {
    testing::writeText(folder.file(name), "left by " + name);
    return folder.file(name);
  };
  make(".varnok-save-Ab3xZ9");  // a killed save's file
  make(".varnok-save-000000");
  // Held by a save still running in another process (the lock is all that tells them apart).
  const int held = ::open(make(".varnok-save-hEld01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // Not the studio's: other names, and a folder of the temporary file's name.
  for (const char* name : {".tmpAb3xZ9", ".varnok-save-short", ".varnok-save-Ab3xZ9.bak", "varnok-save-Ab3xZ9"}) make(name);
  std::filesystem::create_directory(folder.file(".varnok-save-folder"));
  testing::TempFolder elsewhere;
  testing::writeText(elsewhere.file(".varnok-save-Ab3xZ9"), "another folder");

  save(path, "new");
  EXPECT_EQ(testing::readText(path), "new");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{".tmpAb3xZ9", ".varnok-save-Ab3xZ9.bak", ".varnok-save-folder",
                                                       ".varnok-save-hEld01", ".varnok-save-short", "song.varnok",
                                                       "varnok-save-Ab3xZ9"}));
  // Only the destination's folder is swept.
  EXPECT_EQ(elsewhere.names(), std::vector<std::string>{".varnok-save-Ab3xZ9"});
  ::close(held);
  // Once its save is gone, the next save takes it too.
  save(path, "again");
  // Closing the descriptor released the lock, so this save removed the formerly held file as well.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{".tmpAb3xZ9", ".varnok-save-Ab3xZ9.bak", ".varnok-save-folder",
                                                       ".varnok-save-short", "song.varnok", "varnok-save-Ab3xZ9"}));
}

// The replaced file keeps the old file's 0600 mode rather than the temporary's.
TEST_F(ProjectSaving, ReplacingAFileKeepsItsPermissions) {
  const std::string path = picked("private.varnok");
  testing::writeText(path, "old");
  ::chmod(path.c_str(), 0600);
  save(path, "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masks the mode down to the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::readText(path), "new");
}

// Destroying a HostServices with a save still open removes its temporary; before that, the
// temporary was the folder's only entry, since the destination is not created until commit.
TEST_F(ProjectSaving, APendingSaveLeavesNoTemporaryFileWhenTheServiceEnds) {
  testing::TempFolder other;
  {
    auto dialogs2 = std::make_shared<testing::QueuedDialogs>();
    HostServices host2(dialogs2, nullptr);
    dialogs2->answers.push_back(other.file("left.varnok"));
    callJson(host2.commands, "plugin:dialog|save", Json::object());
    expectAnswer(callJson(host2.commands, "project_begin", {{"path", other.file("left.varnok")}}), done);
    expectAnswer(callBytes(host2.commands, "project_chunk", "abc"), done);
    EXPECT_EQ(other.names().size(), 1u);
  }
  EXPECT_EQ(other.names(), std::vector<std::string>{});
}

TEST_F(ProjectSaving, ARenameThatFailsKeepsTheDestinationAndDropsTheTemporaryFile) {
  // A folder where the file should go: the rename is refused by the system.
  const std::string path = picked("taken.varnok");
  std::filesystem::create_directory(path);
  testing::writeText(path + "/inside", "old");
  expectAnswer(begin(path), done);
  expectAnswer(chunk("new content"), done);
  // The rename fails with the system's text for a directory in the way.
  expectAnswer(finish(true), error("Is a directory"));
  EXPECT_EQ(testing::readText(path + "/inside"), "old");
  // The directory and its contents stay as they were, and the temporary is gone.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"taken.varnok"});
}

// Each system call of a save failing in turn.
std::atomic<int> failingStep{0};
// Which system call the hooks below make fail; none lets every call through.
enum Step { none, write, flush, rename, folderFlush };

// Fails as a full disk would, with ENOSPC.
ssize_t failingWrite(int fd, const void* data, std::size_t size) {
  if (failingStep == write) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, size);
}
// The same hook serves the file's flush and the folder's, so fstat tells them apart and only the
// selected one fails.
int failingFsync(int fd) {
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if ((failingStep == flush && !folder) || (failingStep == folderFlush && folder)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}
// Fails with EXDEV, as a rename across file systems would.
int failingRename(const char* from, const char* to) {
  if (failingStep == rename) {
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}

// A SaveIo built from the three hooks; TearDown clears failingStep so a test that stops midway
// cannot leave later tests failing.
class FailingSave : public ProjectSaving {
 protected:
  FailingSave() : ProjectSaving(SaveIo{failingWrite, failingFsync, failingRename}) {}
  void TearDown() override { failingStep = none; }
};

TEST_F(FailingSave, EveryFailingStepLeavesTheOldFileAndNoTemporaryFile) {
  const std::string path = picked("keep.varnok");
  const std::string old = testing::pattern(5000, 3);
  testing::writeText(path, old);
  const struct {
    Step step;
    const char* text;
  } cases[] = {
      {flush, "Input/output error"},
      {rename, "Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expectAnswer(begin(path), done);
    expectAnswer(chunk("replacement"), done);
    // Set only after the chunk went through, so the failure lands on the commit's flush or rename.
    failingStep = c.step;
    expectAnswer(finish(true), error(c.text));
    failingStep = none;
    EXPECT_EQ(testing::readText(path), old);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"keep.varnok"});
  }
  // Once renamed, the save has happened: a folder that cannot be flushed does not turn it into an error.
  expectAnswer(begin(path), done);
  expectAnswer(chunk("replacement"), done);
  failingStep = folderFlush;
  // The folder's flush fails after the rename, and the commit still answers done.
  expectAnswer(finish(true), done);
  failingStep = none;
  EXPECT_EQ(testing::readText(path), "replacement");
  // Puts the old content back for the write case.
  testing::writeText(path, old);
  // A failed chunk keeps the save pending until the page aborts it.
  expectAnswer(begin(path), done);
  failingStep = write;
  expectAnswer(chunk("lost"), error("No space left on device"));
  failingStep = none;
  // The failed chunk left the save open, so another begin is refused until the abort below.
  expectAnswer(begin(path), error("Another save is in progress"));
  expectAnswer(finish(false), done);
  EXPECT_EQ(testing::readText(path), old);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"keep.varnok"});
}

}  // namespace
}  // namespace varnok::host
