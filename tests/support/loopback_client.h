#pragma once
// Plain TCP clients on 127.0.0.1 for tests of the program's servers: send
// bytes, read the answer until the server closes.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ondara::test {

// A connected socket (blocking, reads give up after 15 s so a test never
// hangs); -1 with errno set when the connection fails.
int connect_loopback(uint16_t port);

// Everything the server sends until it closes.
std::string read_until_closed(int fd);

// Connects, sends `request`, ends the sending side, and reads the whole
// answer.
Result<std::string> http_exchange(uint16_t port, std::string_view request);

// A request with the bearer token: "METHOD PATH HTTP/1.1", Host, the
// Authorization line when `token` is not empty, Content-Length when `body`
// is not empty, then the body.
std::string http_request(std::string_view method, std::string_view path, std::string_view token,
                         std::string_view body = {});

}  // namespace ondara::test
