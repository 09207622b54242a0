#pragma once
// The desktop shell's state, owned by the event-loop thread. Other threads
// reach it only through the AppHandle closures, which post to that thread.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "commands/invoke.h"
#include "desktop/single_instance.h"
#include "desktop/update_client.h"
#include "desktop/window_state.h"
#include "shell/post_gate.h"

namespace ondara::shell {

inline constexpr const char* kScheme = "ondara";
inline constexpr const char* kOrigin = "ondara://app";
inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kMiniLabel = "mini";

struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  SavedWindowState geometry;  // last normal (not maximised) geometry seen
};

struct Shell {
  std::vector<std::string> args;
  bool automation = false;
  bool start_minimized = false;

  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows;
  WindowStateMap saved_state;
  std::filesystem::path data_dir;
  std::filesystem::path local_data_dir;
  std::filesystem::path temp_dir;  // private, made with mkdtemp
  std::string icon_path;

  CommandHandler handler;
  AppHandle app;
  UpdateSettings update_settings;
  std::unique_ptr<PrimaryInstance> instance;

  AppIndicator* tray = nullptr;
  GtkWidget* tray_menu = nullptr;
  GtkWidget* pause_item = nullptr;  // what TrayPause holds

  // Hands system state back at an exit request (stop capture, restore the
  // default output); filled in by whoever owns the engine.
  std::function<void()> on_exit_request;
  // The tray's "pause" item and middle click.
  std::function<void()> on_pause_toggle;

  // Work from other threads; open while the event loop takes it.
  std::shared_ptr<PostGate> gate = make_post_gate();
  bool exiting = false;
  bool restart_after_exit = false;
  int exit_code = 0;
};

// Path of the running program file.
std::string executable_path();

}  // namespace ondara::shell
