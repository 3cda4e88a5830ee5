/*
 * Exercises the HTTP host in two ways. A fixture installs the routes on an in-process httplib
 * server bound to a loopback port and drives them with an httplib client, while a Child helper
 * spawns the built serve binary and talks to it over the port it prints. The fixture's ServeHost
 * is shared by the routes and the tests, so a test can queue channel messages, widen the file
 * scope or call commands directly and then watch the effect over HTTP. Table-driven cases compare
 * status, Content-Type, body and headers. StalledClient holds raw sockets open to show that
 * stalled requests do not block others.
 */
#include "serve/server.h"

#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Declared so posix_spawn can hand the child the test process's own environment.
extern char** environ;

namespace varnok::host {

AssetTable testAssets();  // assets/testdata, packed at build time

namespace support = varnok::host::testing;

namespace {

// The exact Content-Security-Policy value an answer must carry, compared as one whole string by
// expectSecurityHeaders, so any change to the policy the server sends must be made here too.
constexpr const char* policy =
    "default-src 'self'; script-src 'self' blob: 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "worker-src 'self' blob:; media-src 'self' blob:; img-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost; object-src 'none'; base-uri 'none'; "
    "form-action 'self'";

// Reads a file from the test asset directory as raw bytes; a file that cannot be opened yields an
// empty string, which then fails the body comparison rather than throwing.
std::string testFile(const char* relative) {
  std::ifstream in(std::filesystem::path(VARNOK_TEST_ASSET_DIR) / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Called for every row of the route table (successes, 404s and 400s) and for the binary's 404, so
// both headers are expected on every kind of answer.
void expectSecurityHeaders(const httplib::Response& res) {
  EXPECT_EQ(res.get_header_value("Content-Security-Policy"), policy);
  EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff");
}

// Each test gets a fresh ServeHost and server: routes are installed first, then the socket is
// bound to a free loopback port, and only then does the accept loop start on its own thread.
class ServeRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    installRoutes(server_, testAssets(), host_);
    // bind_to_any_port returns the chosen port, or a non-positive value on failure, which stops
    // the test before any thread is started.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The socket already listens, so requests queue until the loop accepts them.
    loop_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The channel sink is closed before the server stops; the join waits for listen_after_bind to
  // return and is skipped when SetUp failed before the thread existed.
  void TearDown() override {
    host_.channels->close();
    server_.stop();
    if (loop_.joinable()) loop_.join();
  }

  // host_ is declared before server_, so server_ is destroyed first and its handlers never outlive
  // the services they call.
  ServeHost host_;
  httplib::Server server_;
  int port_ = 0;
  std::thread loop_;
};

// Each row is one request (method, target, extra headers) and the expected status, Content-Type,
// body and Cache-Control; an empty expected header means it must be absent, since get_header_value
// gives an empty string for a missing header.
TEST_F(ServeRoutes, AnswersAssetsCommandsAndErrorsWithThePolicy) {
  struct Case {
    const char* method;
    const char* target;
    httplib::Headers headers;
    int status;
    const char* contentType;
    std::string body;
    const char* cacheControl;
  };
  const std::string index = testFile("index.html");
  const std::string wasm = testFile("assets/core-abc123.wasm");
  const std::string script = testFile("assets/index-abc123.js");
  // The query in /index.html?lang=pl does not change the file served, and /%2e%2e/index.html must
  // not climb out of the assets. /index%252Ehtml decodes once to /index%2Ehtml, which names no
  // asset; decoding twice would wrongly find index.html. Unknown commands are refused with their
  // decoded name, a POST to an asset is 404, and an unknown method is 400.
  const std::vector<Case> cases = {
      {"GET", "/", {}, 200, "text/html; charset=utf-8", index, "no-cache"},
      {"GET", "/index.html?lang=pl", {}, 200, "text/html; charset=utf-8", index, "no-cache"},
      {"GET", "/assets/core-abc123.wasm", {}, 200, "application/wasm", wasm, ""},
      // Stored bytes, not recompressed on the fly, even for a client that accepts compression.
      {"GET", "/assets/index-abc123.js", {{"Accept-Encoding", "br, gzip"}}, 200, "text/javascript; charset=utf-8",
       script, ""},
      {"HEAD", "/assets/index-abc123.js", {}, 200, "text/javascript; charset=utf-8", "", ""},
      {"GET", "/empty.txt", {}, 200, "text/plain; charset=utf-8", "", ""},
      {"GET", "/missing.js", {}, 404, "text/plain; charset=utf-8", "not found", ""},
      {"GET", "/%2e%2e/index.html", {}, 404, "text/plain; charset=utf-8", "not found", ""},
      {"GET", "/index%252Ehtml", {}, 404, "text/plain; charset=utf-8", "not found", ""},  // decoded once only
      {"POST", "/ipc/anything", {{"Content-Type", "application/json"}}, 400, "text/plain; charset=utf-8",
       "command anything not allowed", ""},
      {"POST", "/ipc/plugin%3Afs%7Cremove", {{"Content-Type", "application/octet-stream"}}, 400,
       "text/plain; charset=utf-8", "command plugin:fs|remove not allowed", ""},
      {"POST", "/ipc/content_name", {{"Content-Type", "application/json"}}, 200, "application/json", "null", ""},
      {"POST", "/index.html", {}, 404, "text/plain; charset=utf-8", "not found", ""},
      {"BREW", "/", {}, 400, "text/plain; charset=utf-8", "bad request", ""},
  };

  // One client is reused for all rows; each send must get an answer at the transport level, so a
  // dropped connection fails the row before its status is read.
  httplib::Client client("127.0.0.1", port_);
  client.set_decompress(false);  // see the bytes as sent
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.method << ' ' << c.target);
    httplib::Request req;
    req.method = c.method;
    req.path = c.target;
    req.headers = c.headers;
    // Every POST carries the same small JSON body whatever its declared type, so rows differ only
    // by command name and Content-Type.
    if (req.method == "POST") req.body = "{}";
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    ASSERT_TRUE(client.send(req, res, error)) << httplib::to_string(error);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.get_header_value("Content-Type"), c.contentType);
    EXPECT_EQ(res.body, c.body);
    // No route may compress, not even for the row that offers br and gzip; with decompression off,
    // a compressed answer would show up here.
    EXPECT_FALSE(res.has_header("Content-Encoding"));
    EXPECT_EQ(res.get_header_value("Cache-Control"), c.cacheControl);
    // HEAD has an empty body but must still announce the full script size, so Content-Length is
    // compared with the bytes the GET row expects.
    if (req.method == "HEAD") {
      EXPECT_EQ(res.get_header_value("Content-Length"), std::to_string(script.size()));
    }
    expectSecurityHeaders(res);
  }
}

// POST /__varnok/dialog queues the next dialog answer: a path, or null for a cancel. A body
// without a path key is refused with 400.
TEST_F(ServeRoutes, ScriptedDialogsAnswerInOrderAndRecordWhatWasShown) {
  httplib::Client client("127.0.0.1", port_);
  for (const char* body : {R"({"path":"/tmp/a.varnok"})", R"({"path":null})"}) {
    const auto res = client.Post("/__varnok/dialog", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  const auto bad = client.Post("/__varnok/dialog", R"({"file":"/x"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);

  const std::string options = R"({"options":{"defaultPath":"Song.varnok","filters":[{"name":"P","extensions":["varnok"]}]}})";
  std::vector<std::string> answers;
  // Dialog commands are named with percent-encoded ':' and '|'. Queued answers are taken in order
  // whatever the dialog kind, so the save gets the path and the first open gets the null.
  for (const char* name : {"/ipc/plugin%3Adialog%7Csave", "/ipc/plugin%3Adialog%7Copen", "/ipc/plugin%3Adialog%7Copen"}) {
    const auto res = client.Post(name, options, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    answers.push_back(res->body);
  }
  // The third dialog had nothing scripted and answers as cancelled.
  EXPECT_EQ(answers, (std::vector<std::string>{R"("/tmp/a.varnok")", "null", "null"}));
  // Answering the save dialog also widened the file scope to the picked path.
  EXPECT_TRUE(host_.services.scope.allows("/tmp/a.varnok"));
  // GET on the same endpoint lists every dialog shown, the unscripted third one included, with the
  // options the page passed.
  const auto shown = client.Get("/__varnok/dialog");
  ASSERT_TRUE(shown);
  const auto list = Json::parse(shown->body)["shown"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["kind"], "save");
  EXPECT_EQ(list[0]["defaultPath"], "Song.varnok");
  EXPECT_EQ(list[0]["filters"], Json::parse(R"([{"name":"P","extensions":["varnok"]}])"));
  EXPECT_EQ(list[1]["kind"], "open");
}

// POST /__varnok/fault arms a one-shot failure for one step of a project save: begin, a chunk
// after a given number of good ones, or commit. The folder listing shows whether a partial
// temporary file exists beside the project.
TEST_F(ServeRoutes, ScriptedSaveFaultsFailTheRealStepOnceAndLeaveNoTemporaryFile) {
  testing::TempFolder folder;
  const std::string path = folder.file("keep.varnok");
  testing::writeText(path, "old project");
  host_.services.scope.allow(path);
  httplib::Client client("127.0.0.1", port_);
  // Gives (0, "") when no answer came, so the comparisons fail instead of dereferencing an empty
  // result.
  const auto post = [&](const std::string& target, const std::string& body, const char* type) {
    const auto res = client.Post(target, body, type);
    EXPECT_TRUE(res);
    return res ? std::pair(res->status, res->body) : std::pair(0, std::string());
  };
  const auto begin = [&] { return post("/ipc/project_begin", Json{{"path", path}}.dump(), "application/json"); };
  const auto chunk = [&] { return post("/ipc/project_chunk", "new bytes", "application/octet-stream"); };
  const auto finish = [&](bool commit) {
    return post("/ipc/project_finish", Json{{"commit", commit}}.dump(), "application/json");
  };
  using Answer = std::pair<int, std::string>;
  const Answer done{200, "null"};

  // Refused: an unknown step, a negative chunk count and a body that is not an object.
  for (const char* bad : {R"({"step":"flush"})", R"({"step":"chunk","after":-1})", "[]"}) {
    EXPECT_EQ(post("/__varnok/fault", bad, "application/json").first, 400) << bad;
  }

  // The armed begin fault fails the next begin with "Permission denied" and creates nothing beside
  // the original.
  EXPECT_EQ(post("/__varnok/fault", R"({"step":"begin"})", "application/json"), done);
  EXPECT_EQ(begin(), (Answer{400, "Permission denied"}));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"keep.varnok"});

  // A failed chunk leaves the save pending with its partial file until the page aborts it.
  EXPECT_EQ(post("/__varnok/fault", R"({"step":"chunk","after":1})", "application/json"), done);
  // With after set to 1 the trace is: begin ok, chunk ok, second chunk fails. The folder then
  // holds the original plus the temporary file until finish(false) drops it.
  EXPECT_EQ(begin(), done);
  EXPECT_EQ(chunk(), done);
  EXPECT_EQ(chunk(), (Answer{400, "No space left on device"}));
  EXPECT_EQ(folder.names().size(), 2u);
  EXPECT_EQ(finish(false), done);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"keep.varnok"});

  // The commit fault fails finish(true) after every byte was written, yet the original keeps its
  // old text and no temporary file remains.
  EXPECT_EQ(post("/__varnok/fault", R"({"step":"commit"})", "application/json"), done);
  EXPECT_EQ(begin(), done);
  EXPECT_EQ(chunk(), done);
  EXPECT_EQ(finish(true), (Answer{400, "Input/output error"}));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"keep.varnok"});
  EXPECT_EQ(testing::readText(path), "old project");

  // Each fault fired once: the next save goes through.
  EXPECT_EQ(begin(), done);
  EXPECT_EQ(chunk(), done);
  EXPECT_EQ(finish(true), done);
  // Only a fully successful save replaces the project's content.
  EXPECT_EQ(testing::readText(path), "new bytes");
}

// Messages sent before anyone subscribes are kept per channel id. A subscriber gets only its own
// channel's messages, in send order, each framed as "data: <json>" and a blank line; channel 7's
// message never shows.
TEST_F(ServeRoutes, StreamsChannelMessagesInOrderIncludingThoseSentBeforeSubscribing) {
  host_.channels->send(42, 1);
  host_.channels->send(7, "other channel");
  host_.channels->send(42, Json{{"percent", 50}});
  host_.channels->send(42, "last");
  httplib::Client client("127.0.0.1", port_);
  std::string stream;
  // Returning false from the receiver ends the read once the last frame has arrived.
  const auto res = client.Get("/__varnok/channel/42", [&](const char* data, std::size_t size) {
    stream.append(data, size);
    // Stops reading once the third event is in.
    return stream.find("data: \"last\"\n\n") == std::string::npos;
  });
  EXPECT_EQ(stream, "data: 1\n\ndata: {\"percent\":50}\n\ndata: \"last\"\n\n");
  // A non-numeric channel id matches no route and gets 404.
  const auto notAChannel = client.Get("/__varnok/channel/abc");
  ASSERT_TRUE(notAChannel);
  EXPECT_EQ(notAChannel->status, 404);
}

// Every row sends the same GET and POST; only Host and Origin change. A request passes when Host
// names this server's loopback address and port (by IP or as localhost) and any Origin is that
// same address. A foreign origin, the literal "null" origin, another host name on the right port,
// or the right address on another port get 403.
TEST_F(ServeRoutes, RefusesRequestsFromForeignPagesAndHostNames) {
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  const struct {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{{"Host", own}}, 200},
      {{{"Host", "localhost:" + std::to_string(port_)}}, 200},
      {{{"Host", own}, {"Origin", "http://" + own}}, 200},
      {{{"Host", own}, {"Origin", "https://evil.example"}}, 403},
      {{{"Host", own}, {"Origin", "null"}}, 403},
      {{{"Host", "rebound.example:" + std::to_string(port_)}}, 403},
      {{{"Host", "127.0.0.1:1"}}, 403},
  };
  httplib::Client client("127.0.0.1", port_);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.headers));
    for (const char* method : {"GET", "POST"}) {
      httplib::Request req;
      req.method = method;
      // GET goes to the dialog list and POST to a command, so both a test route and an ipc route
      // are checked.
      req.path = method == std::string("GET") ? "/__varnok/dialog" : "/ipc/content_name";
      req.headers = c.headers;
      req.headers.emplace("Content-Type", "application/json");
      req.body = method == std::string("GET") ? "" : "{}";
      httplib::Response res;
      httplib::Error error = httplib::Error::Success;
      ASSERT_TRUE(client.send(req, res, error)) << httplib::to_string(error);
      EXPECT_EQ(res.status, c.status) << method;
    }
  }
}

// A picked path reaches plugin:fs|write_file unchanged through both hosts: varnok-serve, whose HTTP
// library decodes header values, and the window, whose scheme handler hands them over encoded.
TEST_F(ServeRoutes, WholeFileWritesLandInThePickedFileThroughEitherHost) {
  support::TempFolder folder;
  // The names test decoding: "a%41" decoded once more would become "aA", which must stay a
  // distinct file. "100% mix" has a bare percent sign, and the last mixes non-ASCII letters, '+'
  // and a doubly encoded sequence.
  const std::vector<std::string> names = {"a%41.varnok", "aA.varnok", "100% mix.varnok", "Żółw 1+1 %2525.varnok"};
  httplib::Client client("127.0.0.1", port_);
  // Each name is queued and then picked through an open dialog, which puts it into the file scope
  // before anything writes it.
  for (const auto& name : names) {
    const Json answer = {{"path", folder.file(name)}};
    ASSERT_EQ(client.Post("/__varnok/dialog", answer.dump(), "application/json")->status, 200);
    ASSERT_EQ(client.Post("/ipc/plugin:dialog%7Copen", "{}", "application/json")->status, 200);
  }
  // The path goes in a Path header encoded the way the page encodes it; a missing answer becomes
  // an error answer, so the comparison fails instead of crashing.
  const auto viaServe = [&](const std::string& path, const std::string& bytes) {
    const auto res = client.Post("/ipc/plugin:fs%7Cwrite_file", {{"path", support::encodeUriComponent(path)}}, bytes,
                                 "application/octet-stream");
    return res ? CommandAnswer{res->status, res->get_header_value("Content-Type"), res->body} : support::error("no answer");
  };
  // Skips HTTP entirely: headers are built with addEncodedHeader and the command goes straight
  // into the command table.
  const auto viaWindow = [&](const std::string& path, const std::string& bytes) {
    CommandHeaders headers;
    addEncodedHeader(headers, "Content-Type", "application/octet-stream");
    addEncodedHeader(headers, "Path", support::encodeUriComponent(path));
    return support::call(host_.services.commands, Command{"plugin:fs|write_file", bytes, headers});
  };
  // Each host writes its own name-prefixed text into all four files, so a write that lands in the
  // wrong file shows up as a mismatch on read-back.
  for (const auto& [host, write] : {std::pair{"serve", std::function(viaServe)}, std::pair{"window", std::function(viaWindow)}}) {
    SCOPED_TRACE(host);
    for (const auto& name : names) support::expectAnswer(write(folder.file(name), host + name), CommandAnswer::null());
    for (const auto& name : names) EXPECT_EQ(support::readText(folder.file(name)), host + name) << name;
  }
  // The folder must end with exactly the four picked names: no file named after a decoded or
  // re-encoded path, and no temporary file left over.
  std::vector<std::string> sorted = names;
  std::ranges::sort(sorted);
  EXPECT_EQ(folder.names(), sorted);
}

// A raw connection that sends what it is given and then stays open without another byte.
class StalledClient {
 public:
  // Connects to the loopback port and sends the request in one send; connected() is true only when
  // both succeed. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
  StalledClient(int port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  // Closing the socket is what releases the request the server was holding.
  ~StalledClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  StalledClient(const StalledClient&) = delete;
  StalledClient& operator=(const StalledClient&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(ServeRoutes, RefusesBodiesPastTheLimitAndChannelIdsPastTheirRange) {
  httplib::Client client("127.0.0.1", port_);
  // maxRequestBody is the server's body cap. A body of exactly that size reaches dsp_upload, which
  // answers for itself, while one byte more is refused with 413. Channel ids are read as unsigned
  // 64-bit: 18446744073709551615 is 2^64−1 and is accepted; 2^64 and longer numbers are refused
  // with 400.
  const struct {
    std::string path;
    std::string body;
    const char* type;
    int status;
    std::string answer;
  } cases[] = {
      // At the limit the command itself judges the body; one byte more never reaches it.
      {"/ipc/dsp_upload", std::string(maxRequestBody, '\0'), "application/octet-stream", 400, "DSP job expired"},
      {"/ipc/dsp_upload", std::string(maxRequestBody + 1, '\0'), "application/octet-stream", 413, "payload too large"},
      {"/ipc/project_chunk", std::string(maxRequestBody + 4096, 'x'), "application/octet-stream", 413,
       "payload too large"},
      {"/__varnok/channel/18446744073709551615", "[1]", "application/json", 200, "null"},
      {"/__varnok/channel/18446744073709551616", "[1]", "application/json", 400, "expected a channel id below 2^64"},
      {"/__varnok/channel/99999999999999999999999999", "[]", "application/json", 400,
       "expected a channel id below 2^64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " with " + std::to_string(c.body.size()) + " bytes");
    const auto res = client.Post(c.path, c.body, c.type);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.answer);
  }
}

TEST_F(ServeRoutes, OpenStreamsAndStalledUploadsDoNotHoldUpOtherRequests) {
  // Raw requests need their own Host header, or the host check would refuse them before they could
  // stall anything.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  std::vector<std::unique_ptr<StalledClient>> held;
  // More of each than httplib's own pool has threads.
  for (int i = 0; i < 12; ++i) {
    // Each round opens a channel stream that never ends and an upload that announced 100000 bytes
    // but sent only the 7 of "partial": 24 held connections in all.
    held.push_back(std::make_unique<StalledClient>(port_, "GET /__varnok/channel/" + std::to_string(1000 + i) +
                                                              " HTTP/1.1\r\n" + host + "\r\n"));
    held.push_back(std::make_unique<StalledClient>(
        port_, "POST /ipc/dsp_upload HTTP/1.1\r\n" + host +
                   "Content-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\npartial"));
  }
  // Every connection must be established before the probe, or the test would not actually be
  // holding anything.
  for (const auto& h : held) ASSERT_TRUE(h->connected());
  httplib::Client client("127.0.0.1", port_);
  // Only a bound so a starved server fails the test instead of hanging it; an answer takes milliseconds.
  client.set_read_timeout(std::chrono::seconds(20));
  const auto res = client.Post("/ipc/content_name", "{}", "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  // Cleared here so the held sockets close before TearDown stops the server.
  held.clear();
}

// The binary itself: command line, the address line on stdout, and a clean exit on a signal.
class Child {
 public:
  // Spawns VARNOK_SERVE_EXE with the given arguments, its stdout and stderr redirected into two
  // pipes whose read ends this object keeps. If either pipe cannot be made, or the spawn fails,
  // pid_ stays -1 and started() is false. The child's copies of the read ends are closed and the
  // parent closes the write ends, so reads see end of stream once the child exits.
  explicit Child(std::vector<std::string> args) {
    args.insert(args.begin(), VARNOK_SERVE_EXE);
    std::vector<char*> argv;
    // argv points into the strings of args, which live until the constructor returns and so
    // outlive posix_spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe(out) != 0) return;
    if (pipe(err) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A failed assertion must not leave a server running.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool started() const { return pid_ > 0; }
  void signal(int sig) const { kill(pid_, sig); }

  // Reads stdout or stderr up to `stop` or end of stream. The bound only keeps a broken binary from
  // hanging the suite; a healthy one answers in milliseconds.
  std::string read(bool fromStderr, std::optional<char> stop = std::nullopt) const {
    std::string text;
    char c = 0;
    pollfd p{fromStderr ? err_ : out_, POLLIN, 0};
    while (poll(&p, 1, 10'000) == 1 && ::read(p.fd, &c, 1) == 1) {
      if (stop && c == *stop) break;
      text += c;
    }
    return text;
  }

  // Maps how the child ended to a shell-style code: its exit code, or 128 plus the signal number,
  // so SIGKILL gives 137; -1 if the wait fails. Clearing pid_ keeps the destructor from killing or
  // waiting again.
  int exitStatus() {
    int status = 0;
    const pid_t waited = waitpid(pid_, &status, 0);
    pid_ = -1;
    if (waited <= 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Runs once per signal with a fresh child on port 0, so the binary must print the port it actually
// got. A 404 carrying the policy headers shows the real routes are live, and SIGTERM or SIGINT
// must end the process with status 0.
TEST(ServeBinary, PrintsItsAddressServesAndStopsOnSignals) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Child child({"--port", "0"});
    ASSERT_TRUE(child.started());
    // The newline itself is not returned, so regex_match can require the whole line to match.
    const std::string line = child.read(false, '\n');
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(VAR-NOK serving http://127\.0\.0\.1:(\d+)/)"))) << line;
    httplib::Client client("127.0.0.1", std::stoi(m[1]));
    const auto res = client.Get("/no-such-file.txt");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    expectSecurityHeaders(*res);
    child.signal(sig);
    EXPECT_EQ(child.exitStatus(), 0);
  }
}

// kill -9 during a save leaves its temporary file behind; the next save in that folder, by
// another server process, removes it and leaves only the project.
TEST(ServeBinary, ASaveAfterAKilledOneLeavesNoTemporaryFile) {
  // The first child is killed with SIGKILL after one chunk, so nothing in that process can clean
  // up. The folder then holds only the temporary file, because the project was never written. A
  // second process starting a save in the same folder must remove that file.
  support::TempFolder folder;
  const std::string project = folder.file("song.varnok");
  // Reads the address line, scripts the dialog with the project path, runs the save dialog so the
  // path enters the scope, begins the save and writes 1000 bytes. Any step that does not answer
  // 200 gives nullopt.
  const auto startSave = [&](Child& child) -> std::optional<httplib::Client> {
    const std::string line = child.read(false, '\n');
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(VAR-NOK serving http://127\.0\.0\.1:(\d+)/)"))) return std::nullopt;
    std::optional<httplib::Client> client(std::in_place, "127.0.0.1", std::stoi(m[1]));
    const Json path = {{"path", project}};
    for (const auto& [target, body] : {std::pair{"/__varnok/dialog", path}, std::pair{"/ipc/plugin:dialog%7Csave", Json::object()},
                                       std::pair{"/ipc/project_begin", path}}) {
      const auto res = client->Post(target, body.dump(), "application/json");
      if (!res || res->status != 200) return std::nullopt;
    }
    const auto res = client->Post("/ipc/project_chunk", std::string(1000, 'k'), "application/octet-stream");
    if (!res || res->status != 200) return std::nullopt;
    return client;
  };
  {
    Child killed({"--port", "0"});
    ASSERT_TRUE(killed.started());
    ASSERT_TRUE(startSave(killed));
    killed.signal(SIGKILL);
    // SIGKILL maps to 137 through exitStatus, never 0.
    EXPECT_NE(killed.exitStatus(), 0);
  }
  ASSERT_EQ(folder.names().size(), 1u);  // the killed save's temporary file
  Child next({"--port", "0"});
  ASSERT_TRUE(next.started());
  auto client = startSave(next);
  ASSERT_TRUE(client);
  const auto res = client->Post("/ipc/project_finish", R"({"commit":true})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(folder.names(), std::vector<std::string>{"song.varnok"});
  EXPECT_EQ(support::readText(project), std::string(1000, 'k'));
  next.signal(SIGTERM);
  EXPECT_EQ(next.exitStatus(), 0);
}

// Malformed lines: a missing, non-numeric, out-of-range, negative or suffixed port, the '=' form,
// an unknown flag and a bare positional. The binary must exit with 2, print usage on stderr and
// write nothing on stdout.
TEST(ServeBinary, RefusesBadCommandLinesWithUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port"}, {"--port", "http"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", "80x"},
      {"--port="}, {"--verbose"},     {"8765"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Child child(args);
    ASSERT_TRUE(child.started());
    // Stderr is read to its end before waiting, so the stream is closed by the time exitStatus
    // runs.
    const std::string err = child.read(true);
    EXPECT_EQ(child.exitStatus(), 2);
    EXPECT_TRUE(err.starts_with("usage: varnok-serve [--port N]")) << err;
    EXPECT_EQ(child.read(false), "");
  }
}

}  // namespace
}  // namespace varnok::host
