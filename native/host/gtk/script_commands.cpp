/*
 * Answers script messages from the page under `varnokInvoke`: each becomes a `Command`, goes
 * through the `CommandTable`, and its answer returns to the page as a {status, type, body} object.
 * The connected `Installed` record holds the table pointer and the `ownPage` test, and is deleted
 * when the signal is disconnected. The reply and the JavaScript context get extra references
 * before routing and lose them only after the answer is handed back on the main thread. This is
 * needed because the table may answer later and from another thread.
 */
#include "gtk/script_commands.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gtk/main_thread.h"

namespace varnok::host {
namespace {

constexpr const char* handlerName = "varnokInvoke";

struct Installed {
  const CommandTable* commands;
  std::function<bool()> ownPage;
};

// A missing or non-string property gives "", so a message without "name" is routed under an empty
// name.
std::string stringProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  g_object_unref(value);
  return out;
}

// The message's bytes: script messages carry no typed arrays, so binary bodies travel as base64 text.
std::optional<std::string> bytesProperty(JSCValue* object, const char* name) {
  // No string under the name gives no value; `onMessage` then takes the JSON branch instead of the
  // binary one.
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    gsize size = 0;
    guchar* bytes = g_base64_decode(text, &size);
    out.emplace(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    g_free(text);
  }
  g_object_unref(value);
  return out;
}

void answer(WebKitScriptMessageReply* reply, JSCContext* context, CommandAnswer result) {
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* status = jsc_value_new_number(context, result.status);
  JSCValue* type = jsc_value_new_string(context, result.contentType.c_str());
  JSCValue* body;
  // Only a successful answer whose type begins with `binaryType` is base64-encoded; a failed one
  // goes as plain text whatever its type. For example, a 3-byte body becomes 4 characters.
  if (result.ok() && std::string_view(result.contentType).starts_with(binaryType)) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(result.body.data()), result.body.size());
    body = jsc_value_new_string(context, text);
    g_free(text);
  } else {
    GBytes* text = g_bytes_new(result.body.data(), result.body.size());
    body = jsc_value_new_string_from_bytes(context, text);
    g_bytes_unref(text);
  }
  jsc_value_object_set_property(object, "status", status);
  jsc_value_object_set_property(object, "type", type);
  jsc_value_object_set_property(object, "body", body);
  webkit_script_message_reply_return_value(reply, object);
  // Setting the properties and returning the value do not take these references, so all four are
  // released here.
  for (JSCValue* value : {object, status, type, body}) g_object_unref(value);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  const auto& installed = *static_cast<const Installed*>(data);
  // Checked before anything is read: another page or a non-object message gets an error, and TRUE
  // marks the message as handled.
  if (!installed.ownPage() || !jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  const std::string name = stringProperty(message, "name");
  CommandHeaders headers;
  headers["x-varnok-page"] = stringProperty(message, "page");
  std::string body;
  if (auto bytes = bytesProperty(message, "base64")) {
    headers["content-type"] = binaryType;
    body = std::move(*bytes);
  } else {
    headers["content-type"] = jsonType;
    body = stringProperty(message, "json");
  }
  // The context and reply must outlive this handler because the answer may arrive after it
  // returns; the main-thread task releases both.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  // Answers are handed back on the main thread, in the order they were posted, like the scheme's.
  installed.commands->route(Command(name, std::move(body), std::move(headers)), [reply, context](CommandAnswer result) {
    // The route callback may run on any thread; `runOnMain` moves the answer to the main thread
    // and keeps answers in the order they were posted.
    runOnMain([reply, context, result = std::move(result)]() mutable {
      answer(reply, context, std::move(result));
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  return TRUE;
}

}  // namespace

void installScriptCommands(WebKitUserContentManager* content, const CommandTable& commands, std::function<bool()> ownPage) {
  // Only a pointer to `commands` is kept, so the table must outlive the content manager's signal
  // connection.
  auto* installed = new Installed{&commands, std::move(ownPage)};
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handlerName, nullptr);
  // The detailed signal name picks out this handler's messages; the destroy notify frees
  // `Installed` when the connection goes.
  g_signal_connect_data(content, (std::string("script-message-with-reply-received::") + handlerName).c_str(),
                        G_CALLBACK(onMessage), installed,
                        [](gpointer p, GClosure*) { delete static_cast<Installed*>(p); }, GConnectFlags{});
}

}  // namespace varnok::host
