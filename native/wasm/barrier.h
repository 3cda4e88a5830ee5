#pragma once
// What every entry of core.wasm's C ABI shares: the export attribute, the one status enum, and the
// exception barrier each entry's body runs inside, so nothing thrown ever crosses the C boundary
// (natively an escaping exception becomes a status; the wasm build has no exceptions to escape).
#include <cstdint>

// Names an entry in core.wasm's export table; a plain function in the native build.
#if defined(__wasm__)
#define VARNOK_EXPORT(name) __attribute__((export_name(#name)))
#else
#define VARNOK_EXPORT(name)
#endif

extern "C" {

// Every entry that returns a status returns one of these (or, where documented, a non-negative count).
enum VarnokStatus : std::int32_t {
  varnok_ok = 0,
  varnok_bad_argument = -1,  // a pointer, size or setting outside what the entry takes
  varnok_bad_line = -2,      // a note list or analysis record that is not a valid one
  varnok_failed = -3,        // the computation itself failed (out of memory, an unexpected error)
};

}  // extern "C"

namespace varnok::abi {

// Runs an entry's body; an exception becomes `onFailure`.
template <class Result, class Body>
Result barrier(Result onFailure, Body&& body) noexcept {
#if defined(__cpp_exceptions)
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
#else
  (void)onFailure;
  return body();
#endif
}

// The common case: a status-returning entry, failing as varnok_failed.
template <class Body>
std::int32_t guarded(Body&& body) noexcept {
  return barrier<std::int32_t>(varnok_failed, static_cast<Body&&>(body));
}

}  // namespace varnok::abi
