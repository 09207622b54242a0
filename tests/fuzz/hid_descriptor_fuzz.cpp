// libFuzzer target: any bytes as a report descriptor, then what the tracker
// does with a parsed one (packing feature report 1, finding its fields).
// Built and run by scripts/fuzz-hid-descriptor.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "head/hid_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ondara::head;
  auto parsed = parse_report_descriptor(std::vector<uint8_t>(data, data + size));
  if (!parsed) return 0;
  const HidReportDescriptor& d = *parsed;
  (void)d.has_application(0x20, 0xE1);
  (void)d.find(ReportType::Input, 0x0544);
  std::vector<uint8_t> report(d.feature_length, 0);
  if (!report.empty()) {
    report[0] = 1;
    set_selector(d, 1, 0x0841, report);
    set_selector(d, 1, 0x0851, report);
    set_usage_value(d, 1, 0x030E, 10, report);
  }
  for (int32_t raw : {-9, -8, 7, 8, 15, 0x7FFFFFFF}) (void)unit_exponent_power(raw);
  return 0;
}
