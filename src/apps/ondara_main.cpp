// Ondara's entry point. The desktop shell is not built yet, so the program
// runs headless.
#include <cstdio>

int main() {
  std::fputs("[ondara] headless: the desktop shell is not built yet\n", stderr);
  return 0;
}
