/*
 * Checks the journal that records how far the conversion of a packet has come: its text form, the
 * refusal of damaged text, and the cutting back of output files to a recorded checkpoint. One
 * sample record serves both the round trip and the damaged variants, which are made by small
 * changes to its good text. CutBack runs on a file system that can play a power cut, so the checks
 * after it see what was made durable.
 */
#include "fidonet/packet_journal.h"

#include <gtest/gtest.h>

#include "support/power_cut_file_system.h"

namespace tarnmere {
namespace {

using testing::PowerCutFileSystem;

JournalRecord Sample() {
  JournalRecord r;
  r.packet = "/var/spool/out/0000ABCD.PKT";
  r.state = JournalState::kConverting;
  r.messages = 1234;
  r.offset = 98765;
  r.prefix_hash = 0xF00DFACE12345678ULL;
  r.hash_kind = FingerprintKind::kStripes;
  r.damaged = true;
  r.pending = "/var/spool/uucp/remote/4m0A1B.XQT";
  r.pending_offset = 99001;
  r.pending_hash = 0x0123456789ABCDEFULL;
  // A link puts two paths on one line and either may hold blanks, so the text form gives the
  // length of the first: 33 for this link, 21 for the next.
  r.links = {{"/var/spool/uucp/remote/4m0A1C.tmp", "/var/spool/uucp/remote/4m0A1C.XQT"},
             {"/spool dir/4n0A1D.tmp", "/spool dir/4n0A1D.XQT"}};
  r.converted = {{"/var/spool/out/0000ABCC.PKT", 70000, 69998, 0x1122334455667788ULL},
                 {"/out dir/a b.pkt", 60, 60, 0}};
  // The flag tells whether the file existed at the checkpoint. An empty file (true, 0) must stay
  // distinct from one not yet made (false, 0), because CutBack removes the latter.
  r.outputs = {{"/soup/mail.msg", true, 4000}, {"/soup/news.msg", false, 0},
               {"/soup dir/REPLIES", true, 0}};
  return r;
}

TEST(PacketJournalTest, RecordsSurviveTheirTextForm) {
  JournalRecord r = Sample();
  EXPECT_EQ(DecodeJournal(EncodeJournal(r)), r);
  r.state = JournalState::kDone;
  // Needs more than 32 bits, so a size narrowed on the way would not compare equal.
  r.packet_size = 1ULL << 40;
  r.pending.clear();  // with no pending file its offset and hash are not kept
  r.pending_offset = r.pending_hash = 0;
  r.outputs.clear();
  r.links.clear();
  r.converted.clear();
  r.hash_kind = FingerprintKind::kFnv64;  // as earlier versions wrote it: no line for it
  r.damaged = false;
  EXPECT_EQ(DecodeJournal(EncodeJournal(r)), r);
  r.state = JournalState::kDamaged;
  EXPECT_EQ(DecodeJournal(EncodeJournal(r)), r);
}

// Anything but a whole journal is refused: a journal is only ever replaced
// whole, so a damaged one was made by something else.
TEST(PacketJournalTest, DamagedTextIsRefused) {
  const std::string good = EncodeJournal(Sample());
  std::vector<std::string> bad = {
      "",
      good.substr(0, good.size() - 5),  // no "End"
      "Tarnmere packet journal 2" + good.substr(good.find("\r\n")),
      good + "x",
  };
  // Each entry is the text to find, a bar, and its replacement. With Link 34 the first path would
  // swallow the blank between the two paths, and with the first path of Link 21 taken out, the 21
  // characters use up the line and leave no second path.
  for (const char* from_to : {"State converting|State resting", "Messages 1234|Messages 12x",
                              "Offset 98765|Offset -1", "Hash F00DFACE12345678|Hash F00D",
                              "Damaged 1|Damaged 2", "Output 4000 /soup/mail.msg|Output 4000",
                              "Packet /var/spool/out/0000ABCD.PKT|Packet",
                              "Link 33 /var|Link 34 /var", "Link 33 /var|Link 0 /var",
                              "Link 33 /var|Link x /var", "Link 21 /spool dir/4n0A1D.tmp |Link 21 ",
                              "Converted 70000 69998 |Converted 70000 ",
                              "Converted 70000 69998 1122|Converted 70000 69998 11",
                              "0000000000000000 /out dir/a b.pkt\r\n|0000000000000000\r\n",
                              "Converted 60 60|Converted 6x 60", "Fingerprint stripes|Fingerprint fnv"}) {
    std::string s = from_to;
    std::string from = s.substr(0, s.find('|')), to = s.substr(s.find('|') + 1);
    std::string text = good;
    // If an entry no longer matches the sample, find gives npos and replace throws, so the entry
    // cannot pass without testing anything.
    text.replace(text.find(from), from.size(), to);
    bad.push_back(text);
  }
  for (const std::string& text : bad) EXPECT_FALSE(DecodeJournal(text)) << text;
}

// A journal as runs that recorded each job before writing it left it.
TEST(PacketJournalTest, JournalWithOnePendingJobIsStillRead) {
  // There is no Fingerprint, Link, Converted or Output line here, and decoding must do without
  // them. Pending holds the offset, the hash and then the path.
  const std::string text =
      "Tarnmere packet journal 1\r\nPacket /site/out/1.pkt\r\nState converting\r\n"
      "Messages 2\r\nOffset 418\r\nHash 00000000DEADBEEF\r\nSize 0\r\nDamaged 0\r\n"
      "Pending 512 00000000FEEDF00D /site/spool/4m2A0F.XQT\r\nEnd\r\n";
  std::optional<JournalRecord> r = DecodeJournal(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->messages, 2u);
  EXPECT_EQ(r->pending, "/site/spool/4m2A0F.XQT");
  EXPECT_EQ(r->pending_offset, 512u);
  EXPECT_EQ(r->pending_hash, 0xFEEDF00Du);
  EXPECT_TRUE(r->links.empty());
  // The text must come back byte for byte, so empty lists and the hash kind assumed without a
  // Fingerprint line may not add lines of their own.
  EXPECT_EQ(EncodeJournal(*r), text);
}

TEST(PacketJournalTest, CutBackRestoresTheOutputsOfTheCheckpoint) {
  PowerCutFileSystem fs;
  fs.MakeDirectory("/soup");
  fs.PutDurable("/soup/mail.msg", "0123456789");
  fs.PutDurable("/soup/news.msg", "new file after the checkpoint");
  fs.PutDurable("/soup/REPLIES", "ab");  // taken away and begun anew by the transport
  PacketJournal journal(fs, "/");
  // mail.msg goes from 10 bytes back to 4. news.msg did not exist at the checkpoint and is
  // removed. REPLIES is already shorter than its mark of 20 and must not be padded. gone is
  // missing, which is neither an error nor a reason to make it again.
  std::vector<OutputMark> marks = {{"/soup/mail.msg", true, 4},
                                   {"/soup/news.msg", false, 0},
                                   {"/soup/REPLIES", true, 20},
                                   {"/soup/gone", true, 7}};
  uint64_t cut = 0;
  std::string failed;
  int error = 0;
  ASSERT_TRUE(journal.CutBack(marks, &cut, &failed, &error));
  // 6 bytes from mail.msg and all 29 of news.msg; the other two marks add nothing.
  EXPECT_EQ(cut, 6u + 29u);
  fs.PowerCut();  // and it is durable
  EXPECT_EQ(fs.Read("/soup/mail.msg"), std::optional<std::string>("0123"));
  EXPECT_FALSE(fs.Read("/soup/news.msg"));
  EXPECT_EQ(fs.Read("/soup/REPLIES"), std::optional<std::string>("ab"));
  EXPECT_FALSE(fs.Read("/soup/gone"));
}

}  // namespace
}  // namespace tarnmere
