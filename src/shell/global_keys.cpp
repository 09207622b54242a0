/*
 * Grabs key combinations on the X11 root window and runs a callback when one is pressed.
 * grab_global_key turns a GTK accelerator into a key code and X modifiers, asks the server for the
 * grab and records it in one map keyed by the accelerator text. A GDK filter on the root window
 * looks each key press up in that map. The map has no lock, so all calls belong on the event-loop
 * thread.
 */
#include "shell/global_keys.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>

namespace ondara::shell {
namespace {

struct Grab {
  KeyCode keycode = 0;
  unsigned modifiers = 0;
  std::function<void()> on_press;
};

std::map<std::string, Grab>& grabs() {
  static std::map<std::string, Grab> map;
  return map;
}

// Caps Lock and Num Lock must not change whether a shortcut fires.
constexpr unsigned kIgnoredLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Lock bits are cleared from the event and the rest must match exactly. Ctrl+Shift+M with Caps
// Lock on arrives as state 7 (Shift 1, Lock 2, Control 4) and becomes 5, the value stored for the
// grab.
GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  const unsigned state = event->xkey.state & ~(LockMask | Mod2Mask);
  for (auto& [accel, grab] : grabs()) {
    if (grab.keycode == event->xkey.keycode && grab.modifiers == state) {
      auto callback = grab.on_press;  // the callback may release this grab
      callback();
      // Leave at once: the callback may have changed the map, so the loop must not continue.
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// Undoes the four grabs made per shortcut. X matches modifiers exactly, so each lock combination
// is a grab of its own.
void ungrab(Display* dpy, const Grab& grab) {
  Window root = DefaultRootWindow(dpy);
  for (unsigned lock : kIgnoredLocks) XUngrabKey(dpy, grab.keycode, grab.modifiers | lock, root);
}

}  // namespace

Result<void> grab_global_key(const std::string& accelerator, std::function<void()> on_press) {
  Display* dpy = x_display();
  if (!dpy) return make_error("global shortcuts need an X11 display");
  if (auto it = grabs().find(accelerator); it != grabs().end()) {
    it->second.on_press = std::move(on_press);  // ours already: the page registers again
    return {};
  }
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &keyval, &mods);
  if (keyval == 0) return make_error("invalid shortcut: " + accelerator);
  Grab grab;
  // The key code names the physical key, so the letter is looked up in lower case and Shift
  // travels only as a modifier. 0 means no key on this keyboard layout produces the symbol.
  grab.keycode = XKeysymToKeycode(dpy, gdk_keyval_to_lower(keyval));
  if (grab.keycode == 0) return make_error("no key for the shortcut: " + accelerator);
  if (mods & GDK_SHIFT_MASK) grab.modifiers |= ShiftMask;
  if (mods & GDK_CONTROL_MASK) grab.modifiers |= ControlMask;
  if (mods & GDK_MOD1_MASK) grab.modifiers |= Mod1Mask;
  if (mods & (GDK_SUPER_MASK | GDK_MOD4_MASK)) grab.modifiers |= Mod4Mask;
  grab.on_press = std::move(on_press);

  static bool filtering = false;
  // One filter serves all grabs and stays installed; with an empty map it lets events pass.
  if (!filtering) {
    gdk_window_add_filter(gdk_get_default_root_window(), filter, nullptr);
    filtering = true;
  }
  GdkDisplay* display = gdk_display_get_default();
  // A refused grab comes back later as an X error, which would end the program outside a trap.
  // XSync brings such errors in before the trap is popped.
  gdk_x11_display_error_trap_push(display);
  Window root = DefaultRootWindow(dpy);
  for (unsigned lock : kIgnoredLocks) {
    XGrabKey(dpy, grab.keycode, grab.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    // Some of the four grabs may have succeeded, so all four are released. Errors from this are
    // ignored, and nothing enters the map.
    gdk_x11_display_error_trap_push(display);
    ungrab(dpy, grab);
    gdk_x11_display_error_trap_pop_ignored(display);
    return make_error("the shortcut is taken by another program: " + accelerator);
  }
  grabs()[accelerator] = std::move(grab);
  return {};
}

// `accelerator` may refer to the map's own key, as release_all_global_keys passes it, so it must
// not be read after the erase. The entry goes even without a display, which lets that loop end.
void release_global_key(const std::string& accelerator) {
  auto it = grabs().find(accelerator);
  if (it == grabs().end()) return;
  if (Display* dpy = x_display()) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    ungrab(dpy, it->second);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  grabs().erase(it);
}

void release_all_global_keys() {
  while (!grabs().empty()) release_global_key(grabs().begin()->first);
}

}  // namespace ondara::shell
