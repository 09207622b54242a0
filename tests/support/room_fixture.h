#pragma once
// The rooms and speaker arrangements as the interface sends them to the
// engine (tests/fixtures/rooms/interface_rooms.json, kept equal to the
// interface by ui/src/spatial/room_level_fixture.test.ts), and their replay
// through any command caller.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "util/result.h"

namespace ondara::test {

struct FixtureCall {
  std::string name;
  std::string args_json;
};

struct InterfaceRoom {
  std::string id, name;
  std::vector<FixtureCall> calls;
};

struct InterfaceRooms {
  std::vector<InterfaceRoom> rooms;
  std::map<std::string, std::vector<FixtureCall>> arrangements;
};

Result<InterfaceRooms> load_interface_rooms();

// Runs `calls` through `call` (command name, arguments → the answer's JSON
// text, or an error). Sources the calls create get the engine's ids: a later
// `sourceId` naming the interface's id is given the engine's.
using CommandCaller = std::function<Result<std::string>(const std::string&, const std::string&)>;
Result<void> replay_calls(const std::vector<FixtureCall>& calls, const CommandCaller& call);

}  // namespace ondara::test
