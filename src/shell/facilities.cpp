/*
 * Answers the page's `shell_` calls inside the shell. is_facility_command picks them out by
 * prefix, run_facility_command matches the full name, and the chosen branch or helper settles the
 * responder on one path. Calls that take an argument read it from the invoke's JSON text through
 * string_arg, so a malformed one is rejected before anything acts on it. The update calls move
 * their responder to a detached thread; the others finish on the calling thread. Shortcuts are
 * held by the global key grabs, and a restart goes through request_exit.
 */
#include "shell/facilities.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/app_dirs.h"
#include "desktop/autostart.h"
#include "desktop/shortcut_accelerator.h"
#include "desktop/url_policy.h"
#include "shell/exit.h"
#include "shell/global_keys.h"
#include "util/version.h"

namespace ondara::shell {
namespace {

constexpr std::string_view kPrefix = "shell_";

// Parsing runs with exceptions off: broken JSON gives a discarded value, which is not an object
// and so takes the same error path as `[1]` or `7`. A missing key and a non-string value share the
// second error. An empty string passes and is left to the caller.
Result<std::string> string_arg(const CommandInvoke& invoke, const char* key) {
  nlohmann::json args = nlohmann::json::parse(invoke.args_json, nullptr, false);
  if (!args.is_object()) return make_error("arguments of " + invoke.name + " must be an object");
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) {
    return make_error(std::string("missing string argument `") + key + "` for " + invoke.name);
  }
  return it->get<std::string>();
}

void answer(CommandInvoke& invoke, const Result<void>& result, const char* json = "null") {
  if (result) invoke.responder.resolve(json);
  else invoke.responder.reject(result.error_text());
}

void open_url(CommandInvoke& invoke) {
  Result<std::string> url = string_arg(invoke, "url");
  if (!url) return invoke.responder.reject(url.error_text());
  // Checked before GIO sees the address, because GIO would start a handler for other schemes the
  // desktop knows, such as file:.
  if (!url_is_openable(*url)) {
    return invoke.responder.reject("only http, https, mailto and tel addresses can be opened");
  }
  // GIO starts the desktop's handler directly, never through a shell.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
    std::string text = std::string("cannot open the address: ") + (error ? error->message : "");
    g_clear_error(&error);
    return invoke.responder.reject(text);
  }
  invoke.responder.resolve("null");
}

void register_shortcut(Shell& shell, CommandInvoke& invoke) {
  Result<std::string> shortcut = string_arg(invoke, "shortcut");
  if (!shortcut) return invoke.responder.reject(shortcut.error_text());
  Result<std::string> accel = shortcut_to_accelerator(*shortcut);
  if (!accel) return invoke.responder.reject(accel.error_text());
  Shell* s = &shell;
  // The callback keeps the spelling the page sent, not the GTK accelerator, so the event names the
  // shortcut as the page knows it. It holds a bare pointer to the shell, which is why request_exit
  // drops the grabs while the shell still exists.
  Result<void> grabbed = grab_global_key(*accel, [s, name = *shortcut] {
    nlohmann::json payload = {{"shortcut", name}, {"state", "Pressed"}};
    (void)s->app.emit("shortcut", payload.dump());
  });
  if (!grabbed) return invoke.responder.reject(grabbed.error_text());
  invoke.responder.resolve("null");
}

void unregister_shortcut(CommandInvoke& invoke) {
  Result<std::string> shortcut = string_arg(invoke, "shortcut");
  if (!shortcut) return invoke.responder.reject(shortcut.error_text());
  Result<std::string> accel = shortcut_to_accelerator(*shortcut);
  if (!accel) return invoke.responder.reject(accel.error_text());
  // Releasing a shortcut that is not held does nothing, so the page gets a success answer in that
  // case too.
  release_global_key(*accel);
  invoke.responder.resolve("null");
}

// Network work runs off the event loop; the responder posts its answer back.
void update_check(Shell& shell, CommandInvoke& invoke, bool install) {
  // The thread owns copies of the settings and the target path and takes the responder by move, so
  // it needs neither the shell nor the invoke, which it can outlive. The caller must not use
  // invoke.responder after this.
  std::thread([settings = shell.update_settings, responder = std::move(invoke.responder), install,
               target = executable_path()]() {
    Result<std::optional<UpdateManifest>> found = check_for_update(settings, version());
    if (!found) return responder.reject(found.error_text());
    if (!found->has_value()) return responder.resolve("null");
    const UpdateManifest& manifest = **found;
    if (!install) {
      nlohmann::json info = {{"version", manifest.version},
                             {"notes", manifest.notes},
                             {"pub_date", manifest.pub_date}};
      return responder.resolve(info.dump());
    }
    // Each step runs only if the one before it succeeded, so nothing is applied unless
    // download_verified_package returned a package.
    Result<std::string> package = download_verified_package(settings, manifest);
    if (!package) return responder.reject(package.error_text());
    Result<void> applied = apply_update_package(settings, manifest, *package, target);
    if (!applied) return responder.reject(applied.error_text());
    responder.resolve(nlohmann::json({{"version", manifest.version}}).dump());
  }).detach();
}

}  // namespace

// The name must be longer than the prefix: `shell_` alone (6 characters) is no facility command.
// `shell_foo` is one, and run_facility_command then rejects it as not found.
bool is_facility_command(const std::string& name) {
  return name.size() > kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0;
}

void run_facility_command(Shell& shell, CommandInvoke& invoke) {
  const std::string& name = invoke.name;
  if (name == "shell_open_url") return open_url(invoke);
  if (name == "shell_autostart_enable") {
    return answer(invoke, enable_autostart(autostart_dir(), executable_path()));
  }
  if (name == "shell_autostart_disable") return answer(invoke, disable_autostart(autostart_dir()));
  if (name == "shell_autostart_is_enabled") {
    return invoke.responder.resolve(autostart_enabled(autostart_dir()) ? "true" : "false");
  }
  if (name == "shell_update_check") return update_check(shell, invoke, false);
  if (name == "shell_update_install") return update_check(shell, invoke, true);
  if (name == "shell_restart") {
    // Answered before the exit is requested, since request_exit ends the loop. run_desktop reads
    // restart_after_exit once its cleanup is done.
    invoke.responder.resolve("null");
    shell.restart_after_exit = true;
    return request_exit(shell, 0);
  }
  if (name == "shell_shortcut_register") return register_shortcut(shell, invoke);
  if (name == "shell_shortcut_unregister") return unregister_shortcut(invoke);
  if (name == "shell_shortcut_unregister_all") {
    unbind_all_shortcuts(shell);
    return invoke.responder.resolve("null");
  }
  invoke.responder.reject(command_not_found_text(name));
}

void unbind_all_shortcuts(Shell&) { release_all_global_keys(); }

}  // namespace ondara::shell
