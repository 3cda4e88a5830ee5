#pragma once
// varnok-serve's HTTP surface: the asset table under GET/HEAD, the command table under
// POST /ipc/<name> and the test-only /__varnok/ paths of serve_host.h, every answer carrying the
// page's security headers.
#include <httplib.h>

#include "assets/asset_table.h"
#include "serve/serve_host.h"

namespace varnok::host {

// Four times the largest body the page sends (a 1 MiB project chunk; a DSP upload chunk is 256 KiB),
// so the same bytes sent as a JSON array of numbers to plugin:fs|write still fit.
inline constexpr std::size_t maxRequestBody = 4u << 20;
inline constexpr int bodyReadTimeoutSeconds = 5;
// Each connection has a thread of its own, so open channel streams and stalled uploads never hold
// up another request; past this many connections at once, new ones wait for a free thread.
inline constexpr std::size_t maxConnectionThreads = 128;

// `host` must outlive the server; call host.channels->close() before server.stop() so open event
// streams end.
void installRoutes(httplib::Server& server, AssetTable assets, ServeHost& host);

}  // namespace varnok::host
