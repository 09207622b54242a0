// The undo journal's text, its refusals, and the private sinks' names.
#include "capture/capture_journal.h"

#include <gtest/gtest.h>

#include <fstream>

#include "capture/process_tree.h"
#include "util/paths.h"

namespace ondara {
namespace {

// The text is compared byte for byte, so key order, the lack of spacing and the escaping of quotes
// and backslashes are all fixed here.
TEST(CaptureJournal, RoundTripsNamesWithQuotesAndSpaces) {
  platform::StreamIdentity id;
  id.application_name = "my \"player\"";
  // Set but empty still counts as set: the expected identity carries "media.name":"" and does not
  // drop the key.
  id.media_name = "";
  const CaptureJournal journal{"00ff",
                               {{"ondara_capture_00ff_42", 7}},
                               {{3, 42, "my \"player\" \\ app", "desk one", 0.5f,
                                 "ondara_capture_00ff_42", id}}};
  const std::string text = journal_text(journal);
  EXPECT_EQ(text,
            R"({"session":"00ff","sinks":[{"name":"ondara_capture_00ff_42","module":7}],)"
            R"("streams":[{"index":3,"pid":42,"binary":"my \"player\" \\ app",)"
            R"("original_sink":"desk one","volume":0.5,"moved_to":"ondara_capture_00ff_42",)"
            R"("identity":{"application.name":"my \"player\"","media.name":""}}]})");
  auto back = parse_journal(text);
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ(journal_text(*back), text);
  EXPECT_EQ(back->streams.at(0).identity, id);
}

// The stream has neither moved_to nor identity, and its volume is a whole number. Parsing must
// still succeed, with an empty name and a default identity in their place.
TEST(CaptureJournal, ReadsAJournalOfAnEarlierVersion) {
  auto back = parse_journal(
      R"({"session":"00ff","sinks":[],"streams":[{"index":3,"pid":42,"binary":"b",)"
      R"("original_sink":"desk","volume":1}]})");
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ(back->streams.at(0).moved_to, "");
  EXPECT_EQ(back->streams.at(0).identity, platform::StreamIdentity{});
}

TEST(CaptureJournal, RefusesDamagedText) {
  // This ends in "streams":[]}, so cutting three characters leaves the key without its value.
  const std::string good = journal_text({"ab", {}, {}});
  // The last case is valid JSON followed by blanks, so only its length can get it refused.
  const std::string cases[] = {
      good.substr(0, good.size() - 3),                       // truncated
      "{\"session\":\"\xff\",\"sinks\":[],\"streams\":[]}",  // not UTF-8
      R"({"session":"\ud800","sinks":[],"streams":[]})",     // lone surrogate
      R"({"session":"a","sinks":[{"name":"x","module":-1}],"streams":[]})",
      good + std::string(kJournalLimit, ' '),  // over 1 MiB
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_journal(text).ok()) << text.substr(0, 80);
}

TEST(CaptureJournal, ReadsNothingFromADamagedFile) {
  auto dir = make_private_temp_dir();
  ASSERT_TRUE(dir.ok());
  const auto path = *dir / "driverless-volumes.json";
  EXPECT_FALSE(read_journal(path).has_value());  // absent
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // next read.
  std::ofstream(path) << journal_text({"ab", {}, {}});
  ASSERT_TRUE(read_journal(path).has_value());
  // Opening for output truncates, so this replaces the good journal and does not append to it.
  std::ofstream(path) << "{\"session\":";
  EXPECT_FALSE(read_journal(path).has_value());
  delete_journal(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(*dir);
}

TEST(PrivateSinks, NameCarriesSessionAndPid) {
  EXPECT_EQ(private_sink_name("00ff", 42), "ondara_capture_00ff_42");
  EXPECT_EQ(private_sink_session("ondara_capture_00ff_42"), "00ff");
  EXPECT_EQ(private_sink_session("speakers"), "");
  EXPECT_EQ(new_session_id().size(), 16u);
  EXPECT_NE(new_session_id(), new_session_id());
}

// Pid n reaches 1 after n comparisons, counting itself: 32 just fits the limit and 33 does not.
// descends_from_any still finds 1 from 33, one process deeper.
TEST(ProcessTree, WalksAtMost32ProcessesAndStopsAtLoops) {
  platform::ProcessSnapshot chain;
  for (uint32_t pid = 2; pid <= 40; ++pid) chain[pid] = pid - 1;  // 40 → 39 → … → 1
  chain[1] = 0;
  EXPECT_TRUE(in_process_tree(32, 1, chain));   // 32 comparisons reach 1
  EXPECT_FALSE(in_process_tree(33, 1, chain));  // one too deep
  EXPECT_TRUE(descends_from_any(33, {1}, chain));
  // 10 and 11 are each other's parent and 12 is its own, so these walks end only if the loop is
  // noticed or the limit reached.
  const platform::ProcessSnapshot loop{{10, 11}, {11, 10}, {12, 12}};
  EXPECT_FALSE(in_process_tree(10, 5, loop));
  EXPECT_FALSE(in_process_tree(12, 5, loop));
  EXPECT_FALSE(descends_from_any(10, {5}, loop));
  EXPECT_TRUE(in_process_tree(7, 7, {}));  // no snapshot: only the root itself
  EXPECT_FALSE(in_process_tree(8, 7, {}));
  // Pid 0 matches nothing, not even itself as the root, unlike 7 above.
  EXPECT_FALSE(in_process_tree(0, 0, chain));
}

}  // namespace
}  // namespace ondara
