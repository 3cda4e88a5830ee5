// varnok-serve [--port N]: the page and the command table on a loopback HTTP port, so the page
// runs in any browser against the real handlers, with scripted dialogs. 127.0.0.1 only.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "assets/asset_table.h"
#include "serve/server.h"

namespace {

constexpr int defaultPort = 8765;
constexpr const char* host = "127.0.0.1";

std::optional<int> parsePort(std::string_view s) {
  int port = -1;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (ec != std::errc() || end != s.data() + s.size() || port < 0 || port > 65535) return std::nullopt;
  return port;
}

int usage() {
  std::cerr << "usage: varnok-serve [--port N]   (N in 0..65535, 0 picks a free port; default " << defaultPort
            << ")\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = defaultPort;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<int> parsed;
    if (arg == "--port" && i + 1 < argc) {
      parsed = parsePort(argv[++i]);
    } else if (arg.starts_with("--port=")) {
      parsed = parsePort(arg.substr(7));
    }
    if (!parsed) return usage();
    port = *parsed;
  }

  // Blocked before any thread starts, so every thread inherits the mask and only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // After the mask, so the task runtime's threads inherit it too.
  varnok::host::ServeHost serveHost;
  httplib::Server server;
  varnok::host::installRoutes(server, varnok::host::webAssets(), serveHost);
  if (port == 0) {
    port = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "varnok-serve: cannot listen on " << host << " (port in use?)\n";
    return 1;
  }
  std::cout << "VAR-NOK serving http://" << host << ':' << port << '/' << std::endl;

  std::atomic<bool> listening{true};
  std::thread listener([&] {
    server.listen_after_bind();
    listening = false;
    kill(getpid(), SIGTERM);  // wakes sigwait when the accept loop ends by itself
  });
  int signal = 0;
  sigwait(&stopSignals, &signal);
  const bool failed = !listening;
  // stop() only acts on a running loop; a signal that arrives before it starts must wait for it.
  while (listening && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  serveHost.channels->close();
  server.stop();
  listener.join();
  return failed ? 1 : 0;
}
