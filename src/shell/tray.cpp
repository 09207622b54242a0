/*
 * Fills the tray menu from a table of entries and turns a click into a shell action by the entry's
 * id. A clicked item carries the shell and its id through the GTK signal to one dispatcher, which
 * calls into the windows, the exit or the pause hook, or sends the page a profile name as an
 * event. Building the tray also leaves the indicator, the menu and the pause item in the shell
 * state.
 */
#include "shell/tray.h"

#include "desktop/tray_menu.h"
#include "shell/bridge.h"
#include "shell/exit.h"
#include "shell/windows.h"

namespace ondara::shell {
namespace {

// Allocated once per clickable item and freed by the signal's destroy notifier, so the shell it
// points to must outlive the menu.
struct ItemRef {
  Shell* shell;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* ref = static_cast<ItemRef*>(data);
  handle_tray_menu_event(*ref->shell, ref->id);
}

}  // namespace

void handle_tray_menu_event(Shell& shell, const std::string& id) {
  if (id == "pause") {
    if (shell.on_pause_toggle) shell.on_pause_toggle();
  } else if (id == "show") {
    show_main_window(shell);
  } else if (id == "mini") {
    (void)toggle_mini_player(shell);
  } else if (id == "quit") {
    request_exit(shell, 0);
  } else if (auto profile = tray_profile_name(id)) {
    (void)shell.app.emit("tray-profile", js_string_literal(*profile));
  }
}

Result<void> build_tray(Shell& shell) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuEntry& entry : tray_menu_entries()) {
    // An empty id marks a separator, which gets no handler.
    GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new()
                                       : gtk_menu_item_new_with_label(entry.label.c_str());
    if (!item) return make_error("cannot create the tray menu item " + entry.id);
    if (!entry.id.empty()) {
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                            new ItemRef{&shell, entry.id},
                            [](gpointer d, GClosure*) { delete static_cast<ItemRef*>(d); },
                            GConnectFlags(0));
    }
    // Must be set before the indicator is configured below, because the middle click activates
    // this very widget.
    if (entry.id == "pause") shell.pause_item = item;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  // The indicator finds its icon by name in this folder, not by a full file path.
  std::string theme_dir = shell.temp_dir.string();
  AppIndicator* tray = app_indicator_new_with_path(
      "main-tray", "ondara-icon", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_dir.c_str());
  if (!tray) return make_error("cannot create the tray icon");
  app_indicator_set_title(tray, "Ondara");
  app_indicator_set_menu(tray, GTK_MENU(menu));
  // A middle click toggles processing like the pause item.
  app_indicator_set_secondary_activate_target(tray, shell.pause_item);
  app_indicator_set_status(tray, APP_INDICATOR_STATUS_ACTIVE);
  shell.tray = tray;
  shell.tray_menu = menu;
  return {};
}

}  // namespace ondara::shell
