#include "undo/undo_journal.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../desktop/temp_dir.h"
#include "platform/routing/simulated_routing_layer.h"
#include "routing/default_output_journal.h"
#include "routing/render_endpoints.h"
#include "routing/routing_restore.h"
#include "undo/guardian.h"
#include "util/log.h"

namespace ondara {
namespace {

using testing_support::TempDir;

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every message shape, whole and cut into single bytes (a socket may hand
// them over in any pieces), and the faults that stop the reader.
TEST(UndoMessageReader, KeepsTheLastVersionOfEachSection) {
  const std::string stream = undo_put_message("a.json", "one") +
                             undo_put_message("b.json", "line\nwith break") +
                             undo_put_message("a.json", "two") + undo_clear_message("b.json") +
                             undo_put_message("c.json", "");
  for (bool bytewise : {false, true}) {
    UndoMessageReader reader;
    if (bytewise)
      for (char c : stream) reader.feed(std::string_view(&c, 1));
    else
      reader.feed(stream);
    EXPECT_FALSE(reader.broken);
    EXPECT_FALSE(reader.done);
    EXPECT_EQ(reader.versions, (std::map<std::string, std::string>{{"a.json", "two"},
                                                                    {"c.json", ""}}));
    reader.feed(kUndoDoneMessage);
    EXPECT_TRUE(reader.done);
  }
  for (const char* bad : {"put ../x 1\nx", "put a.json\n", "put a.json 1x\nx", "hello\n",
                          "clear /etc/passwd\n", "put a.json 99999999999\n"}) {
    SCOPED_TRACE(bad);
    UndoMessageReader reader;
    reader.feed(bad);
    EXPECT_TRUE(reader.broken);
    EXPECT_TRUE(reader.versions.empty());
  }
}

// Writes go to a 0600 file and to the guardian; clears remove the file; after
// finish nothing more is sent.
TEST(UndoJournal, WritesFilesPrivatelyAndTellsTheGuardian) {
  TempDir dir;
  std::string sent;
  UndoJournal journal(dir.path, {[&](std::string_view m) { sent.append(m); }});
  ASSERT_TRUE(journal.write("x.json", "{\"a\":1}").ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "x.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(dir.path / "x.json"), "{\"a\":1}");
  ASSERT_TRUE(journal.clear("x.json").ok());
  EXPECT_FALSE(std::filesystem::exists(dir.path / "x.json"));
  EXPECT_TRUE(journal.clear("x.json").ok());  // already gone
  EXPECT_EQ(journal.write("../x.json", "{}").error_text(), "not a journal file name: ../x.json");
  journal.finish();
  ASSERT_TRUE(journal.write("y.json", "2").ok());
  EXPECT_EQ(sent, undo_put_message("x.json", "{\"a\":1}") + undo_clear_message("x.json") +
                      undo_clear_message("x.json") + "done\n");
}

struct Recorder {
  std::vector<std::string> replayed;
  UndoSection section(const std::string& file) {
    return {file, [this](const std::string& content) { replayed.push_back(content); }};
  }
};

// The guardian's loop on a real socket: the end of the stream without "done"
// replays the sections whose files still hold the last version sent; "done"
// replays nothing; a file changed or removed since is left to its owner.
TEST(UndoGuardian, ReplaysOnlyWhenTheProgramDiesWithoutGoodbye) {
  for (bool goodbye : {false, true}) {
    SCOPED_TRACE(goodbye);
    TempDir dir;
    Recorder recorder;
    const UndoSections sections = {recorder.section("a.json"), recorder.section("b.json"),
                                   recorder.section("c.json")};
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread guardian([&] { run_guardian(pair[1], dir.path, sections); });
    UndoJournal journal(dir.path, {[&](std::string_view m) {
                          ASSERT_EQ(::write(pair[0], m.data(), m.size()), ssize_t(m.size()));
                        }});
    ASSERT_TRUE(journal.write("a.json", "old").ok());
    ASSERT_TRUE(journal.write("a.json", "new").ok());
    ASSERT_TRUE(journal.write("b.json", "b").ok());
    ASSERT_TRUE(journal.write("c.json", "c").ok());
    // A newer run rewrote c.json meanwhile: not the guardian's any more.
    std::ofstream(dir.path / "c.json") << "newer run";
    if (goodbye) journal.finish();
    ::close(pair[0]);
    guardian.join();
    ::close(pair[1]);
    if (goodbye) {
      EXPECT_TRUE(recorder.replayed.empty());
      EXPECT_TRUE(std::filesystem::exists(dir.path / "a.json"));
    } else {
      EXPECT_EQ(recorder.replayed, (std::vector<std::string>{"new", "b"}));
      EXPECT_FALSE(std::filesystem::exists(dir.path / "a.json"));
      EXPECT_FALSE(std::filesystem::exists(dir.path / "b.json"));
    }
    EXPECT_EQ(read(dir.path / "c.json"), "newer run");
  }
}

// A start replays every file a dead run left, once.
TEST(UndoJournal, StartReplaysLeftFilesOnce) {
  TempDir dir;
  Recorder recorder;
  std::ofstream(dir.path / "a.json") << "left";
  const UndoSections sections = {recorder.section("a.json"), recorder.section("b.json")};
  EXPECT_EQ(replay_left_undo_journal(dir.path, sections), 1u);
  EXPECT_EQ(replay_left_undo_journal(dir.path, sections), 0u);
  EXPECT_EQ(recorder.replayed, std::vector<std::string>{"left"});
}

// The armed output in the journal: arming writes it, disarming and a done
// restore clear it; its replay hands the default back only while the default
// is a virtual device.
TEST(DefaultOutputJournal, FollowsTheArmedOutputAndReplaysOverVirtualOnly) {
  TempDir dir;
  auto sim = platform::make_simulated_routing();
  platform::add_sink(*sim, {{"speakers", "Speakers", "pci", "alsa", "sound"}});
  platform::add_sink(*sim, {{"ondara_cable", "Ondara Audio", "", "", "abstract"}});
  auto routing =
      std::make_shared<const platform::RoutingLayer>(platform::make_simulated_routing_layer(sim));
  RoutingRestore restore;
  restore.journal = std::make_shared<UndoJournal>(dir.path, GuardianLink{});
  const auto file = dir.path / kDefaultOutputJournalFile;

  arm_routing_restore(restore, "speakers");
  EXPECT_EQ(read(file), R"({"restore":"speakers"})");
  arm_routing_restore(restore, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
  arm_routing_restore(restore, "speakers");
  platform::set_simulated_default(*sim, "ondara_cable");
  ASSERT_TRUE(restore_default_output(restore, *routing).ok());
  EXPECT_FALSE(std::filesystem::exists(file));

  std::vector<std::string> lines;
  log_set_sink([&](std::string_view l) { lines.emplace_back(l); });
  const UndoSections sections = {default_output_undo_section(routing)};
  platform::set_simulated_default(*sim, "ondara_cable");
  std::ofstream(file) << default_output_journal("speakers");
  replay_left_undo_journal(dir.path, sections);
  EXPECT_EQ(*default_render_endpoint_id(*routing), "speakers");
  // The listener chose a real output since: left alone.
  platform::add_sink(*sim, {{"usb", "USB", "usb", "alsa", "sound"}});
  platform::set_simulated_default(*sim, "usb");
  std::ofstream(file) << default_output_journal("speakers");
  replay_left_undo_journal(dir.path, sections);
  EXPECT_EQ(*default_render_endpoint_id(*routing), "usb");
  std::ofstream(file) << "{\"restore\":";
  replay_left_undo_journal(dir.path, sections);
  log_flush();
  log_set_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[ondara] default output handed back to speakers after an unclean exit",
                       "[ondara] default output journal unreadable, left alone"}));
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace ondara
