// Build-time tool: turns the text form of the 1994 KEMAR compact measurements
// (Debian's pd-earplug, earplug_data.txt) into the "KMR1" binary table and
// writes it as a C++ source that embeds the bytes.
//
//   make_kmr1 INPUT.txt OUTPUT.cpp [OUTPUT.bin]
//
// The input holds 368 records, each a header line naming the measurement file
// ("H-40e013a.wav": elevation -40, azimuth 13) followed by 256 numbers, the
// 128 taps as left/right pairs. Records are written by elevation in the order
// -10, -20, -30, -40, 0, 10 ... 90, azimuths rising; samples are value * 32768
// rounded to 16-bit integers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Record {
  int elevation = 0;
  int azimuth = 0;
  std::vector<int16_t> taps;  // 256: left, right per tap
};

int elevation_rank(int elevation) { return elevation < 0 ? -elevation / 10 - 1 : 4 + elevation / 10; }

void put16(std::vector<uint8_t>& out, int v) {
  const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
  out.push_back(static_cast<uint8_t>(u & 0xff));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

int fail(const std::string& text) {
  std::cerr << "make_kmr1: " << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: make_kmr1 INPUT.txt OUTPUT.cpp [OUTPUT.bin]");
  std::ifstream in(argv[1]);
  if (!in) return fail(std::string("cannot read ") + argv[1] + " (install the Debian package pd-earplug)");
  const std::regex header(R"(H(-?\d+)e(\d+)a\.wav)");
  std::vector<Record> records;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.rfind("**", 0) == 0) {
      if (!std::regex_search(line, m, header)) return fail("unreadable record header: " + line);
      records.push_back(Record{std::stoi(m[1]), std::stoi(m[2]), {}});
      continue;
    }
    if (records.empty()) continue;
    std::istringstream numbers(line);
    double v;
    while (numbers >> v) {
      const long q = std::lround(v * 32768.0);
      records.back().taps.push_back(static_cast<int16_t>(std::clamp(q, -32768L, 32767L)));
    }
  }
  if (records.size() != 368) return fail("expected 368 records, found " + std::to_string(records.size()));
  for (const auto& r : records)
    if (r.taps.size() != 256) return fail("a record does not hold 128 tap pairs");
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    const int ra = elevation_rank(a.elevation), rb = elevation_rank(b.elevation);
    return ra != rb ? ra < rb : a.azimuth < b.azimuth;
  });

  std::vector<uint8_t> table{'K', 'M', 'R', '1', 0, 0, 0, 0};
  table[4] = 368 & 0xff;
  table[5] = 368 >> 8;
  for (const auto& r : records) {
    put16(table, r.elevation);
    put16(table, r.azimuth);
    for (int16_t t : r.taps) put16(table, t);
  }

  std::ofstream cpp(argv[2]);
  cpp << "// Generated at build time from pd-earplug's earplug_data.txt.\n"
         "#include \"audio/spatial/kmr1_table.h\"\n\n"
         "namespace ondara {\nnamespace {\nalignas(16) const unsigned char kTable[] = {\n";
  for (size_t i = 0; i < table.size(); ++i) cpp << int(table[i]) << (i % 24 == 23 ? ",\n" : ",");
  cpp << "};\n}  // namespace\n\nstd::span<const uint8_t> kmr1_table() { return {kTable, sizeof kTable}; }\n\n"
         "}  // namespace ondara\n";
  if (!cpp) return fail(std::string("cannot write ") + argv[2]);
  if (argc > 3) {
    std::ofstream bin(argv[3], std::ios::binary);
    bin.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
  }
  return 0;
}
