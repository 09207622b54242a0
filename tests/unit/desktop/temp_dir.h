#pragma once
// A private temporary folder removed with the fixture.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace ondara::testing_support {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondara-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace ondara::testing_support
