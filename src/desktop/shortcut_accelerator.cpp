/*
 * Turns a page shortcut into a GTK accelerator by splitting at '+', lowercasing the parts, and
 * mapping every part but the last to a modifier and the last to a key. Modifiers keep their input
 * order and come before the key. The first part that cannot be mapped ends the conversion with an
 * error, so a partial accelerator is never returned.
 */
#include "desktop/shortcut_accelerator.h"

#include <cctype>
#include <string>
#include <vector>

namespace ondara {
namespace {

std::string lower(std::string_view s) {
  std::string out;
  // The cast matters: tolower is undefined for negative char values other than EOF.
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// For "Ctrl+Shift+F05" the first two parts give "<Control><Shift>", the last is read as 5 and
// written "F5", and the result is "<Control><Shift>F5".
Result<std::string> shortcut_to_accelerator(std::string_view shortcut) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t plus = shortcut.find('+', start);
    parts.push_back(shortcut.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string modifiers, key;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part = lower(parts[i]);
    // Empty input, "+A" and "Ctrl++" all end here, so '+' itself cannot be the key.
    if (part.empty()) return make_error("invalid shortcut: " + std::string(shortcut));
    const bool last = i + 1 == parts.size();
    if (!last) {
      if (part == "commandorcontrol" || part == "cmdorctrl" || part == "control" || part == "ctrl") {
        modifiers += "<Control>";
      } else if (part == "shift") {
        modifiers += "<Shift>";
      } else if (part == "alt" || part == "option") {
        modifiers += "<Alt>";
      } else if (part == "super" || part == "meta" || part == "command" || part == "cmd") {
        modifiers += "<Super>";
      } else {
        return make_error("unknown modifier in shortcut: " + std::string(parts[i]));
      }
      continue;
    }
    if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
      key = part;
    } else if (part.size() >= 2 && part.size() <= 3 && part[0] == 'f' &&
               std::isdigit(static_cast<unsigned char>(part[1]))) {
      // The branch guarantees a leading digit and at most two characters, so stoi neither throws
      // nor overflows.
      int n = std::stoi(part.substr(1));
      if (n < 1 || n > 24) return make_error("invalid shortcut key: " + std::string(parts[i]));
      key = "F" + std::to_string(n);
    } else {
      static const std::pair<const char*, const char*> kNamed[] = {
          {"space", "space"},   {"enter", "Return"}, {"return", "Return"}, {"tab", "Tab"},
          {"escape", "Escape"}, {"esc", "Escape"},   {"up", "Up"},         {"down", "Down"},
          {"left", "Left"},     {"right", "Right"},  {"home", "Home"},     {"end", "End"},
          {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"delete", "Delete"},
          {"backspace", "BackSpace"}, {"insert", "Insert"}};
      for (const auto& [name, keysym] : kNamed) {
        if (part == name) key = keysym;
      }
      // A modifier in last place, as in "Ctrl+Shift", fails here too.
      if (key.empty()) return make_error("invalid shortcut key: " + std::string(parts[i]));
    }
  }
  return modifiers + key;
}

}  // namespace ondara
