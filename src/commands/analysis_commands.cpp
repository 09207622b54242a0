/*
 * Lets the page read the two track analyses and the content tags, and restart the analysis. An
 * analysis read copies the record while the engine mutex is held and builds the JSON afterwards; a
 * restart changes the same state under the same mutex.
 */
#include "commands/analysis_commands.h"

#include <mutex>
#include <optional>

#include "audio/analysis/content_tags.h"
#include "audio/analysis/track_analysis.h"
#include "audio/engine/audio_engine.h"

namespace ondara::commands {
namespace {

// The record is copied under the engine mutex and written after it.
CommandAnswer answer_analysis(CommandCall& call, TrackAnalyzer EngineState::*analyzer) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  std::optional<TrackAnalysis> record;
  {
    std::lock_guard lock(engine->engine->mutex);
    // The member pointer picks the track or the source analyzer, so both commands share one path.
    record = (engine->engine->state.*analyzer).result();
  }
  return write_track_analysis(record);
}

}  // namespace

CommandAnswer get_track_analysis(CommandCall& call) {
  return answer_analysis(call, &EngineState::track_analyzer);
}

CommandAnswer get_source_analysis(CommandCall& call) {
  return answer_analysis(call, &EngineState::source_analyzer);
}

CommandAnswer reset_track_analysis(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  // One lock spans all three steps, so no reader that takes this mutex sees them half done.
  std::lock_guard lock(engine->engine->mutex);
  EngineState& s = engine->engine->state;
  s.track_analyzer.reset();
  s.source_analyzer.reset();
  s.tagger_feed.clear();  // the tagger, too, waits for fresh audio
  return answer_null();
}

CommandAnswer get_content_tags(CommandCall& call) {
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  return write_content_tags(engine->tag_slot->read());
}

}  // namespace ondara::commands
