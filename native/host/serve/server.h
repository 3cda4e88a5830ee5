#pragma once
// varnok-serve's HTTP surface: the asset table under GET/HEAD, the command table under
// POST /ipc/<name> and the test-only /__varnok/ paths of serve_host.h, every answer carrying the
// page's security headers.
#include <httplib.h>

#include "assets/asset_table.h"
#include "serve/serve_host.h"

namespace varnok::host {

// `host` must outlive the server; call host.channels->close() before server.stop() so open event
// streams end.
void installRoutes(httplib::Server& server, AssetTable assets, ServeHost& host);

}  // namespace varnok::host
