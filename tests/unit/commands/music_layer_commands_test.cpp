// The music-layer commands called by name: layers become mixer sources fed
// by the separator, kept by key from one call to the next.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/engine/rate_preparation.h"
#include "command_harness.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

using test::call_now;

// One layer element, escaped for the layersJson text argument.
std::string layer(const std::string& key, float gain = 1.0f, const std::string& name = "L") {
  return R"({\"key\":\")" + key + R"(\",\"name\":\")" + name +
         R"(\",\"low_hz\":100,\"high_hz\":4000,\"mode\":\"full\",\"transient\":0,\"gain\":)" +
         std::to_string(gain) + R"(,\"azimuth\":-30,\"elevation\":0,\"distance\":2})";
}

std::string layers_args(const std::vector<std::string>& layers) {
  std::string list;
  for (const std::string& l : layers) list += (list.empty() ? "" : ",") + l;
  return R"({"layersJson":"[)" + list + R"(]"})";
}

struct MusicLayerCommands : ::testing::Test {
  std::shared_ptr<AudioEngine> audio = std::make_shared<AudioEngine>();
  CommandContext context;

  void SetUp() override {
    audio->engine = test::make_test_engine();
    context.managed.engine = audio;
  }
  std::string ok(const std::string& name, const std::string& args) {
    const test::Answer a = call_now(context, name, args);
    EXPECT_TRUE(a.resolved) << name << " " << args << ": " << a.text;
    return a.text;
  }
  std::string rejected(const std::string& name, const std::string& args) {
    const test::Answer a = call_now(context, name, args);
    EXPECT_FALSE(a.resolved) << name << " " << args << ": " << a.text;
    return a.text;
  }
  SpatialState& spatial() { return audio->engine->state.spatial; }
  std::set<uint32_t> source_ids() {
    std::set<uint32_t> ids;
    for (const auto& s : spatial().objects.sources) ids.insert(s->id);
    return ids;
  }
  // Every separator layer feeds exactly one source, and nothing else is linked.
  void expect_each_layer_played_once() {
    std::multiset<uint32_t> linked;
    for (const auto& s : spatial().objects.sources)
      if (s->layer_id) linked.insert(*s->layer_id);
    std::multiset<uint32_t> layers;
    for (const auto& l : spatial().music.separator.layers()) layers.insert(l.id);
    EXPECT_EQ(linked, layers);
    EXPECT_EQ(spatial().music.entries.size(), layers.size());
  }
};

TEST_F(MusicLayerCommands, KeysKeepTheirLayersAndSources) {
  EXPECT_EQ(ok("create_audio_source", R"({"name":"mine","sourceType":"mono"})"), "0");
  const std::string first = layers_args({layer("vocals", -1.0f, "Vox"), layer("bass", 3.0f)});
  EXPECT_EQ(ok("apply_music_layers", first), R"("{\"bass\":2,\"vocals\":1}")");
  const std::string list = ok("get_all_sources", "{}");
  EXPECT_NE(list.find(R"(\"id\":1,\"name\":\"Vox\",\"type\":\"mono\",\"azimuth\":-30.0)"),
            std::string::npos) << list;
  EXPECT_NE(list.find(R"(\"gain\":0.000,\"directivity\":\"omni\",\"muted\":false,\"solo\":false,\"role\":\"auto\"},{\"id\":2)"),
            std::string::npos) << list;
  EXPECT_NE(list.find(R"(\"gain\":2.000,\"directivity\":\"omni\",\"muted\":false,\"solo\":false,\"role\":\"auto\"}])"),
            std::string::npos) << list;
  expect_each_layer_played_once();

  // The same list again: the same ids, nothing new.
  EXPECT_EQ(ok("apply_music_layers", first), R"("{\"bass\":2,\"vocals\":1}")");
  EXPECT_EQ(source_ids(), (std::set<uint32_t>{0, 1, 2}));
  EXPECT_EQ(spatial().music.separator.layers().size(), 2u);

  // A key twice makes one layer, the second element sets its gain; vanished
  // keys lose their sources, a source of create_audio_source stays.
  EXPECT_EQ(ok("apply_music_layers", layers_args({layer("drums", 0.5f), layer("drums", 1.5f)})),
            R"("{\"drums\":3}")");
  EXPECT_EQ(source_ids(), (std::set<uint32_t>{0, 3}));
  EXPECT_EQ(find_source(spatial().objects, 3)->gain, 1.5f);
  expect_each_layer_played_once();

  // After a rate change the layers, their ids and sources stay as they were.
  prepare_for_output(*audio->engine, 44100.0f, 2);
  EXPECT_EQ(ok("apply_music_layers", layers_args({layer("drums")})), R"("{\"drums\":3}")");
  expect_each_layer_played_once();

  EXPECT_EQ(ok("apply_music_layers", R"({"layersJson":"[]"})"), R"("{}")");
  EXPECT_EQ(source_ids(), (std::set<uint32_t>{0}));
  EXPECT_EQ(ok("apply_music_layers", layers_args({layer("a")})), R"("{\"a\":4}")");
  EXPECT_EQ(ok("clear_music_layers", "{}"), "null");
  EXPECT_EQ(source_ids(), (std::set<uint32_t>{0}));
  EXPECT_TRUE(spatial().music.separator.layers().empty());
  EXPECT_EQ(ok("apply_music_layers", layers_args({layer("a")})), R"("{\"a\":5}")");
  // Layer ids keep counting across a clear.
  EXPECT_EQ(spatial().music.separator.layers().front().id, 5u);
}

TEST_F(MusicLayerCommands, RefusalsChangeNothing) {
  ok("apply_music_layers", layers_args({layer("keep")}));
  for (int i = 0; i < 30; ++i) ok("create_audio_source", R"({"name":"s","sourceType":"mono"})");
  const std::string before = ok("get_all_sources", "{}");
  // 31 sources: "keep" stays, two new keys would make 33.
  EXPECT_EQ(rejected("apply_music_layers", layers_args({layer("keep"), layer("x"), layer("y")})),
            "at most 32 mixer sources");
  EXPECT_EQ(rejected("apply_music_layers", R"({"layersJson":"{}"})"),
            "invalid music layers JSON: invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(rejected("apply_music_layers", R"({"layersJson":"[{\"key\":\"k\"}]"})"),
            "invalid music layers JSON: missing field `name` at line 1 column 12");
  EXPECT_EQ(rejected("apply_music_layers", "{}"),
            "invalid args `layersJson` for command `apply_music_layers`: command apply_music_layers "
            "missing required key layersJson");
  EXPECT_EQ(ok("get_all_sources", "{}"), before);
  EXPECT_EQ(spatial().music.entries.size(), 1u);
  // Without "keep" both fit.
  EXPECT_EQ(ok("apply_music_layers", layers_args({layer("x"), layer("y")})),
            R"("{\"x\":31,\"y\":32}")");
}

}  // namespace
}  // namespace ondara
