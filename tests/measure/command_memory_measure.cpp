// Resident memory of ondara-console --simulated as it meets oversized command
// lines: ten 3.9 MB get_traced_rays lines (100,000 speakers), then ten lines
// just under the text bound for the commands whose lists were the costliest
// (set_tolerance_limits, set_hearing_assist, set_source_eq with 100,000
// entries; set_virtual_room and set_tone_layer with lists as JSON text).
// Prints the resident memory before, after each round and at the end; exits
// 1 when the end is more than 20 MB above the start.
//
//   build/tests/ondara_command_memory_measure
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "integration/commands/console_process.h"

namespace {

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

std::string list_of(size_t n, const std::string& item) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out + "]";
}

std::string line(const std::string& cmd, const std::string& args) {
  return R"({"cmd":")" + cmd + R"(","args":)" + args + "}";
}

}  // namespace

int main() {
  using ondara::test::start_console;
  auto console = start_console({}, true, "/dev/null");
  if (!console) return 2;
  // Warm up: the engine's own buffers, the worker threads, one small call of
  // each kind.
  const std::vector<std::string> warm = {
      line("remote_info", "{}"),
      line("get_traced_rays", R"({"speakers":[{"id":1,"x":1,"y":2,"z":1}]})"),
      line("set_tolerance_limits", R"({"limits":[[100,3]]})"),
      line("set_tone_layer", R"({"bandsJson":"[[1000,1,1]]"})"),
  };
  for (int round = 0; round < 3; ++round)
    for (const std::string& w : warm) console->call(w);
  // The content tagger loads its runtime and model at start: measured once
  // it has published.
  for (int i = 0; i < 100 && console->call(line("get_content_tags", "{}")).find("\"ok\":null") !=
                                 std::string::npos;
       ++i)
    ::usleep(100'000);
  const long before = resident_kib(console->pid);
  std::printf("%-44s %8s %10s\n", "after", "line MB", "RSS MiB");
  std::printf("%-44s %8s %10.1f\n", "start (warmed up)", "", before / 1024.0);

  const std::string speakers = line(
      "get_traced_rays", R"({"speakers":)" + list_of(100'000, R"({"id":4242,"x":1.5,"y":2.25,"z":1.125})") + "}");
  struct Round {
    const char* what;
    std::string text;
  } rounds[] = {
      {"get_traced_rays, 100,000 speakers", speakers},
      {"set_tolerance_limits, 100,000 limits",
       line("set_tolerance_limits", R"({"limits":)" + list_of(100'000, "[1,3]") + "}")},
      {"set_hearing_assist, 100,000 gains",
       line("set_hearing_assist", R"({"enabled":true,"gainsDb":)" + list_of(100'000, "1") + "}")},
      {"set_source_eq, 100,000 gains",
       line("set_source_eq", R"({"sourceId":0,"gainsDb":)" + list_of(100'000, "1") + "}")},
      {"set_tone_layer, 50,000 bands as text",
       line("set_tone_layer", R"({"bandsJson":")" + list_of(50'000, "[1000,1,1]") + R"("})")},
      {"set_virtual_room, 30,000 objects as text",
       line("set_virtual_room",
            R"({"roomJson":"{\"width\":6,\"length\":8,\"height\":3,\"absorption\":{\"walls\":\"wood\",\"floor\":\"wood\",\"ceiling\":\"wood\"},\"listener\":{\"x\":1,\"y\":2,\"z\":1,\"azimuth\":0},\"sources\":[],\"objects\":)" +
                list_of(30'000, R"([0,3,0,1,1,2,\"glass\"])") + R"(}"})")},
  };
  for (const Round& r : rounds) {
    std::string answer;
    for (int i = 0; i < 10; ++i) {
      answer = console->call(r.text);
      if (getenv("ONDARA_MEASURE_EACH")) std::printf("  %.1f\n", resident_kib(console->pid) / 1024.0);
    }
    std::printf("%-44s %8.2f %10.1f   %s\n", (std::string("10 x ") + r.what).c_str(),
                r.text.size() / 1e6, resident_kib(console->pid) / 1024.0,
                answer.substr(0, 110).c_str());
  }
  const long after = resident_kib(console->pid);
  std::printf("end: %.1f MiB, %+.1f MiB from the start (goal: at most 20 MB)\n", after / 1024.0,
              (after - before) / 1024.0);
  return (after - before) * 1024 > 20'000'000 ? 1 : 0;
}
