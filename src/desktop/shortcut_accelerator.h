#pragma once
// Global shortcuts as the page names them ("CommandOrControl+Shift+A") and
// as GTK accelerators ("<Control><Shift>a").
#include <string>
#include <string_view>

#include "util/result.h"

namespace ondara {

Result<std::string> shortcut_to_accelerator(std::string_view shortcut);

}  // namespace ondara
