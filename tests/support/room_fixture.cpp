/*
 * Turns the fixture's JSON into call lists, then runs such a list through a caller-supplied
 * function. Loading keeps each call's arguments as JSON text, and replay parses that text again
 * only to find and swap a source id. Both stop at the first error and return it; a replay that
 * fails midway leaves its earlier calls done.
 */
#include "support/room_fixture.h"

#include <fstream>
#include <sstream>

#include "util/json/reader.h"
#include "util/json/writer.h"

namespace ondara::test {
namespace {

Result<std::vector<FixtureCall>> read_calls(const JsonValue& list) {
  std::vector<FixtureCall> calls;
  for (const JsonValue& call : list.items) {
    // Checked before indexing, so a short entry is an error and not a read past the end. An empty
    // list passes and gives no calls.
    if (call.items.size() != 2 || call.items[0].kind != JsonValue::Kind::string)
      return make_error("a call is [name, args]");
    calls.push_back({call.items[0].string, json_text(call.items[1])});
  }
  return calls;
}

}  // namespace

Result<InterfaceRooms> load_interface_rooms() {
  std::ifstream in(std::string(ONDARA_TEST_FIXTURES) + "/rooms/interface_rooms.json");
  std::stringstream text;
  text << in.rdbuf();
  Result<JsonValue> parsed = json_parse_value(text.str());
  if (!parsed) return make_error("interface_rooms.json: " + parsed.error_text());
  InterfaceRooms out;
  const JsonValue* rooms = parsed->find("rooms");
  const JsonValue* arrangements = parsed->find("arrangements");
  if (!rooms || !arrangements) return make_error("interface_rooms.json: rooms and arrangements");
  for (const JsonValue& room : rooms->items) {
    const JsonValue* id = room.find("id");
    const JsonValue* name = room.find("name");
    const JsonValue* calls = room.find("calls");
    if (!id || !name || !calls) return make_error("a room is {id, name, calls}");
    auto read = read_calls(*calls);
    if (!read) return make_error(read.error_text());
    out.rooms.push_back({id->string, name->string, std::move(*read)});
  }
  for (const auto& [key, calls] : arrangements->members) {
    auto read = read_calls(calls);
    if (!read) return make_error(read.error_text());
    out.arrangements[key] = std::move(*read);
  }
  return out;
}

// Answers to create_audio_source are kept in call order, so the interface's id is the index of the
// engine's. If two creations answered 7 and 9, a later call with sourceId 1 is sent with 9. Calls
// without a sourceId go out with their text unchanged.
Result<void> replay_calls(const std::vector<FixtureCall>& calls, const CommandCaller& call) {
  // The interface's source ids count from 0 in creation order.
  std::vector<std::string> engine_ids;
  for (const FixtureCall& c : calls) {
    std::string args = c.args_json;
    Result<JsonValue> parsed = json_parse_value(args);
    if (!parsed) return make_error(parsed.error_text());
    if (const JsonValue* id = parsed->find("sourceId")) {
      // A source must be created earlier in the same list: ids do not carry over between replays.
      if (id->unsigned_integer >= engine_ids.size()) return make_error("unknown source in " + args);
      JsonValue changed = *parsed;
      // The stored answer is JSON text, so it is parsed to keep its own type, a number staying a
      // number.
      changed.members["sourceId"] = *json_parse_value(engine_ids[id->unsigned_integer]);
      args = json_text(changed);
    }
    Result<std::string> answer = call(c.name, args);
    if (!answer) return make_error(c.name + ": " + answer.error_text());
    if (c.name == "create_audio_source") engine_ids.push_back(*answer);
  }
  return {};
}

}  // namespace ondara::test
