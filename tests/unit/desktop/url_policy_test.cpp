/*
 * Tests which addresses may be opened, judged by their scheme and form.
 */
#include "desktop/url_policy.h"

#include <gtest/gtest.h>

namespace ondara {
namespace {

// The right scheme is not enough: web addresses need "//" and a host, mailto needs a recipient,
// and a line break is refused. Upper-case schemes pass.
TEST(UrlPolicy, OnlyWebMailAndPhoneAddressesOpen) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/help", true},
      {"http://example.org", true},
      {"HTTPS://Example.org/x?y=1#z", true},
      {"mailto:help@example.org", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ondara://app/index.html", false},
      {"smb://server/share", false},
      {"https:example.org", false},
      {"https:///etc/passwd", false},
      {"mailto:", false},
      {"https://example.org/\nfile:///x", false},
      {"-https://example.org", false},
      {"", false},
      {"https", false},
  };
  for (const auto& [url, openable] : cases) EXPECT_EQ(url_is_openable(url), openable) << url;
}

}  // namespace
}  // namespace ondara
