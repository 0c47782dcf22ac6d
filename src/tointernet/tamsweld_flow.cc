/*
 * Turns routed messages into UUCP jobs that stay staged in writer_ until a whole block is
 * committed. Convert prepares the writer, sweeps the spool and starts the packet loop, which comes
 * back through WriteMessage; ConvertMessage then routes the message and calls Write. MakeDurable,
 * StagedLinks and CommitStaged carry a block from temporary names to its execute files, while
 * AdoptLinks and AbandonPending deal with jobs an earlier run left unfinished.
 */
#include "tointernet/tamsweld_flow.h"

#include <cerrno>
#include <optional>
#include <set>

#include "core/text.h"
#include "soup/soup_format.h"
#include "tointernet/address_translation.h"

namespace tarnmere {

TamsweldFlow::TamsweldFlow(Run& run, size_t packet_block_size)
    : run_(run),
      reader_(run.fs(), packet_block_size),
      writer_(run.fs(), run.rt().clock, run.rt().random, run,
              run.StartDirectory() + std::string(kMessageIdStateFileName)) {}

void TamsweldFlow::Convert(uint64_t checkpoint_interval) {
  const ProgramIdentity& id = run_.identity();
  writer_.SetSpoolMailerId(id.name + std::string(TrimBlanks(id.version)) + kPlatformTag);
  writer_.ResetSpool();
  // SetSpoolDir empties the record of names seen in the directory and SweepSpool fills it, so the
  // sweep has to come after.
  writer_.SetSpoolDir(run_.config.SpoolDir);
  // From here FinishJob only stages a job; otherwise it would move each execute file into place at
  // once, before a journal could record it.
  writer_.SetBlockMode(true);
  SweepSpool();
  ConvertOutbound(run_, reader_, *this, checkpoint_interval);
}

// Gathers the job names the journals still hold, from pending and links alike, and has the writer
// spare them; without that the sweep could delete files AdoptLinks needs.
void TamsweldFlow::SweepSpool() {
  std::set<std::string> pending;
  PacketJournal journal(run_.fs(), run_.config.StartDir);
  for (const std::string& path : journal.List()) {
    bool unreadable = false;
    std::optional<JournalRecord> record = journal.Load(path, &unreadable);
    if (!record) continue;
    std::vector<std::string> execute_files;
    if (!record->pending.empty()) execute_files.push_back(record->pending);
    for (const PendingLink& link : record->links) execute_files.push_back(link.target);
    for (const std::string& execute_file : execute_files) {
      // "/spool/4m12AB.XQT" gives "4m12AB". A path without a slash is kept whole, as npos + 1 is
      // 0; the size test keeps the subtraction from wrapping.
      const std::string name = execute_file.substr(execute_file.rfind('/') + 1);
      if (name.size() > 4) pending.insert(name.substr(0, name.size() - 4));
    }
  }
  for (const std::string& name : writer_.SweepLeftovers(pending)) {
    run_.Warn(Displayable("Removed " + name +
                          ", left in the spool directory by a run that was stopped while "
                          "writing it"));
  }
}

bool TamsweldFlow::ConvertToSpool(const PktMessage& message) {
  return ConvertMessage(run_, message, *this);
}

InternetWriter::Outcome TamsweldFlow::Write(const PktMessage& source,
                                            const InternetMessage& message,
                                            const BodyLines& body) {
  if (message.kind == InternetKind::kNews && !ValidNewsgroupName(message.newsgroups)) {
    // rnews would hand the server an article it refuses, and the batch
    // cannot be taken back once the job is out.
    run_.Warn(Displayable("Could not post msg from " + source.fromName + " in area " +
                          source.area + " (" + source.subject + "): " + message.newsgroups +
                          " is no newsgroup name a news server takes - skipped"));
    return Outcome::kSkipped;
  }
  SpoolHeaders values;
  values.Sender = message.sender;
  values.Newsgroups = message.newsgroups;
  values.Recipient = message.recipient;
  values.ReplyTo = message.reply_to;
  values.Organization = message.organization;
  values.Subject = message.subject;
  values.Charset = message.charset;
  values.SenderName = message.sender_name;
  // BeginJob clears the extra header lines, so each AddHeaderLine must follow it.
  writer_.BeginJob(values);
  writer_.AddHeaderLine("X-Mailer: " + writer_.SpoolMailerId() + "/Wuucp" +
                        std::string(SpoolWriter::WuucpVersion()));
  writer_.AddHeaderLine(SpoolWriter::kXFilesLine);
  if (!message.charset.empty()) {
    writer_.AddHeaderLine("MIME-Version: 1.0");
    writer_.AddHeaderLine("Content-Type: text/plain; charset=" + message.charset);
    writer_.AddHeaderLine("Content-Transfer-Encoding: 8bit");
  }

  // Names, subjects and areas hold whatever a FidoNet user typed; none of it
  // may reach the operator's terminal or the log as a control sequence.
  const std::string mail_text = "mail from " + message.sender + " to " + message.recipient;
  if (!writer_.WriteJob()) {
    if (writer_.last_error() == EINVAL) {
      // rmail takes its recipients as words of a command line; an address
      // that cannot stand there safely is no destination for this gate.
      const std::string named = "msg from " + source.fromName + " to " + message.recipient +
                                " (" + source.subject + ")";
      run_.Warn(Displayable(message.bounced
                                ? "Could not return " + named +
                                      " to its sender: no address rmail can take - dropped"
                                : "Could not hand " + named +
                                      " to rmail: no plain address - returned to its sender"));
      // WriteJob checks the addresses before it reserves a name, so there is no file to take back.
      // ConvertMessage answers with a second Write carrying the bounce, unless the routed message
      // was already one.
      return Outcome::kAddressRefused;
    }
    run_.Warn("Could not write Header to spool dir - " + FailureReason(writer_.last_error()));
    return Outcome::kFailed;
  }
  // WriteJob empties the body and opens the data file, and WriteBodyLine drops text while none is
  // open, so the body cannot be drawn earlier.
  body([&](std::string_view line) { writer_.WriteBodyLine(line); });
  if (!writer_.FinishJob()) {
    run_.Warn(Displayable("Could not add " + mail_text + " to spool - " +
                          FailureReason(writer_.last_error())));
    return Outcome::kFailed;
  }
  Console& con = run_.console();
  if (message.kind == InternetKind::kNews) {
    con.Write(Displayable("msg to " + message.newsgroups + " added to spool "));
  } else {
    con.Write(Displayable("msg " + mail_text + " added to spool "));
  }
  return Outcome::kWritten;
}

bool TamsweldFlow::MakeDurable(int* error) {
  if (writer_.StagedCount() == 0 || writer_.MakeStagedDurable()) return true;
  *error = writer_.last_error();
  return false;
}

std::vector<PendingLink> TamsweldFlow::StagedLinks() {
  std::vector<PendingLink> links;
  for (auto& [temp, target] : writer_.StagedLinks()) links.push_back({temp, target});
  return links;
}

// True does not mean that nothing is left: a job whose execute file name was taken meanwhile is
// written again under another name and stays staged. Its new link has to be recorded before the
// next commit, which removes the old files.
bool TamsweldFlow::CommitStaged(int* error) {
  if (writer_.CommitStaged()) return true;
  *error = writer_.last_error();
  return false;
}

// Takes over the jobs a journal recorded, for CommitStaged to finish. A job whose data file is
// locked elsewhere makes the result false, but the remaining links are still tried; a lost one
// does not, since waiting would not bring it back.
bool TamsweldFlow::AdoptLinks(const std::vector<PendingLink>& links) {
  bool free = true;
  for (const PendingLink& link : links) {
    switch (writer_.AdoptStaged(link.temp, link.target)) {
      case SpoolWriter::Adoption::kBusy:
        free = false;
        break;
      case SpoolWriter::Adoption::kLost:
        run_.Warn(Displayable("The data file of the job " + link.target +
                              " was removed before the job could be completed; the job is lost"));
        break;
      case SpoolWriter::Adoption::kComplete:
      case SpoolWriter::Adoption::kStaged:
        break;
    }
  }
  return free;
}

void TamsweldFlow::AbandonPending(const std::string& execute_file) {
  // The job never appeared: what its writer had made of it goes, the
  // temporary file first, as everywhere a job is taken back (a writer
  // trusts that none is left without its data file once it has swept).
  const std::string stem = execute_file.substr(0, execute_file.size() - 4);
  FileSystem& fs = run_.fs();
  // With its execute file in place the job is out and still needs its data file.
  if (fs.Exists(execute_file)) return;
  bool removed = fs.Remove(stem + ".tmp");
  // Remove stands first so that it runs even when the temporary file was removed; the other way
  // round, || would skip it.
  removed = fs.Remove(stem + ".DAT") || removed;
  if (removed) fs.SyncDirectory(DirectoryOf(execute_file));
}

}  // namespace tarnmere
