/*
 * Serialises one tagger result field by field through the JSON writer; an absent result becomes
 * the text null, and a silent one is still written in full with its flag set.
 */
#include "audio/analysis/content_tags.h"

#include "util/json/writer.h"

namespace ondara {

std::string write_content_tags(const std::optional<ContentTags>& tags) {
  if (!tags) return "null";
  JsonOut out;
  out.begin_object();
  out.key("speech");
  out.f32(tags->speech);
  out.key("music");
  out.f32(tags->music);
  out.key("singing");
  out.f32(tags->singing);
  out.key("rap");
  out.f32(tags->rap);
  out.key("at_secs");
  out.f32(tags->at_secs);
  out.key("infer_ms");
  out.f32(tags->infer_ms);
  out.key("silent");
  out.boolean(tags->silent);
  out.end_object();
  return std::move(out.text);
}

}  // namespace ondara
