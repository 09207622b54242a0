#pragma once
// The remote's wire format without the sockets: limits, reading the head of
// a request, the bearer check and the exact bytes of every answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondara::remote {

inline constexpr size_t kReadChunk = 2048;
inline constexpr size_t kHeadLimit = 16384;
inline constexpr uint64_t kBodyLimit = 8192;

struct RemoteHead {
  std::string method;
  std::string path;
  std::string authorization;  // lower-cased, trimmed; empty when absent
  uint64_t content_length = 0;
};

// Where the head ends (just past the first "\r\n\r\n"); none while absent.
std::optional<size_t> find_head_end(std::string_view received);

// Reads the head: invalid UTF-8 becomes U+FFFD, lines split at "\n" lose one
// "\r"; the request line gives method and path; later lines are lower-cased
// whole and the last "authorization:" and "content-length:" lines count.
RemoteHead parse_remote_head(std::string_view head);

// An unsigned decimal with an optional leading "+"; 0 for anything else
// (empty, other characters, overflow).
uint64_t parse_content_length(std::string_view text);

// True when `authorization` is "bearer " and a token equal to the stored one
// with its ASCII letters lower-cased. Compared in constant time over the
// expected token; no stored token matches nothing.
bool bearer_matches(std::string_view authorization, const std::optional<std::string>& stored);

enum class RemoteRoute { ping, state, cmd, not_found };
RemoteRoute route_of(std::string_view method, std::string_view path);

// The whole answer: "HTTP/1.1 STATUS\r\nContent-Type: application/json\r\n
// Content-Length: N\r\nConnection: close\r\n\r\n" and the body.
std::string remote_response(std::string_view status, std::string_view body);

// The fixed answers.
std::string bad_json_response();
std::string bad_token_response();
std::string not_found_response();
std::string body_too_large_response();
std::string head_too_large_response();
std::string ok_response(std::string_view body);

}  // namespace ondara::remote
