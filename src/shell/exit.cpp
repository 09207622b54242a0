#include "shell/exit.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "shell/facilities.h"
#include "shell/windows.h"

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

void on_display_closed(GdkDisplay*, gboolean, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::fputs("[ondara] the display session ended: exiting\n", stderr);
  request_exit(*shell, 0);
}

}  // namespace

void install_exit_triggers(Shell& shell) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, &shell);
  if (GdkDisplay* display = gdk_display_get_default()) {
    g_signal_connect(display, "closed", G_CALLBACK(on_display_closed), &shell);
  }
}

}  // namespace ondara::shell
