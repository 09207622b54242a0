// ondara-head-repair: the root-owned helper that pkexec starts to hand the
// head tracker's hidraw node to the user ("--bind-generic-hid") or to install
// the udev rule that does so on every connection ("--install-head-repair").
#include <cstdio>

#include "head/repair_switches.h"

int main(int argc, char** argv) {
  if (auto code = ondara::head::run_head_repair_switch(argc, argv)) return *code;
  std::fprintf(stderr, "usage: ondara-head-repair --bind-generic-hid | --install-head-repair\n");
  return 2;
}
