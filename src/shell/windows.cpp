/*
 * Creates the main window and the mini player, keeps their pages on the program's own origin and
 * switches between the two. A window comes about in steps: make_web_view builds the view with its
 * bridge, adopt_view_in_window wraps and registers it in shell.windows, and load_page starts the
 * page. The close and configure handlers look the window up again by label in that map. Normal
 * geometry is tracked in each ShellWindow while it is open, and save_all_window_state merges it
 * into the saved state and writes that out.
 */
#include "shell/windows.h"

#include "desktop/url_policy.h"
#include "shell/bridge.h"
#include "shell/exit.h"

namespace ondara::shell {
namespace {

constexpr int kMainWidth = 1200;
constexpr int kMainHeight = 780;
constexpr int kMiniWidth = 400;
constexpr int kMiniHeight = 56;

bool is_own_uri(const char* uri) {
  std::string_view u(uri ? uri : "");
  return u.rfind("ondara://app/", 0) == 0 || u == "about:blank";
}

// A blob address names the origin that made it after "blob:", so data made by another origin does
// not match.
bool is_own_blob_uri(const char* uri) {
  return std::string_view(uri ? uri : "").rfind("blob:ondara://app/", 0) == 0;
}

void open_externally(const char* uri) {
  if (!uri || !url_is_openable(uri)) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

// Our pages never leave our origin: other addresses go to the desktop's
// opener when the listener asked for them, and nowhere otherwise.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves other decisions, such as those about a response, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window does not match here even with our own address; it falls through to
  // the end and is ignored in the view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A link to data our page made ("Export my data") saves it as a file.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_blob_uri(uri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // Without the gesture test a script could open outside programs by itself, with no click.
  if (webkit_navigation_action_is_user_gesture(action)) open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Null tells WebKit that no view was made, so a page's window.open gets no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Holds the label and not a ShellWindow pointer, because on_view_close can remove the window while
// signals still arrive; the lookup then finds nothing instead of touching freed memory.
struct WindowRef {
  Shell* shell;
  std::string label;
};

// Closing the mini player only hides it, so the next toggle reuses its loaded page. Closing the
// main window asks for the program's exit.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (ref->label == kMiniLabel) {
    if (ShellWindow* mini = find_window(*ref->shell, kMiniLabel)) gtk_widget_hide(GTK_WIDGET(mini->window));
  } else {
    request_exit(*ref->shell, 0);
  }
  return TRUE;  // the window itself is never destroyed by a close request
}

// Remembers the last normal geometry, which a maximised window no longer shows.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ShellWindow* w = find_window(*ref->shell, ref->label);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!w || !gdk) return FALSE;
  auto state = gdk_window_get_state(gdk);
  // A 1200 by 780 window maximised to fill the screen keeps 1200 by 780 here, which is the size to
  // return to after the next start.
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) {
    return FALSE;
  }
  gtk_window_get_position(w->window, &w->geometry.x, &w->geometry.y);
  gtk_window_get_size(w->window, &w->geometry.width, &w->geometry.height);
  return FALSE;
}

// The automation session closes its windows through the view.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  Shell& shell = *ref->shell;
  auto it = shell.windows.find(ref->label);
  if (it == shell.windows.end()) return;
  // In normal use a page that closes itself is treated like the close button. The null arguments
  // are fine because on_delete_event reads only `data`.
  if (!shell.automation) {
    on_delete_event(nullptr, nullptr, data);
    return;
  }
  // The pointer is copied first because the erase frees the ShellWindow. The erase comes before
  // the destroy so that handlers running during the destroy no longer find the label.
  GtkWindow* window = it->second->window;
  shell.windows.erase(it);
  gtk_widget_destroy(GTK_WIDGET(window));
  // The session ends by closing its windows: the program ends with it.
  if (shell.windows.empty()) request_exit(shell, 0);
}

// Covers a window that is hidden, minimised or merely behind others, so callers need not ask which
// it is.
void present(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

}  // namespace

WebKitWebView* make_web_view(Shell& shell, const std::string& label, bool controlled_by_automation) {
  WebKitUserContentManager* content = make_bridge_content_manager(shell, label);
  // These properties can only be given at construction, so a finished view cannot be moved to
  // another context or bridge.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation", controlled_by_automation,
                                            nullptr));
  // The view holds its own reference by now; dropping ours lets the content manager go away with
  // the view.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.automation);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
  return view;
}

ShellWindow& adopt_view_in_window(Shell& shell, const std::string& label, WebKitWebView* view) {
  auto window = std::make_unique<ShellWindow>();
  window->label = label;
  window->view = view;
  // Borrowed from the view, not owned: it is valid only as long as the view lives.
  window->content = webkit_web_view_get_user_content_manager(view);
  window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(view));
  // Only the view is shown; the window around it stays hidden until present() is called on it.
  gtk_widget_show(GTK_WIDGET(view));
  auto* ref = new WindowRef{&shell, label};
  g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete_event), ref);
  g_signal_connect(window->window, "configure-event", G_CALLBACK(on_configure), ref);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), ref);
  // Taken before the move and still valid after it: the ShellWindow stays where it is on the heap
  // and only its owner changes.
  ShellWindow& result = *window;
  shell.windows[label] = std::move(window);
  return result;
}

void load_page(ShellWindow& window, const std::string& page) {
  std::string uri = std::string(kOrigin) + "/" + page;
  webkit_web_view_load_uri(window.view, uri.c_str());
}

ShellWindow& create_main_window(Shell& shell) {
  ShellWindow& main = adopt_view_in_window(shell, kMainLabel, make_web_view(shell, kMainLabel, false));
  gtk_window_set_title(main.window, "Ondara");
  gtk_window_set_default_size(main.window, kMainWidth, kMainHeight);
  // Seeded by hand so that a window saved before its first configure event still has a usable
  // size.
  main.geometry.width = kMainWidth;
  main.geometry.height = kMainHeight;
  auto saved = shell.saved_state.find(kMainLabel);
  if (saved != shell.saved_state.end()) {
    const SavedWindowState& s = saved->second;
    // A smaller saved size is not used: 100 by 600 leaves the window at 1200 by 780, while the
    // saved position below still applies.
    if (s.width >= 200 && s.height >= 150) {
      gtk_window_set_default_size(main.window, s.width, s.height);
      main.geometry.width = s.width;
      main.geometry.height = s.height;
    }
    gtk_window_move(main.window, s.x, s.y);
    main.geometry.x = s.x;
    main.geometry.y = s.y;
    gtk_window_set_decorated(main.window, s.decorated);
    // Comes after the size and position, so that leaving the maximised state returns to the saved
    // normal geometry.
    if (s.maximized) gtk_window_maximize(main.window);
    if (s.fullscreen) gtk_window_fullscreen(main.window);
  }
  load_page(main, "index.html");
  return main;
}

// Null for a label that is not open. The pointer is good until the window is erased from the map,
// so look it up again rather than keep it.
ShellWindow* find_window(Shell& shell, const std::string& label) {
  auto it = shell.windows.find(label);
  return it == shell.windows.end() ? nullptr : it->second.get();
}

void show_main_window(Shell& shell) {
  if (ShellWindow* main = find_window(shell, kMainLabel)) present(main->window);
  if (ShellWindow* mini = find_window(shell, kMiniLabel)) gtk_widget_hide(GTK_WIDGET(mini->window));
}

void hide_main_window(Shell& shell) {
  if (ShellWindow* main = find_window(shell, kMainLabel)) gtk_widget_hide(GTK_WIDGET(main->window));
}

// A visible mini player gives way to the main window, a hidden one comes back at its fixed size,
// and the first call builds it.
Result<void> toggle_mini_player(Shell& shell) {
  if (ShellWindow* mini = find_window(shell, kMiniLabel)) {
    if (gtk_widget_get_visible(GTK_WIDGET(mini->window))) {
      show_main_window(shell);
      return {};
    }
    gtk_window_resize(mini->window, kMiniWidth, kMiniHeight);
    present(mini->window);
    hide_main_window(shell);
    return {};
  }
  ShellWindow& mini = adopt_view_in_window(shell, kMiniLabel, make_web_view(shell, kMiniLabel, shell.automation));
  gtk_window_set_title(mini.window, "Ondara Mini");
  // A window that cannot be resized takes its size from what its content requests, so the view
  // itself has to ask for 400 by 56.
  gtk_widget_set_size_request(GTK_WIDGET(mini.view), kMiniWidth, kMiniHeight);
  gtk_window_set_default_size(mini.window, kMiniWidth, kMiniHeight);
  gtk_window_set_resizable(mini.window, FALSE);
  gtk_window_set_decorated(mini.window, FALSE);
  gtk_window_set_keep_above(mini.window, TRUE);
  gtk_window_set_skip_taskbar_hint(mini.window, TRUE);
  gtk_window_set_skip_pager_hint(mini.window, TRUE);
  mini.geometry.width = kMiniWidth;
  mini.geometry.height = kMiniHeight;
  auto saved = shell.saved_state.find(kMiniLabel);
  if (saved != shell.saved_state.end()) {  // position only
    gtk_window_move(mini.window, saved->second.x, saved->second.y);
    mini.geometry.x = saved->second.x;
    mini.geometry.y = saved->second.y;
  }
  load_page(mini, "index.html?mini=1");
  present(mini.window);
  gtk_window_resize(mini.window, kMiniWidth, kMiniHeight);
  hide_main_window(shell);
  return {};
}

// Prefers the main window even when it is hidden. Unlike show_main_window it leaves the mini
// player as it is.
void focus_existing_instance(Shell& shell) {
  ShellWindow* target = find_window(shell, kMainLabel);
  if (!target) target = find_window(shell, kMiniLabel);
  if (target) present(target->window);
}

std::optional<WindowFlags> window_flags(Shell& shell, const std::string& label) {
  ShellWindow* w = find_window(shell, label);
  if (!w) return std::nullopt;
  WindowFlags flags;
  flags.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
  // A window that was never shown may have no GdkWindow yet; it then counts as not minimised.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  flags.minimized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  flags.focused = gtk_window_is_active(w->window);
  return flags;
}

void save_all_window_state(Shell& shell) {
  if (shell.data_dir.empty()) return;
  for (auto& [label, w] : shell.windows) {
    // Starts from the tracked normal geometry, which is what gets saved for a hidden, minimised,
    // maximised or fullscreen window.
    SavedWindowState s = w->geometry;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    s.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    s.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    s.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
    s.decorated = gtk_window_get_decorated(w->window);
    // Only a visible window in its normal state reports a position and size worth saving, so only
    // then do live values replace the tracked ones.
    if (s.visible && !s.maximized && !s.fullscreen && !(state & GDK_WINDOW_STATE_ICONIFIED)) {
      gtk_window_get_position(w->window, &s.x, &s.y);
      gtk_window_get_size(w->window, &s.width, &s.height);
    }
    // Only open windows are overwritten: a mini player not opened in this run keeps the position
    // saved earlier.
    shell.saved_state[label] = s;
  }
  (void)save_window_state(shell.data_dir, shell.saved_state);
}

}  // namespace ondara::shell
