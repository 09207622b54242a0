// The remote's wire format: reading heads, the bearer check, routes and the
// exact bytes of each answer.
#include "remote/remote_http.h"

#include <gtest/gtest.h>

#include <string>

namespace ondara::remote {
namespace {

// Checks the text side of the remote without opening a socket: literal strings go in and results
// are compared whole. In a request's order, find_head_end finds where the head stops,
// parse_remote_head splits it, bearer_matches checks the authorization and route_of names the
// route, while the response functions build the answers. The steps lean on each other:
// parse_remote_head lower-cases the authorization value, and bearer_matches expects it that way.
TEST(RemoteHttp, HeadEnd) {
  EXPECT_EQ(find_head_end("\r\n\r"), std::nullopt);
  EXPECT_EQ(find_head_end("\r\n\r\n"), 4u);
  // The result is the offset just past the first blank line: 14 bytes of request line plus 4 for
  // the two CRLFs give 18. The later blank line in the body plays no part.
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\nbody\r\n\r\n"), 18u);
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\n\n"), std::nullopt);
}

TEST(RemoteHttp, ContentLength) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  // Unusable text gives 0, so a caller cannot tell it from a real zero. 2^64 would also wrap to 0;
  // the 23-digit row is odd, so wrapping would leave it nonzero, and it proves that overflow is
  // detected.
  const Case cases[] = {
      {"5", 5},
      {"+5", 5},
      {"0008192", 8192},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0},
      {"99999999999999999999999", 0},
      {"-5", 0},
      {"++5", 0},
      {"+", 0},
      {"", 0},
      {"5 5", 0},
      {"0x10", 0},
      {"5.0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_content_length(c.text), c.value) << c.text;
}

TEST(RemoteHttp, ParsesHeads) {
  struct Case {
    const char* head;
    const char* method;
    const char* path;
    const char* authorization;
    uint64_t length;
  };
  // Runs of spaces or tabs separate the words of the request line, and missing words become empty
  // strings. A bare LF ends a header line here, although it cannot end a head in find_head_end.
  // Bytes that are not UTF-8 become U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"GET /ping HTTP/1.1\r\nAuthorization: Bearer AbC\r\n\r\n", "GET", "/ping", "bearer abc", 0},
      {"POST  /cmd\tHTTP/1.1\r\nCONTENT-LENGTH:  +12 \r\nAUTHORIZATION:BEARER X\r\n\r\n", "POST",
       "/cmd", "bearer x", 12},
      // The last of duplicate lines counts; a space before the colon matches nothing.
      {"POST /cmd HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 7\r\nAuthorization : bearer "
       "y\r\n\r\n",
       "POST", "/cmd", "", 7},
      {"GET\r\n\r\n", "GET", "", "", 0},
      {"\r\n\r\n", "", "", "", 0},
      {"GET /ping?x=1 HTTP/1.1\nauthorization: bearer t\n\r\n", "GET", "/ping?x=1", "bearer t", 0},
      {"GET /p\xff HTTP/1.1\r\nAuthorization: Bearer \xfe\r\n\r\n", "GET", "/p\xEF\xBF\xBD",
       "bearer \xEF\xBF\xBD", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const RemoteHead h = parse_remote_head(c.head);
    EXPECT_EQ(h.method, c.method);
    EXPECT_EQ(h.path, c.path);
    EXPECT_EQ(h.authorization, c.authorization);
    EXPECT_EQ(h.content_length, c.length);
  }
}

TEST(RemoteHttp, BearerCheck) {
  const std::string token = "0123456789abcdef0123456789ABCDEF";
  const std::string lower = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string authorization;  // as parse_remote_head leaves it: lower-cased, trimmed
    bool ok;
  };
  // Spaces around the token are ignored, but one character more or less refuses it.
  const Case cases[] = {
      {"bearer " + lower, true},
      {"bearer   " + lower + " ", true},
      {"bearer " + lower + "0", false},
      {"bearer " + lower.substr(1), false},
      {"bearer", false},
      {"bearer ", false},
      {"basic " + lower, false},
      {lower, false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bearer_matches(c.authorization, token), c.ok) << c.authorization;
  EXPECT_FALSE(bearer_matches("bearer " + lower, std::nullopt));
  // An empty token must match nothing, or a bare "bearer " would be let in.
  EXPECT_FALSE(bearer_matches("bearer ", std::string()));
}

TEST(RemoteHttp, Routes) {
  EXPECT_EQ(route_of("GET", "/ping"), RemoteRoute::ping);
  EXPECT_EQ(route_of("GET", "/state"), RemoteRoute::state);
  EXPECT_EQ(route_of("POST", "/cmd"), RemoteRoute::cmd);
  // Only the first element names std::pair; that fixes the list's type for the braced rest.
  for (auto [m, p] : {std::pair{"POST", "/ping"},
                      {"GET", "/cmd"},
                      {"get", "/ping"},
                      {"GET", "/ping?x"},
                      {"GET", "/PING"},
                      {"", ""}})
    EXPECT_EQ(route_of(m, p), RemoteRoute::not_found) << m << " " << p;
}

TEST(RemoteHttp, AnswerBytes) {
  EXPECT_EQ(ok_response(R"({"ok":true})"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
            "Connection: close\r\n\r\n{\"ok\":true}");
  // The expected texts leave out "HTTP/1.1 ", which the loop below puts in front.
  const std::pair<std::string, std::string> fixed[] = {
      {bad_json_response(),
       "400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: "
       "20\r\nConnection: close\r\n\r\n{\"error\":\"bad json\"}"},
      {bad_token_response(),
       "401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: "
       "21\r\nConnection: close\r\n\r\n{\"error\":\"bad token\"}"},
      {not_found_response(),
       "404 Not Found\r\nContent-Type: application/json\r\nContent-Length: "
       "21\r\nConnection: close\r\n\r\n{\"error\":\"not found\"}"},
      {body_too_large_response(),
       "413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: "
       "26\r\nConnection: close\r\n\r\n{\"error\":\"body too large\"}"},
      {head_too_large_response(),
       "431 Request Header Fields Too Large\r\nContent-Type: application/json\r\nContent-Length: "
       "26\r\nConnection: close\r\n\r\n{\"error\":\"head too large\"}"},
  };
  for (const auto& [got, want] : fixed) EXPECT_EQ(got, "HTTP/1.1 " + want);
}

}  // namespace
}  // namespace ondara::remote
