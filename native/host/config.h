#pragma once
// Configuration compiled into the host: who the application is, its one window and the security
// policy delivered with every served answer.
#include <array>
#include <cstddef>
#include <string_view>

namespace varnok::host::config {

inline constexpr std::string_view identifier = "pl.varnok.studio";
inline constexpr std::string_view productName = "VAR-NOK";
inline constexpr std::string_view version = "0.1.0";

struct Size {
  int width = 0;
  int height = 0;
};

inline constexpr std::string_view windowLabel = "main";
inline constexpr std::string_view windowTitle = "VAR-NOK";
inline constexpr Size windowSize{1280, 840};  // logical pixels, inner size
inline constexpr Size minWindowSize{360, 420};
inline constexpr std::string_view startPage = "/index.html";

// The page's origin in the window: every served asset and command lives under it.
inline constexpr std::string_view scheme = "varnok";
inline constexpr std::string_view origin = "varnok://localhost";

// The plug-in commands the window may call; every other "plugin:" name is refused unrun.
inline constexpr std::array<std::string_view, 7> grantedPluginCommands{{
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:fs|open",
    "plugin:fs|read",
    "plugin:fs|write",
    "plugin:fs|write_file",
    "plugin:resources|close",
}};

struct CspDirective {
  std::string_view name;
  std::string_view sources;
};

// In delivery order. connect-src names the command endpoint in each form a web view may use for it:
// the ipc: scheme and the local host name over both plain and TLS transport.
inline constexpr std::array<CspDirective, 10> cspDirectives{{
    {"default-src", "'self'"},
    {"script-src", "'self' blob: 'wasm-unsafe-eval'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"worker-src", "'self' blob:"},
    {"media-src", "'self' blob:"},
    {"img-src", "'self' data:"},
    {"connect-src", "'self' ipc: http://ipc.localhost https://ipc.localhost"},
    {"object-src", "'none'"},
    {"base-uri", "'none'"},
    {"form-action", "'self'"},
}};

namespace detail {

constexpr std::size_t cspLength() {
  std::size_t n = 0;
  for (const auto& d : cspDirectives) n += d.name.size() + 1 + d.sources.size();
  return n + 2 * (cspDirectives.size() - 1);  // "; " between directives
}

// Joined once at compile time so every answer can carry the header without building it.
inline constexpr auto cspText = [] {
  std::array<char, cspLength()> out{};
  std::size_t at = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) out[at++] = c;
  };
  for (std::size_t i = 0; i < cspDirectives.size(); ++i) {
    if (i > 0) put("; ");
    put(cspDirectives[i].name);
    put(" ");
    put(cspDirectives[i].sources);
  }
  return out;
}();

}  // namespace detail

// "default-src 'self'; script-src 'self' blob: 'wasm-unsafe-eval'; ..."
inline constexpr std::string_view contentSecurityPolicy{detail::cspText.data(), detail::cspText.size()};

}  // namespace varnok::host::config
