#include "shell/exit.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "shell/facilities.h"
#include "shell/windows.h"
#include "util/log.h"

namespace ondara::shell {

void request_exit(Shell& shell, int code) {
  if (shell.on_exit_request) shell.on_exit_request();
  save_all_window_state(shell);
  if (shell.exiting) return;  // the loop is already ending
  shell.exiting = true;
  shell.exit_code = code;
  unbind_all_shortcuts(shell);
  gtk_main_quit();
}

namespace {

gboolean on_signal(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::fputs("[ondara] termination signal: exiting\n", stderr);
  request_exit(*shell, 0);
  return G_SOURCE_CONTINUE;
}

constexpr const char* kDisplayEndedLine = "[ondara] the display session ended: exiting\n";

void on_display_closed(GdkDisplay*, gboolean, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::fputs(kDisplayEndedLine, stderr);
  request_exit(*shell, 0);
}

// The X server went away (the session ended): Xlib ends the process when this
// handler returns and nothing may touch the display any more, so the loop
// cannot end in order. System state is handed back and the private temporary
// folder removed here, on the main thread where the display call failed, and
// the process ends at once: its streams and threads go with it.
Shell* display_shell = nullptr;

int on_display_lost(Display*) {
  std::fputs(kDisplayEndedLine, stderr);
  if (display_shell && display_shell->on_exit_request) display_shell->on_exit_request();
  if (display_shell) {
    std::error_code ignored;
    std::filesystem::remove_all(display_shell->temp_dir, ignored);
  }
  log_flush();
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace

void install_exit_triggers(Shell& shell) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, &shell);
  if (GdkDisplay* display = gdk_display_get_default()) {
    g_signal_connect(display, "closed", G_CALLBACK(on_display_closed), &shell);
    if (GDK_IS_X11_DISPLAY(display)) {
      display_shell = &shell;
      XSetIOErrorHandler(on_display_lost);
    }
  }
}

}  // namespace ondara::shell
