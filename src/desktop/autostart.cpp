/*
 * Creates, removes and repairs the desktop entry that starts the program at login, and converts
 * between argument lists and the text of its Exec key. Writing applies two layers in order, Exec
 * quoting and then string-value escaping, and parsing undoes them in reverse. Enabling writes a
 * complete entry, while repair replaces or adds only the Exec line of an existing one. Both go
 * through write_file_atomically, and no state is held between calls.
 */
#include "desktop/autostart.h"

#include <cstdio>
#include <sstream>

#include "desktop/atomic_file.h"

namespace ondara {
namespace {

constexpr size_t kMaxEntryBytes = 64 * 1024;

// Inside double quotes spaces need no escape, so a backslash goes only before the four characters
// that stay special there. For example, a$b 5% becomes "a\$b 5%%".
std::string quote_exec_argument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // a literal percent sign is doubled
    out += c;
  }
  out += '"';
  return out;
}

// The general escapes of a Desktop Entry string value.
std::string escape_string_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      // This doubling comes on top of the quoting level: an argument a\b leaves
      // quote_exec_argument with two backslashes and this function with four.
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Consumes two characters per escape. An unknown pair such as \$ keeps its backslash, so a
// hand-written \$ inside quotes still reaches parse_desktop_exec as an escaped dollar sign.
Result<std::string> unescape_string_value(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return make_error("Exec ends with a lone backslash");
    switch (value[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 's': out += ' '; break;
      default: out += '\\'; out += value[i];  // left for the Exec level to judge
    }
  }
  return out;
}

bool is_exec_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::string desktop_exec_line(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) {
    if (!line.empty()) line += ' ';
    line += quote_exec_argument(arg);
  }
  // Escaping runs last because it must also double the backslashes that quoting added.
  return escape_string_value(line);
}

// Scans the unescaped text with two pieces of state: current collects the argument, and in_token
// records that one has begun. The flag is separate from current being non-empty so that a quoted
// empty argument is still returned.
Result<std::vector<std::string>> parse_desktop_exec(std::string_view exec_value) {
  Result<std::string> unescaped = unescape_string_value(exec_value);
  if (!unescaped) return unescaped.error();
  const std::string& s = *unescaped;
  std::vector<std::string> args;
  std::string current;
  bool in_token = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      // Quotes do not end an argument, so a"b c"d reads as the single argument ab cd.
      in_token = true;
      for (++i;; ++i) {
        if (i == s.size()) return make_error("Exec has an unclosed quote");
        if (s[i] == '"') break;
        if (s[i] == '\\') {
          if (i + 1 == s.size()) return make_error("Exec has an unclosed quote");
          char next = s[i + 1];
          if (next != '"' && next != '`' && next != '$' && next != '\\') {
            return make_error("Exec has an invalid escape inside quotes");
          }
          current += next;
          ++i;
        } else if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') {
          // Within quotes only the doubled percent sign is special; a lone one is kept as it
          // stands.
          current += '%';
          ++i;
        } else {
          current += s[i];
        }
      }
    } else if (is_exec_space(c)) {
      if (in_token) args.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next argument.
      current.clear();
      in_token = false;
    } else if (c == '%') {
      // A field code other than %% expands to nothing here; an argument made
      // only of such codes disappears.
      if (i + 1 < s.size() && s[i + 1] == '%') {
        current += '%';
        in_token = true;
      }
      // Steps over the field code's letter, or over the second sign of %%.
      ++i;
    } else if (c == '\\' && i + 1 < s.size()) {
      in_token = true;
      current += s[++i];
    } else {
      in_token = true;
      current += c;
    }
  }
  if (in_token) args.push_back(std::move(current));
  return args;
}

std::string autostart_entry_text(const std::string& executable) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Ondara\n";
  text += "Exec=" + desktop_exec_line({executable, kMinimizedSwitch}) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::filesystem::path autostart_entry_path(const std::filesystem::path& dir) {
  return dir / kAutostartFileName;
}

Result<void> enable_autostart(const std::filesystem::path& dir, const std::string& executable) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error("cannot create " + dir.string() + ": " + ec.message());
  return write_file_atomically(autostart_entry_path(dir), autostart_entry_text(executable));
}

Result<void> disable_autostart(const std::filesystem::path& dir) {
  std::error_code ec;
  // A file that is already gone is not an error for remove, so disabling twice succeeds.
  std::filesystem::remove(autostart_entry_path(dir), ec);
  if (ec) return make_error("cannot remove the launch-at-login entry: " + ec.message());
  return {};
}

// Looks only at the file's presence, not its contents; a failed query counts as not enabled.
bool autostart_enabled(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(autostart_entry_path(dir), ec);
}

// False covers an entry that needed no change as well as one that could not be read or written
// back.
bool repair_autostart(const std::filesystem::path& dir, const std::string& executable) {
  const auto path = autostart_entry_path(dir);
  Result<std::string> text = read_whole_file(path, kMaxEntryBytes);
  if (!text) return false;

  // Find the Exec key of the [Desktop Entry] group; keep every other line.
  std::istringstream in(*text);
  std::string line, out, group;
  bool replaced = false;
  bool points_here = false;
  const std::string fresh_exec = "Exec=" + desktop_exec_line({executable, kMinimizedSwitch});
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      // The entry group ended without an Exec line, so one is added before the next group's
      // header.
      if (group == "[Desktop Entry]" && !replaced) {
        out += fresh_exec + "\n";
        replaced = true;
      }
      group = line;
    } else if (group == "[Desktop Entry]" && line.rfind("Exec=", 0) == 0 && !replaced) {
      // A value that does not parse leaves points_here false and is therefore replaced.
      Result<std::vector<std::string>> args = parse_desktop_exec(line.substr(5));
      if (args) {
        for (const auto& arg : *args) {
          if (arg.find(executable) != std::string::npos) points_here = true;
        }
      }
      if (points_here) return false;
      out += fresh_exec + "\n";
      replaced = true;
      continue;
    }
    out += line + "\n";
  }
  // Reached without a replacement when no Exec line was found before the end; if the entry group
  // is the last one, the line goes at the end of the text.
  if (!replaced) {
    if (group != "[Desktop Entry]") return false;  // no entry group at all: not ours to guess
    out += fresh_exec + "\n";
  }
  return write_file_atomically(path, out).ok();
}

}  // namespace ondara
