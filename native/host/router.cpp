/*
 * The command table's answers, header decoding, lazy argument parsing and once-only replies are
 * implemented here. route refuses names that are unregistered or ungranted plug-in commands, then
 * wraps the transport's deliver callback in a Reply whose shared State lets only the first answer
 * through and sends a "dropped" error when the last copy goes away unanswered. Sync handlers are
 * answered through the same Reply as async ones, so both paths keep the once-only rule, and a
 * catch-all turns escaping exceptions into a "failed" answer. The argument helpers read typed
 * values out of the object Command::args parses.
 */
#include "router.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>

#include "config.h"
#include "percent.h"

namespace varnok::host {

// The body is the serialized value, so CommandAnswer::null carries the text null.
CommandAnswer CommandAnswer::json(const Json& value) { return {200, std::string(jsonType), value.dump()}; }

CommandAnswer CommandAnswer::bytes(std::string data) { return {200, std::string(binaryType), std::move(data)}; }

CommandAnswer CommandAnswer::error(std::string text) { return {400, "text/plain; charset=utf-8", std::move(text)}; }

// Lower-cases byte by byte through unsigned char, as std::tolower requires; try_emplace keeps the
// first value when a name repeats, so later duplicates are ignored.
void addEncodedHeader(CommandHeaders& headers, std::string_view name, std::string_view encodedValue) {
  std::string key(name);
  std::ranges::transform(key, key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  headers.try_emplace(std::move(key), headerValueDecoded(encodedValue));
}

// A prefix match, so a type with parameters after it still counts as binary.
bool Command::binary() const { return header("content-type").starts_with(binaryType); }

std::string_view Command::header(std::string_view lowerCaseName) const {
  const auto it = headers.find(lowerCaseName);
  // A missing header gives an empty view, so the prefix checks simply fail.
  return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

// Parsed on first use and cached in parsed_; copies of the Command share the cached result.
const Json& Command::args() const {
  if (!parsed_) {
    // Arguments only from bodies declared JSON: a form or plain-text body is not a command's call.
    const bool json = header("content-type").starts_with(jsonType);
    // With exceptions off, broken text yields a discarded value instead of throwing.
    Json value = json ? Json::parse(body, nullptr, false) : Json();
    // Arrays, scalars and discarded values all become null, so args() is either an object or null.
    if (!value.is_object()) value = nullptr;
    parsed_ = std::make_shared<const Json>(std::move(value));
  }
  return *parsed_;
}

struct Reply::State {
  std::string name;
  std::function<void(CommandAnswer)> deliver;
  std::atomic<bool> answered{false};

  // exchange lets exactly one caller deliver, even when answers race from different threads.
  void answer(CommandAnswer a) {
    if (!answered.exchange(true)) deliver(std::move(a));
  }
  // The last copy of a Reply going away unanswered means the handler lost it.
  ~State() {
    if (!answered) deliver(CommandAnswer::error("command " + name + " was dropped"));
  }
};

Reply::Reply(std::string commandName, std::function<void(CommandAnswer)> deliver)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(commandName);
  state_->deliver = std::move(deliver);
}

// A default-constructed Reply has no state, so calling it does nothing.
void Reply::operator()(CommandAnswer answer) const {
  if (state_) state_->answer(std::move(answer));
}

void CommandTable::add(std::string name, SyncHandler handler) {
  // Each Entry holds exactly one of the two handlers; route uses whichever is set.
  if (!entries_.try_emplace(name, Entry{std::move(handler), {}}).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

void CommandTable::addAsync(std::string name, AsyncHandler handler) {
  if (!entries_.try_emplace(name, Entry{{}, std::move(handler)}).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

bool CommandTable::has(std::string_view name) const { return entries_.contains(name); }

void CommandTable::route(Command command, std::function<void(CommandAnswer)> deliver) const {
  // Copied because the command may be moved into an async handler while the error texts still need
  // the name.
  const std::string name = command.name;
  // Names are matched exactly, with no case folding or trimming; names without the plugin prefix
  // only need to be registered.
  const bool granted = !name.starts_with("plugin:") ||
                       std::ranges::find(config::grantedPluginCommands, name) != config::grantedPluginCommands.end();
  const auto it = entries_.find(name);
  if (!granted || it == entries_.end()) {
    deliver(CommandAnswer::error("command " + name + " not allowed"));
    return;
  }
  // Created outside the try so the catch can answer; if the handler answered before throwing, the
  // catch's answer is ignored. When an async handler keeps no copy, this one is the last, and the
  // dropped answer goes out as route returns.
  const Reply reply(name, std::move(deliver));
  try {
    if (it->second.sync) {
      reply(it->second.sync(command));
    } else {
      it->second.async(std::move(command), reply);
    }
  } catch (...) {
    // Exceptions never reach the transport: the page gets a rejection instead of a hung request.
    reply(CommandAnswer::error("command " + name + " failed"));
  }
}

std::optional<std::string> stringArg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> boolArg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// For example 7 gives 7, while -1 and 1.5 give nullopt.
std::optional<std::uint64_t> uintArg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  // Parsed text gives unsigned numbers; values built in code may be signed ones.
  if (it == args.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
    return std::nullopt;
  }
  return it->get<std::uint64_t>();
}

}  // namespace varnok::host
