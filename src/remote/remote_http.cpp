/*
 * Turns the raw bytes of an HTTP request head into a method, path, authorization value and body
 * length, checks the token, picks a route and builds complete JSON responses. The functions keep
 * no state and do no I/O. A caller first finds where the head ends, parses up to there, matches
 * the token and then asks for the route. Malformed input gives empty fields, a zero length or
 * not_found instead of an error.
 */
#include "remote/remote_http.h"

#include "util/text.h"
#include "util/utf8.h"

namespace ondara::remote {

namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

// Bytes outside A to Z stay as they are, so the length is unchanged and UTF-8 sequences stay
// whole.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The next piece of `line` between runs of white space, advancing `pos`.
std::string_view next_piece(std::string_view line, size_t& pos) {
  const size_t start = line.find_first_not_of(kSpace, pos);
  if (start == std::string_view::npos) {
    pos = line.size();
    return {};
  }
  size_t end = line.find_first_of(kSpace, start);
  if (end == std::string_view::npos) end = line.size();
  // Left on the white space, which the next call skips: in "GET /ping" the first call ends at 3
  // and the second starts at 4.
  pos = end;
  return line.substr(start, end - start);
}

}  // namespace

std::optional<size_t> find_head_end(std::string_view received) {
  if (received.size() < 4) return std::nullopt;
  const size_t at = received.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  // Points past the blank line, where a body would begin: "GET / HTTP/1.1" has 14 characters, so
  // its head ends at 18.
  return at + 4;
}

uint64_t parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    // One bad character voids the whole number: "+12" gives 12, but "-1" and "12a" give 0.
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap. At 1844674407370955161 a
    // next digit of 5 just fits and 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

RemoteHead parse_remote_head(std::string_view raw) {
  const std::string text = to_valid_utf8(raw);
  const std::string_view head = text;
  RemoteHead out;
  size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    // Lines are split at the line feed, so a bare one works as well as CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      size_t pos = 0;
      out.method = next_piece(line, pos);
      out.path = next_piece(line, pos);
      first = false;
    } else {
      // The value is lowercased along with the header name, so bearer_matches has to lowercase the
      // stored token too. A repeated header overwrites the earlier one.
      const std::string lower = ascii_lower(line);
      const std::string_view l = lower;
      if (l.starts_with("authorization:"))
        out.authorization = trim_whitespace(l.substr(14));
      else if (l.starts_with("content-length:"))
        out.content_length = parse_content_length(trim_whitespace(l.substr(15)));
    }
    if (end == head.size()) break;
    start = end + 1;
  }
  return out;
}

bool bearer_matches(std::string_view authorization, const std::optional<std::string>& stored) {
  // Without a stored token everyone is refused; an empty one would otherwise equal an empty
  // presented token.
  if (!stored || stored->empty()) return false;
  std::string_view presented;
  if (authorization.size() >= 7 && authorization.starts_with("bearer "))
    presented = trim_whitespace(authorization.substr(7));
  const std::string expected = ascii_lower(*stored);
  // Every byte of the expected token is looked at whatever the input, so the
  // time taken does not show where the first difference lies.
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    // A short input is padded with zero bytes; the length difference has already set diff, and OR
    // never clears it.
    const char p = i < presented.size() ? presented[i] : '\0';
    diff |= static_cast<unsigned char>(p ^ expected[i]);
  }
  return diff == 0;
}

// The comparison is exact, so "/ping?x=1" or a lowercase "get" is not found.
RemoteRoute route_of(std::string_view method, std::string_view path) {
  if (method == "GET" && path == "/ping") return RemoteRoute::ping;
  if (method == "GET" && path == "/state") return RemoteRoute::state;
  if (method == "POST" && path == "/cmd") return RemoteRoute::cmd;
  return RemoteRoute::not_found;
}

std::string remote_response(std::string_view status, std::string_view body) {
  std::string out;
  out.reserve(128 + body.size());
  out += "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: application/json\r\nContent-Length: ";
  // Counted in bytes: {"ok":true} gives 11.
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string bad_json_response() {
  return remote_response("400 Bad Request", R"({"error":"bad json"})");
}
std::string bad_token_response() {
  return remote_response("401 Unauthorized", R"({"error":"bad token"})");
}
std::string not_found_response() {
  return remote_response("404 Not Found", R"({"error":"not found"})");
}
std::string body_too_large_response() {
  return remote_response("413 Payload Too Large", R"({"error":"body too large"})");
}
std::string head_too_large_response() {
  return remote_response("431 Request Header Fields Too Large", R"({"error":"head too large"})");
}
std::string ok_response(std::string_view body) { return remote_response("200 OK", body); }

}  // namespace ondara::remote
