/*
 * Reads the items of a report descriptor in order and builds one field for each input, output or
 * feature item, then uses those fields to write values into feature reports. Global items change a
 * state that lasts until changed again, local items collect usages for the next main item, and a
 * main item combines both into a field with its bit position. set_selector and set_usage_value
 * look up such a field and hand its position to write_bits. Lengths and nesting are checked before
 * use, and a failed check ends the parse with an error.
 */
#include "head/hid_descriptor.h"

#include <algorithm>
#include <array>
#include <map>

#include "platform/hid/hid_layer.h"

namespace ondara::head {
namespace {

// These limits bound the memory one descriptor can claim: every field keeps its own copy of the
// usages, so the usage and field limits work together.
constexpr size_t kMaxPushDepth = 16;
constexpr size_t kMaxCollectionDepth = 32;
constexpr size_t kMaxUsages = 256;
constexpr size_t kMaxFields = 512;
constexpr uint32_t kMaxReportBits = platform::kMaxReportBytes * 8;

// The state that push and pop save and restore as a whole, report id and sizes included. Usages
// stay outside it because they last only until the next main item.
struct Globals {
  uint16_t usage_page = 0;
  int32_t logical_min = 0, logical_max = 0;
  int32_t physical_min = 0, physical_max = 0;
  int32_t unit_exponent = 0;
  uint32_t report_size = 0;
  uint8_t report_id = 0;
  uint32_t report_count = 0;
};

// Sign-extends from the item's own width: the single byte 0xFF gives -1 here and 255 in
// unsigned_value. An item without data reads as 0 in both.
int32_t signed_value(const uint8_t* p, size_t size) {
  switch (size) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: return static_cast<int16_t>(p[0] | (p[1] << 8));
    // Each byte is widened to unsigned before its shift, since shifting a high top byte by 24 as a
    // plain int would leave the range of int.
    case 4: return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                        uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    default: return 0;
  }
}

uint32_t unsigned_value(const uint8_t* p, size_t size) {
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

// Hands out a reference so that the parser can raise the right length in place.
uint16_t& length_of(HidReportDescriptor& d, ReportType t) {
  return t == ReportType::Input ? d.input_length
         : t == ReportType::Output ? d.output_length
                                   : d.feature_length;
}

// Writes the low `bits` bits of `value` at bit `offset` after the id byte.
bool write_bits(std::vector<uint8_t>& report, uint32_t offset, uint16_t bits, int64_t value) {
  if (bits == 0 || bits > 32) return false;
  // The buffer must hold the id byte and each byte the field touches: 8 bits at offset 12 end in
  // the third data byte, so 1 + 27 / 8 = 4 bytes are needed.
  if (report.size() < 1 + (offset + bits + 7) / 8) return false;
  // The unsigned form keeps the two's complement bits of a negative value, so -1 in an 8-bit field
  // sets all eight.
  const auto raw = static_cast<uint64_t>(value);
  for (uint16_t i = 0; i < bits; ++i) {
    const uint32_t p = offset + i;
    // Bits go lowest first: offset 12 is byte 2 of the report, mask 0x10. Zeros are written as
    // well as ones, so an old value is replaced while neighbouring fields keep their bits.
    uint8_t& byte = report[1 + p / 8];
    const uint8_t mask = uint8_t(1u << (p % 8));
    byte = ((raw >> i) & 1u) ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
  }
  return true;
}

}  // namespace

bool HidReportDescriptor::has_application(uint16_t page, uint16_t usage) const {
  return std::any_of(applications.begin(), applications.end(),
                     [&](const HidCollection& c) { return c.usage_page == page && c.usage == usage; });
}

const HidField* HidReportDescriptor::find(ReportType type, uint16_t usage) const {
  // The pointer leads into `fields`, so it holds only while the descriptor lives and its fields
  // are not changed.
  for (const auto& f : fields)
    if (f.type == type && std::find(f.usages.begin(), f.usages.end(), usage) != f.usages.end())
      return &f;
  return nullptr;
}

int unit_exponent_power(int32_t raw) {
  if (raw >= -8 && raw <= 7) return raw;
  // A one-byte item 0x0E arrives as 14, outside -8…7, and its nibble 14 becomes -2; an item 0xFE
  // has already been read as -2 and returns above.
  const int nibble = raw & 0xF;
  return nibble >= 8 ? nibble - 16 : nibble;
}

Result<HidReportDescriptor> parse_report_descriptor(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > platform::kMaxReportDescriptorBytes)
    return make_error("report descriptor longer than 4096 bytes");
  HidReportDescriptor d;
  Globals g;
  std::vector<Globals> stack;
  std::vector<uint16_t> usages;
  uint32_t usage_min = 0;
  bool have_usage_min = false;
  size_t depth = 0;
  // Bits placed so far for each report type and id. Items of different reports may alternate in
  // the descriptor, so each report needs a running offset of its own.
  std::map<std::pair<ReportType, uint8_t>, uint32_t> bits_used;

  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t prefix = bytes[i];
    if (prefix == 0xFE) {  // long item: size, tag, data
      if (i + 2 >= bytes.size()) return make_error("report descriptor cut short in a long item");
      const size_t size = bytes[i + 1];
      if (i + 3 + size > bytes.size()) return make_error("report descriptor cut short in a long item");
      // Long items are stepped over whole, as nothing in them is used: a data size of 5 moves on
      // by 8 bytes.
      i += 3 + size;
      continue;
    }
    // Prefix 0x27, for example, has size code 3, meaning four data bytes, type 1 (global) and tag
    // 2, the logical maximum.
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + size > bytes.size()) return make_error("report descriptor cut short");
    const uint8_t* data = &bytes[i + 1];
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    // Both readings are prepared because the tag decides which applies: limits and exponent are
    // signed, while sizes, counts, ids and usages are not.
    const int32_t sval = signed_value(data, size);
    const uint32_t uval = unsigned_value(data, size);
    i += 1 + size;

    if (type == 1) {  // global
      switch (tag) {
        case 0: g.usage_page = uint16_t(uval); break;
        case 1: g.logical_min = sval; break;
        case 2: g.logical_max = sval; break;
        case 3: g.physical_min = sval; break;
        case 4: g.physical_max = sval; break;
        case 5: g.unit_exponent = sval; break;
        case 7: g.report_size = uval; break;
        case 8:
          // The HID standard reserves id 0, and a larger id would not fit the report's one id
          // byte.
          if (uval == 0 || uval > 255) return make_error("report id out of range");
          g.report_id = uint8_t(uval);
          d.uses_report_ids = true;
          break;
        case 9: g.report_count = uval; break;
        case 10:
          if (stack.size() >= kMaxPushDepth) return make_error("report descriptor pushes too deep");
          stack.push_back(g);
          break;
        case 11:
          if (stack.empty()) return make_error("report descriptor pops an empty stack");
          g = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
    } else if (type == 2) {  // local
      if (tag == 0) {
        if (usages.size() >= kMaxUsages) return make_error("too many usages in one field");
        usages.push_back(uint16_t(uval));
      } else if (tag == 1) {
        usage_min = uval & 0xFFFF;
        have_usage_min = true;
      } else if (tag == 2 && have_usage_min) {
        const uint32_t hi = uval & 0xFFFF;
        // The order test comes first so that the unsigned difference cannot wrap. With no usages
        // collected yet, 0 to 255 still fits (255 < 256) and 0 to 256 is refused.
        if (hi < usage_min || hi - usage_min >= kMaxUsages - usages.size())
          return make_error("usage range out of bounds");
        for (uint32_t u = usage_min; u <= hi; ++u) usages.push_back(uint16_t(u));
        have_usage_min = false;
      }
    } else if (type == 0) {  // main
      if (tag == 10) {  // collection
        if (depth >= kMaxCollectionDepth) return make_error("collections nested too deep");
        // Only the outermost collection counts as an application; the usage given just before it
        // names it, or 0 when there was none.
        if (depth == 0) d.applications.push_back({g.usage_page, usages.empty() ? uint16_t(0) : usages.front()});
        ++depth;
      } else if (tag == 12) {  // end collection
        if (depth == 0) return make_error("end of a collection that never began");
        --depth;
      } else if (tag == 8 || tag == 9 || tag == 11) {
        const ReportType rt = tag == 8 ? ReportType::Input : tag == 9 ? ReportType::Output : ReportType::Feature;
        if (g.report_size > 32) return make_error("field wider than 32 bits");
        uint32_t& used = bits_used[{rt, g.report_id}];
        // Multiplied in 64 bits because the count is still unchecked: 32 times a large 32-bit
        // count would wrap and slip under the limit.
        const uint64_t bits = uint64_t(g.report_size) * g.report_count;
        if (used + bits > kMaxReportBits) return make_error("report longer than 1024 bytes");
        if (d.fields.size() >= kMaxFields) return make_error("too many fields");
        HidField f;
        f.type = rt;
        f.report_id = g.report_id;
        f.bit_offset = used;
        f.bits = uint16_t(g.report_size);
        f.count = uint16_t(g.report_count);
        // Bit 0 marks a constant and a clear bit 1 an array: 0x02 is a variable field, 0x00 an
        // array, 0x03 constant padding. Padding is kept as a field too, because it takes up room
        // in the report.
        f.is_constant = uval & 1;
        f.is_array = !(uval & 2);
        f.usage_page = g.usage_page;
        f.usages = usages;
        f.logical_min = g.logical_min;
        f.logical_max = g.logical_max;
        f.physical_max = g.physical_max;
        f.unit_exponent = g.unit_exponent;
        d.fields.push_back(std::move(f));
        used += uint32_t(bits);
        uint16_t& len = length_of(d, rt);
        // The longest report of the type sets the length, with part bytes rounded up: 13 bits need
        // 2 bytes and the id byte makes 3. The id byte is counted even when the descriptor names
        // no ids.
        len = std::max<uint16_t>(len, uint16_t(1 + (used + 7) / 8));
      }
      // Every main item ends the local state, collections included, so a collection's usage does
      // not leak into the first field inside it.
      usages.clear();
      have_usage_min = false;
    }
  }
  return d;
}

bool set_selector(const HidReportDescriptor& d, uint8_t report_id, uint16_t selector,
                  std::vector<uint8_t>& report) {
  for (const auto& f : d.fields) {
    if (f.type != ReportType::Feature || f.report_id != report_id || !f.is_array) continue;
    const auto it = std::find(f.usages.begin(), f.usages.end(), selector);
    if (it == f.usages.end()) continue;
    // With logical_min 1, the third usage of the array is written as 1 + 2 = 3. The first matching
    // field decides: if the buffer is too short for it, no other field is tried.
    return write_bits(report, f.bit_offset, f.bits, f.logical_min + (it - f.usages.begin()));
  }
  return false;
}

bool set_usage_value(const HidReportDescriptor& d, uint8_t report_id, uint16_t usage, int64_t value,
                     std::vector<uint8_t>& report) {
  for (const auto& f : d.fields) {
    if (f.type != ReportType::Feature || f.report_id != report_id || f.is_array) continue;
    if (std::find(f.usages.begin(), f.usages.end(), usage) == f.usages.end()) continue;
    // The value is not compared with the logical limits, and only its low bits are kept: 300 in an
    // 8-bit field becomes 44. Callers must pass a value that fits.
    return write_bits(report, f.bit_offset, f.bits, value);
  }
  return false;
}

}  // namespace ondara::head
