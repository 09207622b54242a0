/*
 * Runs the desktop program from its arguments to its exit code. run_desktop claims the
 * single-instance role, starts the backend, prepares the folders, opens the display, builds the
 * web context and main window, and enters the GTK loop. setup_app then runs once inside the loop
 * to add the tray and show the window. After the loop, pending work is drained before windows,
 * temporary folder and instance claim are given up, in that order. The Shell lives on
 * run_desktop's stack and callbacks hold pointers to it, so whatever uses it must finish before
 * that function returns.
 */
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/app_dirs.h"
#include "desktop/autostart.h"
#include "shell/downloads.h"
#include "shell/app_handle_gtk.h"
#include "shell/exit.h"
#include "shell/scheme.h"
#include "shell/shell.h"
#include "shell/tray.h"
#include "shell/windows.h"
#include "util/version.h"

namespace ondara::shell {

// readlink writes no terminating zero, so the string is built from the returned length. The result
// is empty when the link cannot be read; setup_app checks for that before repairing the login
// entry.
std::string executable_path() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

namespace {

// Lets a WebKit automation session drive the program. Such a run skips the single-instance check,
// opens no main window of its own and leaves the launch-at-login entry alone.
constexpr const char* kAutomationSwitch = "--automation";

// Used when the interface carries no icon of its own.
constexpr const char* kFallbackIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">)"
    R"(<rect width="64" height="64" rx="14" fill="#1c6e8c"/>)"
    R"(<path d="M10 32 Q18 12 26 32 T42 32 T58 32" stroke="#fff" stroke-width="5" fill="none"/>)"
    R"(</svg>)";

bool has_arg(const std::vector<std::string>& args, const char* wanted) {
  for (const auto& a : args) {
    if (a == wanted) return true;
  }
  return false;
}

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The program icon goes into the private temporary folder, where the tray
// looks it up by name; it is also every window's default icon.
void install_icon(Shell& shell) {
  // The built-in icon stays in use both when the interface has none and when its file cannot be
  // decompressed. A failed write is not reported here; if it leaves no readable file, the pixbuf
  // load fails and the plain square is used.
  std::string svg = kFallbackIcon;
  if (const EmbeddedFile* file = find_embedded_file(embedded_interface_files(), "/ondara-icon.svg")) {
    if (Result<std::string> content = decompress_embedded_file(*file)) svg = *content;
  }
  shell.icon_path = (shell.temp_dir / "ondara-icon.svg").string();
  g_file_set_contents(shell.icon_path.c_str(), svg.data(), static_cast<gssize>(svg.size()), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(shell.icon_path.c_str(), 128, 128, nullptr);
  if (!icon) {  // no SVG loader: a plain square in the icon's colour
    icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
    gdk_pixbuf_fill(icon, 0x1c6e8cff);
  }
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  std::string label = kMainLabel;
  // The first view takes the main label if it is free. With that taken the search starts at 2, so
  // later views become `automation-2`, then `automation-3`, skipping labels still in use.
  for (int n = 2; find_window(shell, label); ++n) label = "automation-" + std::to_string(n);
  WebKitWebView* view = make_web_view(shell, label, true);
  ShellWindow& window = adopt_view_in_window(shell, label, view);
  gtk_window_set_title(window.window, "Ondara");
  gtk_window_set_default_size(window.window, 1200, 780);
  gtk_widget_show(GTK_WIDGET(window.window));
  load_page(window, "index.html");
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "ondara");
  unsigned major = 0, minor = 0, micro = 0;
  // Parts missing from the version text keep their 0: `1.4` gives 1, 4, 0.
  std::sscanf(version(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), data);
}

// The context must be created first, because the scheme and download setup both attach to
// shell.context. The scheme has to be registered before a page is loaded from it.
void make_web_context(Shell& shell) {
  const std::string data = (shell.data_dir / "webview").string();
  const std::string cache = (shell.local_data_dir / "webview-cache").string();
  // Local storage and cookies live in the data folder and survive restarts.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  shell.context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(shell.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(shell);
  handle_downloads(shell);
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(shell.context, TRUE);
    g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
}

// Points at locals of run_desktop, which stay in scope while the loop runs and while the gate is
// drained.
struct SetupData {
  Shell* shell;
  ShellHooks* hooks;
};

// Runs once when the event loop is ready.
gboolean setup_app(gpointer data) {
  auto* setup = static_cast<SetupData*>(data);
  Shell& shell = *setup->shell;
  if (setup->hooks->on_setup) setup->hooks->on_setup(shell.app);
  // Without a tray the program gives up with exit code 1, and the remaining hooks and the window
  // are skipped. request_exit works here because setup runs inside the loop that it has to quit.
  if (Result<void> tray = build_tray(shell); !tray) {
    say("[ondara] " + tray.error_text());
    request_exit(shell, 1);
    return G_SOURCE_REMOVE;
  }
  if (setup->hooks->on_tray_built) setup->hooks->on_tray_built(shell.app);
  if (!shell.start_minimized) {
    // The window can be absent: an automation run creates none at startup.
    if (ShellWindow* main = find_window(shell, kMainLabel)) {
      gtk_widget_show(GTK_WIDGET(main->window));
      gtk_window_present(main->window);
    }
  }
  std::string exe = executable_path();
  if (!exe.empty() && !shell.automation && repair_autostart(autostart_dir(), exe)) {
    say("[ondara] repaired the launch-at-login entry");
  }
  if (setup->hooks->on_setup_done) setup->hooks->on_setup_done(shell.app);
  return G_SOURCE_REMOVE;
}

}  // namespace

int run_desktop(int argc, char** argv, ShellHooks hooks) {
  Shell shell;
  // Copied before gtk_init_check, which may remove options it handles from argv, so a handover or
  // restart passes on the full list. A null entry becomes an empty string.
  for (int i = 0; i < argc; ++i) shell.args.emplace_back(argv[i] ? argv[i] : "");
  shell.automation = has_arg(shell.args, kAutomationSwitch);
  shell.start_minimized = has_arg(shell.args, kMinimizedSwitch);
  shell.update_settings = UpdateSettings{ONDARA_UPDATE_SERVER, ONDARA_UPDATE_PUBKEY};
  shell.app = make_app_handle(shell);
  // Work posted before the loop runs waits in its queue.
  open_post_gate(*shell.gate);

  if (!shell.automation) {
    Shell* s = &shell;
    // The message handler only posts to the loop, so window work happens on the event-loop thread.
    // A message that comes before gtk_main waits in the queue.
    auto primary = become_primary_instance(app_runtime_dir(), [s](const InstanceMessage&) {
      (void)s->app.post_to_main([s] { focus_existing_instance(*s); });
    });
    if (!primary) {
      say("[ondara] single instance: " + primary.error_text());
      return 1;
    }
    // Two levels of result: an error above means the check itself failed, while an empty value
    // here means another instance is running. This run then passes on its arguments and working
    // folder, empty if getcwd fails, and ends with 0 because the launch was served.
    if (!*primary) {
      char cwd[4096];
      InstanceMessage message{shell.args, ::getcwd(cwd, sizeof cwd) ? cwd : ""};
      Result<void> handed = hand_over_to_primary(app_runtime_dir(), message, std::chrono::seconds(5));
      if (!handed) {
        say("[ondara] another instance is running but " + handed.error_text());
        return 1;
      }
      return 0;
    }
    shell.instance = std::move(*primary);
  }

  // Started only after the instance check, so a second launch that hands over never starts a
  // backend.
  if (hooks.start_backend) {
    if (Result<void> started = hooks.start_backend(); !started) {
      say(started.error_text());
      return 1;
    }
  }

  Result<std::filesystem::path> data_dir = app_data_dir();
  Result<std::filesystem::path> state_dir = app_state_dir();
  // What runs killed before their exit left behind (the tray icon's folder).
  remove_abandoned_run_dirs();
  Result<std::filesystem::path> temp_dir = make_run_temp_dir();
  // All three results are checked before any is dereferenced below.
  for (const auto* dir : {&data_dir, &state_dir, &temp_dir}) {
    if (!*dir) {
      say("[ondara] " + dir->error_text());
      return 1;
    }
  }
  shell.data_dir = *data_dir;
  shell.local_data_dir = *state_dir;
  shell.temp_dir = *temp_dir;
  set_app_dirs(shell.app, shell.data_dir, shell.local_data_dir);

  // Stays 1 if the display cannot be opened; the cleanup after the branch runs in that case too.
  int code = 1;
  if (!gtk_init_check(&argc, &argv)) {
    say("[ondara] cannot open the display");
  } else {
    shell.saved_state = load_window_state(shell.data_dir);
    shell.on_exit_request = hooks.on_exit_request;
    if (hooks.on_pause_toggle) {
      shell.on_pause_toggle = [&shell, toggle = hooks.on_pause_toggle] { toggle(shell.app); };
    }
    // The handler is set before the main window is created, so it is in place before that window's
    // page can make calls.
    if (hooks.make_command_handler) shell.handler = hooks.make_command_handler(shell.app);
    install_icon(shell);
    make_web_context(shell);
    if (!shell.automation) create_main_window(shell);
    // Needs the display that gtk_init_check opened, since it connects to the default display's
    // `closed` signal.
    install_exit_triggers(shell);
    SetupData setup{&shell, &hooks};
    g_idle_add(setup_app, &setup);
    gtk_main();
    // Threads that wait on the loop get their answers; later work is refused.
    close_post_gate(*shell.gate);
    if (hooks.on_loop_ended) hooks.on_loop_ended();
    code = shell.exit_code;
    // Windows are destroyed only after the drain, because queued tasks may still look them up.
    for (auto& [label, window] : shell.windows) gtk_widget_destroy(GTK_WIDGET(window->window));
    shell.windows.clear();
  }
  std::error_code ec;
  std::filesystem::remove_all(shell.temp_dir, ec);
  // Given up by hand before the restart: execv runs no destructors, and the new run must be able
  // to claim the primary role.
  shell.instance.reset();
  if (shell.restart_after_exit) {
    std::string exe = executable_path();
    std::vector<char*> exec_args;
    // The pointers refer into shell.args, which must stay unchanged until execv, and the list ends
    // with a null pointer: `ondara --automation` gives three entries. execv returns only on
    // failure, so the lines after it are the error path.
    for (auto& a : shell.args) exec_args.push_back(a.data());
    exec_args.push_back(nullptr);
    ::execv(exe.c_str(), exec_args.data());
    say("[ondara] restart failed: " + std::string(std::strerror(errno)));
    return 1;
  }
  return code;
}

}  // namespace ondara::shell
