/*
 * Carries calls from our pages to the command handlers and events back to the pages.
 * on_script_message checks the calling page and the message, keeps the reply in a PendingReply and
 * passes a CommandInvoke to the facilities or to the shell's handler. Its responder may be used
 * from another thread, so the answer is posted through the gate to the event loop. Events take the
 * other way, as a script evaluated in each window that shows our origin. The injected script must
 * agree with this code on the two-string array of a call and the leading digit of a reply.
 */
#include "shell/bridge.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/command_limits.h"
#include "shell/bridge_script.h"
#include "shell/facilities.h"

namespace ondara::shell {
namespace {

constexpr const char* kHandlerName = "ondara";

// One page call waiting for its answer. The reply object belongs to the
// event-loop thread: it is answered and released only there.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> answered{false};

  ~PendingReply() {
    // Copied out because the callback may run after this object is gone: called off the event-loop
    // thread, it is queued there.
    auto* reply_copy = reply;
    auto* context_copy = context;
    // Released on the event-loop thread whatever thread drops the last copy.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
          webkit_script_message_reply_unref(pair->first);
          g_object_unref(pair->second);
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply_copy, context_copy));
  }
};

// Answers on the event-loop thread; '1' + JSON answer or '0' + rejection text.
// Runs on any thread, possibly after the shell is gone: it reaches the loop
// only through the gate.
void answer_on_main(const std::shared_ptr<PostGate>& gate,
                    const std::shared_ptr<PendingReply>& pending, std::string text) {
  // The exchange lets the first answer win: of two threads answering at once, only one posts a
  // task, and later answers are dropped.
  if (pending->answered.exchange(true)) return;
  // The task holds its own share of the pending reply, so the reply and context stay alive until
  // it has run or been discarded.
  auto task = [pending, text = std::move(text)]() {
    JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  };
  // Refused once the event loop has ended: nobody is waiting for the answer.
  (void)post_through_gate(gate, std::move(task));
}

CommandResponder make_responder(Shell& shell, const std::shared_ptr<PendingReply>& pending) {
  return CommandResponder{
      [gate = shell.gate, pending](std::string answer_json) {
        // A JSON answer of 42 travels as "142"; the page's invoke strips the first character and
        // parses the rest.
        answer_on_main(gate, pending, "1" + answer_json);
      },
      [gate = shell.gate, pending](std::string rejection) {
        answer_on_main(gate, pending, "0" + rejection);
      }};
}

bool is_own_page(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kOrigin);
  // Requires a slash right after the origin, so an address whose host merely begins with ours is
  // not taken for our own. The bare origin without a slash is refused too.
  return u.size() > origin.size() && u.substr(0, origin.size()) == origin &&
         u[origin.size()] == '/';
}

// A page's message: its command's argument text escaped once more takes at
// most six times the argument text's bound.
constexpr size_t kMaxMessageBytes = 6 * kMaxCommandTextBytes;

// One per content manager, owned by its signal connection and deleted with it. It holds the label
// and not the window, so each message looks the window up anew and a closed one is noticed.
struct HandlerData {
  Shell* shell;
  std::string label;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer user_data) {
  auto* data = static_cast<HandlerData*>(user_data);
  Shell& shell = *data->shell;
  auto it = shell.windows.find(data->label);
  if (it == shell.windows.end() || !is_own_page(it->second->view)) {
    webkit_script_message_reply_return_error_message(
        reply, "calls are accepted only from the application's own pages");
    return TRUE;
  }

  std::string name, args_json;
  bool well_formed = false;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // Refused before it is parsed.
    const size_t length = std::strlen(text);
    if (length > kMaxMessageBytes) {
      g_free(text);
      webkit_script_message_reply_return_error_message(
          reply, command_text_too_long_text(length, kMaxMessageBytes).c_str());
      return TRUE;
    }
    // Parsing without exceptions yields a discarded value for bad JSON. That is not an array, so
    // it ends in the same "malformed command call" answer, and nothing is thrown through WebKit's
    // C callback.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (message.is_array() && message.size() == 2 && message[0].is_string() &&
        message[1].is_string()) {
      name = message[0].get<std::string>();
      args_json = message[1].get<std::string>();
      well_formed = !name.empty();
    }
  }
  if (!well_formed) {
    webkit_script_message_reply_return_error_message(reply, "malformed command call");
    return TRUE;
  }

  auto pending = std::make_shared<PendingReply>();
  // The signal only lends the reply and the context. The references taken here keep both for an
  // answer that comes after this function has returned, and the destructor of PendingReply gives
  // them back.
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  CommandInvoke invoke{data->label, name, args_json, make_responder(shell, pending)};
  // Refused before anything, facilities included, reads the arguments.
  if (invoke.args_json.size() > kMaxCommandTextBytes) {
    // The earlier bound covers the escaped message, six times as large, so arguments that need
    // little escaping can pass it and still be too long here.
    invoke.responder.reject(command_text_too_long_text(invoke.args_json.size()));
    return TRUE;
  }

  // Facilities are tried first, so the shell's handler never sees a command with one of their
  // names.
  if (is_facility_command(name)) {
    run_facility_command(shell, invoke);
    return TRUE;
  }
  // A handler that returns false has not taken the call, so it is rejected as unknown, just as
  // when no handler is set. One that returns true must see that the responder is used, or the
  // page's promise stays open.
  if (!shell.handler || !shell.handler(invoke)) {
    invoke.responder.reject(command_not_found_text(name));
  }
  return TRUE;
}

}  // namespace

std::string js_string_literal(const std::string& text) {
  // With the default error handling the dump would throw on invalid UTF-8.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

WebKitUserContentManager* make_bridge_content_manager(Shell& shell, const std::string& label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* own_pages[] = {"ondara://app/*", nullptr};
  for (const char* source : {kBridgeScript, kLinkScript}) {
    WebKitUserScript* script = webkit_user_script_new(
        source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        own_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  auto* data = new HandlerData{&shell, label};
  // The part after "::" must equal kHandlerName, or the messages never reach on_script_message.
  g_signal_connect_data(content, "script-message-with-reply-received::ondara",
                        G_CALLBACK(on_script_message), data,
                        [](gpointer d, GClosure*) { delete static_cast<HandlerData*>(d); },
                        GConnectFlags(0));
  return content;
}

// The payload goes in as a string literal that __emit parses, so its content is not run as script.
// The leading test makes the call do nothing in a page where the bridge is not set up.
void deliver_event(Shell& shell, const std::string& event, const std::string& payload_json) {
  const std::string script = "window.__ONDARA__&&window.__ONDARA__.__emit(" +
                             js_string_literal(event) + "," + js_string_literal(payload_json) + ")";
  for (auto& [label, window] : shell.windows) {
    if (!is_own_page(window->view)) continue;
    webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace ondara::shell
