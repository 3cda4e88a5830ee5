/*
 * Registers plugin:dialog|open and plugin:dialog|save as asynchronous commands: each parses the
 * page's options into a DialogRequest, hands it to the transport's DialogBackend and replies only
 * when the dialog closes. A chosen path joins the file-access scope before the page learns it, so
 * later fs commands on that path pass the scope check; a cancel replies null and allows nothing.
 */
#include "plugins/dialog.h"

#include <variant>

namespace varnok::host {
namespace {

// Reads the `options` argument; a text on failure. Multiple and folder selection are not offered:
// the page picks one file at a time.
std::variant<DialogRequest, std::string> parseOptions(const Command& cmd, DialogRequest::Kind kind) {
  const std::string invalid = "invalid args `options` for command " + cmd.name;
  DialogRequest request;
  request.kind = kind;
  const Json& args = cmd.args();
  if (!args.is_object()) return "invalid args for command " + cmd.name;
  const auto it = args.find("options");
  // A missing or null `options` is no error: the request keeps its kind with an empty title, path
  // and filter list.
  if (it == args.end() || it->is_null()) return request;
  const Json& options = *it;
  if (!options.is_object()) return invalid;
  if (options.value("multiple", false) == true || options.value("directory", false) == true) {
    return "only a single file can be chosen";
  }
  if (options.contains("title")) {
    if (!options["title"].is_string()) return invalid;
    request.title = options["title"].get<std::string>();
  }
  if (options.contains("defaultPath") && !options["defaultPath"].is_null()) {
    if (!options["defaultPath"].is_string()) return invalid;
    request.defaultPath = options["defaultPath"].get<std::string>();
  }
  if (options.contains("filters")) {
    if (!options["filters"].is_array()) return invalid;
    // One malformed filter or one non-string extension rejects the whole request, so the dialog
    // never sees a partial filter list.
    for (const Json& f : options["filters"]) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array()) {
        return invalid;
      }
      FileFilter filter{f["name"].get<std::string>(), {}};
      for (const Json& e : f["extensions"]) {
        if (!e.is_string()) return invalid;
        filter.extensions.push_back(e.get<std::string>());
      }
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

}  // namespace

void registerDialogCommands(CommandTable& table, std::shared_ptr<DialogBackend> backend, FileScope& scope) {
  for (const auto& entry : {std::pair{"plugin:dialog|open", DialogRequest::Kind::open},
                             std::pair{"plugin:dialog|save", DialogRequest::Kind::save}}) {
    // A plain copy: lambdas may capture structured bindings only from C++20 compilers newer than clang 14.
    const DialogRequest::Kind kind = entry.second;
    // The backend is shared by both commands through the captured shared_ptr; scope is captured by
    // reference and must outlive every pending dialog.
    table.addAsync(entry.first, [backend, &scope, kind](Command cmd, Reply reply) {
      auto parsed = parseOptions(cmd, kind);
      if (auto* text = std::get_if<std::string>(&parsed)) return reply(CommandAnswer::error(std::move(*text)));
      // reply is copied into the completion so the answer can be sent after this handler has
      // returned, whenever the user closes the dialog.
      backend->show(std::get<DialogRequest>(parsed), [&scope, reply](std::optional<std::string> path) {
        if (!path) return reply(CommandAnswer::null());
        // Allowed before replying, so the page's first fs call on the returned path already passes
        // FileScope::allows.
        scope.allow(*path);
        reply(CommandAnswer::json(*path));
      });
    });
  }
}

}  // namespace varnok::host
