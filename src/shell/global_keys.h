#pragma once
// System-wide key grabs on the X11 root window. (keybinder matches a press
// only after removing the modifiers the key "consumes", so Shift+letter
// bindings such as Ctrl+Shift+M never fire; the grab here compares the key
// code and the modifiers as they are.)
#include <functional>
#include <string>

#include "util/result.h"

namespace ondara::shell {

// `accelerator` in GTK form ("<Control><Shift>m"). Fails when there is no
// X11 display, the accelerator is invalid, or another program holds it.
Result<void> grab_global_key(const std::string& accelerator, std::function<void()> on_press);
void release_global_key(const std::string& accelerator);
void release_all_global_keys();

}  // namespace ondara::shell
