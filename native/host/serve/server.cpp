#include "serve/server.h"

#include "serve/connection_threads.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "assets/assets.h"
#include "config.h"
#include "router.h"

namespace varnok::host {
namespace {

constexpr const char* textType = "text/plain; charset=utf-8";

std::string statusText(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 413: return "payload too large";
    case 414: return "uri too long";
    default: return "error " + std::to_string(status);
  }
}

CommandHeaders lowerCaseHeaders(const httplib::Headers& headers) {
  CommandHeaders out;
  for (const auto& [name, value] : headers) {
    std::string key = name;
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.try_emplace(std::move(key), value);
  }
  return out;
}

void serveAsset(AssetTable assets, const httplib::Request& req, httplib::Response& res) {
  // The raw target, not req.path: httplib has already percent-decoded that, and the lookup decodes
  // once itself before its traversal checks.
  auto asset = findAsset(assets, req.target);
  if (!asset) {
    res.status = 404;
    res.set_content("not found", textType);
    return;
  }
  if (asset->path == "/index.html") res.set_header("Cache-Control", "no-cache");
  const std::string mime(asset->mime);
  if (asset->body.empty()) {
    res.set_content("", mime);
    return;
  }
  // A sized content provider, because httplib recompresses a plain body on every request for
  // clients accepting br, at brotli's slowest quality.
  auto body = std::make_shared<const std::string>(std::move(asset->body));
  res.set_content_provider(body->size(), mime, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    return sink.write(body->data() + offset, length);
  });
}

// Another web site open in the same browser can send requests to a loopback port, and DNS
// rebinding can give it a host name that resolves here. Only requests addressed to this server by
// its own loopback name, and not made from a foreign page, may touch the commands.
bool fromOwnPage(const httplib::Request& req) {
  const std::string host = req.get_header_value("Host");
  const std::string port = std::to_string(req.local_port);
  const auto named = [&](std::string_view name) {
    return host.size() == name.size() + 1 + port.size() && host.starts_with(name) && host[name.size()] == ':' &&
           host.ends_with(port);
  };
  if (!named("127.0.0.1") && !named("localhost")) return false;
  const std::string origin = req.get_header_value("Origin");
  return !req.has_header("Origin") || (origin.starts_with("http://") && origin.substr(7) == host);
}

void routeIpc(const CommandTable& table, const httplib::Request& req, httplib::Response& res) {
  Command command{req.matches[1].str(), req.body, lowerCaseHeaders(req.headers)};
  // httplib hands the path decoded already; the page encodes names with encodeURIComponent.
  std::promise<CommandAnswer> promise;
  auto future = promise.get_future();
  table.route(std::move(command), [promise = std::make_shared<std::promise<CommandAnswer>>(std::move(promise))](
                                      CommandAnswer answer) { promise->set_value(std::move(answer)); });
  // Each request has its own server thread, so waiting here for an async command holds up nobody.
  const CommandAnswer answer = future.get();
  res.status = answer.status;
  res.set_content(answer.body, answer.contentType);
}

void streamChannel(EventChannels& channels, const httplib::Request& req, httplib::Response& res) {
  std::uint64_t id = 0;
  const std::string text = req.matches[1].str();
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) {
    res.status = 404;
    res.set_content("not found", textType);
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [&channels, id](std::size_t, httplib::DataSink& sink) {
        const auto message = channels.next(id);
        if (!message) {
          sink.done();
          return true;
        }
        // An idle comment line doubles as the check that the page is still there.
        const std::string event = message->empty() ? ": idle\n\n" : "data: " + *message + "\n\n";
        return sink.write(event.data(), event.size());
      },
      [&channels, id](bool) { channels.forget(id); });
}

}  // namespace

void installRoutes(httplib::Server& server, AssetTable assets, ServeHost& host) {
  // A body past the largest one the page sends is refused with 413 before it is held in memory.
  server.set_payload_max_length(maxRequestBody);
  // A client that stops sending mid-request is dropped after this long without a byte.
  server.set_read_timeout(std::chrono::seconds(bodyReadTimeoutSeconds));
  server.new_task_queue = [] { return new ConnectionThreads(maxConnectionThreads); };
  // Without it a small answer after a large upload waits for the client's delayed ACK (about 40 ms a
  // request), which made a song's upload take longer than its separation.
  server.set_tcp_nodelay(true);
  // Default headers reach every answer httplib writes, its own 400s and 404s included.
  server.set_default_headers({
      {"Content-Security-Policy", std::string(config::contentSecurityPolicy)},
      {"X-Content-Type-Options", "nosniff"},
  });
  // Called for every status from 400 up; fills only answers that have no body of their own.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    res.set_content(statusText(res.status), textType);
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (fromOwnPage(req)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden", textType);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("internal error", textType);
  });
  server.Get("/__varnok/channel/(.+)", [&host](const httplib::Request& req, httplib::Response& res) {
    streamChannel(*host.channels, req, res);
  });
  server.Post("/__varnok/channel/([0-9]+)", [&host](const httplib::Request& req, httplib::Response& res) {
    const Json messages = Json::parse(req.body, nullptr, false);
    if (!messages.is_array()) {
      res.status = 400;
      res.set_content("expected a JSON array of messages", textType);
      return;
    }
    std::uint64_t id = 0;
    const std::string text = req.matches[1].str();
    if (const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        ec != std::errc() || end != text.data() + text.size()) {
      res.status = 400;
      res.set_content("expected a channel id below 2^64", textType);
      return;
    }
    for (const Json& m : messages) host.channels->send(id, m);
    res.set_content("null", std::string(jsonType));
  });
  server.Get("/__varnok/dialog", [&host](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"shown", host.dialogs->shown()}}.dump(), std::string(jsonType));
  });
  server.Post("/__varnok/dialog", [&host](const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("path") || !(body["path"].is_string() || body["path"].is_null())) {
      res.status = 400;
      res.set_content("expected {\"path\": text or null}", textType);
      return;
    }
    host.dialogs->script(body["path"].is_null() ? std::nullopt : std::optional(body["path"].get<std::string>()));
    res.set_content("null", std::string(jsonType));
  });
  server.Post("/__varnok/fault", [&host](const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    const auto step = body.is_object() && body.contains("step") && body["step"].is_string()
                          ? SaveFaults::parseStep(body["step"].get<std::string>())
                          : std::nullopt;
    const Json after = body.is_object() ? body.value("after", Json(0u)) : Json();
    if (!step || !after.is_number_unsigned()) {
      res.status = 400;
      res.set_content("expected {\"step\": \"begin\", \"chunk\" or \"commit\", \"after\": count}", textType);
      return;
    }
    host.saveFaults->script(*step, after.get<unsigned>());
    res.set_content("null", std::string(jsonType));
  });
  server.Get(".*", [assets](const httplib::Request& req, httplib::Response& res) { serveAsset(assets, req, res); });
  server.Post("/ipc/(.*)", [&host](const httplib::Request& req, httplib::Response& res) {
    routeIpc(host.services.commands, req, res);
  });
}

}  // namespace varnok::host
