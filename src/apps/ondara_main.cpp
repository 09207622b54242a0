// Ondara's entry point: the desktop program when the shell is built, else a
// note that only the headless tools are available.
#include <cstdio>
#include <string>

#ifdef ONDARA_HAVE_SHELL
#include "shell/shell.h"
#endif

namespace {

// Head tracking and its repair are not built yet: refuse the two switches
// clearly instead of starting the program.
int refuse_head_tracker_switch(int argc, char** argv) {
  for (const char* wanted : {"--bind-generic-hid", "--install-head-repair"}) {
    for (int i = 0; i < argc; ++i) {
      if (argv[i] && std::string(argv[i]) == wanted) {
        std::fprintf(stderr, "[ondara] %s: head-tracker repair is not available in this build\n",
                     wanted);
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = refuse_head_tracker_switch(argc, argv)) return code;
#ifdef ONDARA_HAVE_SHELL
  return ondara::shell::run_desktop(argc, argv, {});
#else
  std::fputs("[ondara] headless: the desktop shell is not built\n", stderr);
  return 0;
#endif
}
