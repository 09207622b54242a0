#pragma once
// A HID report descriptor read into what the head tracker needs: the
// application collections, report lengths, input value fields and where each
// feature field sits. Parsing is bounded and never trusts the device: a
// descriptor that cannot be read whole is an error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace ondara::head {

enum class ReportType : uint8_t { Input, Output, Feature };

// One main item's field: `count` values of `bits` bits each, starting at
// `bit_offset` after the report id byte.
struct HidField {
  ReportType type = ReportType::Input;
  uint8_t report_id = 0;
  uint32_t bit_offset = 0;
  uint16_t bits = 0;
  uint16_t count = 0;
  bool is_array = false;
  bool is_constant = false;
  uint16_t usage_page = 0;
  // Variable fields: one usage per value (the last repeats). Arrays: the
  // selectable usages; a value is logical_min + the usage's index.
  std::vector<uint16_t> usages;
  int32_t logical_min = 0;
  int32_t logical_max = 0;
  int32_t physical_max = 0;
  int32_t unit_exponent = 0;  // the item's value as given (see scale exponent)
};

struct HidCollection {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
};

struct HidReportDescriptor {
  std::vector<HidCollection> applications;  // top-level collections
  std::vector<HidField> fields;
  bool uses_report_ids = false;
  // Byte lengths as the report buffers need them, the report id byte included.
  uint16_t input_length = 0;
  uint16_t feature_length = 0;
  uint16_t output_length = 0;

  bool has_application(uint16_t usage_page, uint16_t usage) const;
  // The first field of `type` whose usages hold `usage` (any page).
  const HidField* find(ReportType type, uint16_t usage) const;
};

Result<HidReportDescriptor> parse_report_descriptor(const std::vector<uint8_t>& bytes);

// The HID unit exponent as a power of ten: the item's value when it lies in
// -8…7, else the sign-extended low four bits (the nibble encoding).
int unit_exponent_power(int32_t raw);

// Sets the array field that can select `selector` to it; false when no field can.
bool set_selector(const HidReportDescriptor& d, uint8_t report_id, uint16_t selector,
                  std::vector<uint8_t>& report);
// Writes `value` into the first value of the variable field carrying `usage`.
bool set_usage_value(const HidReportDescriptor& d, uint8_t report_id, uint16_t usage,
                     int64_t value, std::vector<uint8_t>& report);

}  // namespace ondara::head
