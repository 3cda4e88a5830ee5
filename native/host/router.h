#pragma once
// The command table: every command the page may send as POST /ipc/<name>, shared by every transport
// (the web view's scheme handler, varnok-serve). A service registers its commands once at start-up:
//
//   CommandTable table;
//   table.add("content_name", [](const Command&) { return CommandAnswer::null(); });
//   table.addAsync("dsp_run", [&runtime](Command cmd, Reply reply) {
//     runtime.spawnBlocking([cmd = std::move(cmd), reply = std::move(reply)] { reply(work(cmd)); });
//   });
//
// Sync handlers run on the thread the request arrived on (the GTK main thread in the window) and
// must answer at once. Async handlers get a Reply they may call from any thread, exactly once; the
// transport carries the answer back to where its request lives (the main thread in the window).
// A Reply dropped without an answer answers "command <name> was dropped", so no promise of the page
// is left pending. An exception escaping a handler becomes "command <name> failed" (the router's one
// exception barrier; handlers report their own errors with CommandAnswer::error).
//
// Names outside the table, and plug-in commands ("plugin:...") not in config::grantedPluginCommands,
// are refused with "command <name> not allowed" before anything runs.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::host {

using Json = nlohmann::json;

struct CommandAnswer {
  int status = 200;  // 200 with a value, 400 with the error text
  std::string contentType;
  std::string body;  // JSON, raw bytes or the error text

  static CommandAnswer json(const Json& value);
  static CommandAnswer null() { return json(nullptr); }
  static CommandAnswer bytes(std::string data);
  static CommandAnswer error(std::string text);
  bool ok() const { return status == 200; }
};

// Request header names in lower case; binary commands carry extra arguments here.
using CommandHeaders = std::map<std::string, std::string, std::less<>>;

// Adds a header as a transport received it with its value still percent-encoded (the window's
// scheme handler): the name in lower case, the value decoded once, as varnok-serve's HTTP library
// decodes every value before its handlers see it. Handlers never decode header values again.
void addEncodedHeader(CommandHeaders& headers, std::string_view name, std::string_view encodedValue);

inline constexpr std::string_view binaryType = "application/octet-stream";
inline constexpr std::string_view jsonType = "application/json";

// One request as it arrived. Owned, so an async handler can keep it past the call.
struct Command {
  Command() = default;
  Command(std::string n, std::string b, CommandHeaders h = {})
      : name(std::move(n)), body(std::move(b)), headers(std::move(h)) {}

  std::string name;
  std::string body;
  CommandHeaders headers;

  // The page sends raw bytes as application/octet-stream, arguments as a JSON object.
  bool binary() const;
  std::string_view header(std::string_view lowerCaseName) const;
  // The JSON arguments: an object, or null unless the body is declared application/json and holds
  // a JSON object.
  const Json& args() const;

 private:
  mutable std::shared_ptr<const Json> parsed_;
};

class Reply {
 public:
  Reply() = default;
  Reply(std::string commandName, std::function<void(CommandAnswer)> deliver);
  // Later calls are ignored: the first answer wins.
  void operator()(CommandAnswer answer) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using SyncHandler = std::function<CommandAnswer(const Command&)>;
using AsyncHandler = std::function<void(Command, Reply)>;

class CommandTable {
 public:
  // A name registers once; a second registration of the same name throws std::logic_error.
  void add(std::string name, SyncHandler handler);
  void addAsync(std::string name, AsyncHandler handler);
  bool has(std::string_view name) const;

  // Answers through `deliver`, exactly once, possibly later and from another thread.
  void route(Command command, std::function<void(CommandAnswer)> deliver) const;

 private:
  struct Entry {
    SyncHandler sync;
    AsyncHandler async;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// Argument helpers for handlers. Each answers nullopt when the key is missing or of another type.
std::optional<std::string> stringArg(const Json& args, std::string_view key);
std::optional<bool> boolArg(const Json& args, std::string_view key);
std::optional<std::uint64_t> uintArg(const Json& args, std::string_view key);

}  // namespace varnok::host
