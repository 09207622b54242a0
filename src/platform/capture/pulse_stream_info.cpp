/*
 * Turns the server's property lists and playback records into the capture layer's own types. The
 * property readers accept a null list and treat it like a missing key, and stream_from_info
 * combines them with the record's plain fields.
 */
#include "platform/capture/pulse_stream_info.h"

#include <charconv>
#include <string_view>

namespace ondara::platform::pulse {

std::optional<uint32_t> pid_property(const pa_proplist* list) {
  const char* text = list ? pa_proplist_gets(list, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text) return std::nullopt;
  const std::string_view view(text);
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  // The whole text must be digits that fit 32 bits: "1234" gives 1234, while "12x" stops early,
  // "4294967296" overflows and "" has no digits, so all three give none.
  if (ec != std::errc{} || ptr != view.data() + view.size() || view.empty()) return std::nullopt;
  return value;
}

std::string text_property(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

std::optional<std::string> optional_property(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  if (!value) return std::nullopt;
  return std::string(value);
}

// Absent properties stay none rather than becoming empty text, because the stream memory code
// picks applications by which properties are present.
StreamIdentity identity_from(const pa_proplist* list) {
  return {optional_property(list, PA_PROP_MEDIA_ROLE),
          optional_property(list, PA_PROP_APPLICATION_ID),
          optional_property(list, PA_PROP_APPLICATION_NAME),
          optional_property(list, PA_PROP_MEDIA_NAME)};
}

PlayingStream stream_from_info(const pa_sink_input_info& info) {
  PlayingStream s;
  s.index = info.index;
  s.pid = pid_property(info.proplist);
  s.binary = text_property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
  s.corked = info.corked != 0;
  s.rate = info.sample_spec.rate;
  // The loudest channel as a fraction of PA_VOLUME_NORM: channels at 100% and 50% give 1.0, and
  // amplification above 100% gives more than 1.
  s.volume =
      static_cast<float>(static_cast<double>(pa_cvolume_max(&info.volume)) / PA_VOLUME_NORM);
  s.identity = identity_from(info.proplist);
  return s;
}

}  // namespace ondara::platform::pulse
