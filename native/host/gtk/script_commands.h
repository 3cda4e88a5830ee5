#pragma once
// A second way for the window's page to send commands: a script message answered with a value,
// window.webkit.messageHandlers.varnokInvoke.postMessage({name, page, json | base64}). WebKit carries
// the message and its answer whole, while a custom-scheme response reaches the page in 8 KiB pieces,
// each a trip through the main loop and to the web process; the separation's hundreds of upload
// chunks and read slices go this way. Script messages carry text but no typed arrays, so bytes travel
// as base64 both ways.
#include <webkit2/webkit2.h>

#include <functional>

#include "router.h"

namespace varnok::host {

// Routes every message of `varnokInvoke` to `commands` while `ownPage()` holds (the view shows the
// product's own page); the answer is {status, type, body}, body the text of the answer, base64 for
// a binary one.
void installScriptCommands(WebKitUserContentManager* content, const CommandTable& commands, std::function<bool()> ownPage);

}  // namespace varnok::host
