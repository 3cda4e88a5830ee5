/*
 * Shows a GTK native file chooser for a page's open or save request and hands the chosen path, or
 * no path, to `done`. Answers queued by `script` are used first, one per call and in order, with
 * no dialog and no GTK call. Otherwise the chooser is built from the request's title, filters and
 * default path. The callback is moved to the heap, and the response handler calls it once, then
 * frees it and drops the chooser.
 */
#include "gtk/file_dialogs.h"

#include <filesystem>

namespace varnok::host {
namespace {

// GTK matches patterns with case; "*.[wW][aA][vV]" finds Song.WAV as well.
std::string caseless(const std::string& extension) {
  // Letters become a bracket of both cases and glob signs are bracketed to match literally;
  // everything else passes through, so "mp3" gives "*.[mM][pP]3".
  std::string pattern = "*.";
  for (const char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

}  // namespace

void GtkFileDialogs::show(const DialogRequest& request, std::function<void(std::optional<std::string>)> done) {
  // A scripted answer calls `done` before `show` returns, unlike a real dialog, which answers
  // later from the main loop.
  if (!scripted_.empty()) {
    auto answer = std::move(scripted_.front());
    scripted_.pop_front();
    return done(std::move(answer));
  }
  const bool save = request.kind == DialogRequest::Kind::save;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent_,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "_Zapisz / Save" : "_Otwórz / Open",
      "_Anuluj / Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  for (const auto& filter : request.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(f, caseless(extension).c_str());
    gtk_file_chooser_add_filter(files, f);  // takes the floating reference
  }
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  if (!request.defaultPath.empty()) {
    const std::filesystem::path path(request.defaultPath);
    // Only an absolute path with a folder sets the start folder, and only a save dialog takes its
    // file name; a bare "take.varnok" opens nowhere in particular.
    if (path.has_parent_path() && path.is_absolute()) {
      gtk_file_chooser_set_current_folder(files, path.parent_path().c_str());
    }
    if (save && path.has_filename()) gtk_file_chooser_set_current_name(files, path.filename().c_str());
  }
  // The response handler is a plain function pointer, so the callback travels as heap data and is
  // deleted there after its single call.
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* done = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                     std::optional<std::string> path;
                     // Cancel, closing the dialog, or an accept without a local file name all give
                     // an empty optional.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         path = name;
                         g_free(name);
                       }
                     }
                     (*done)(std::move(path));
                     delete done;
                     // Drops the reference `gtk_file_chooser_native_new` returned; nothing else
                     // keeps the chooser.
                     g_object_unref(dialog);
                   }),
                   callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace varnok::host
