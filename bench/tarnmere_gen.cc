// Writes the benchmark feeds and runs the file-creation baseline; used by
// scripts/bench.
//
//   tarnmere_gen packets DIR N [SEED]  N FidoNet messages as DIR/%08X.PKT,
//                                      500 messages a packet
//   tarnmere_gen soup DIR N [SEED]     N Internet messages as DIR/AREAS and
//                                      one message file per area
//   tarnmere_gen area DIR MB [SEED]    one binary mail area (DIR/AREAS and
//                                      DIR/0000001.MSG) of at least MB
//                                      megabytes: the memory check of holmgate
//   tarnmere_gen files SIZES DIR       creates in DIR one file per line of
//                                      SIZES, of that many bytes: the least a
//                                      program writing those files must do
//
// Prints the number of messages and bytes written.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_data.h"

namespace tarnmere::bench {
namespace {

bool WriteFile(const std::string& path, const std::string& bytes) {
  // An existing file is emptied first, so a shorter one leaves no old tail behind. The directory
  // must already exist, as opening a stream does not create it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int WritePackets(const std::string& dir, uint64_t messages, uint64_t seed) {
  uint64_t bytes = 0;
  // first is the feed index of the next message, n the number of packets done. No messages means
  // no files, and still a successful run.
  for (uint64_t first = 0, n = 0; first < messages; first += kMessagesPerPacket, ++n) {
    const int count = static_cast<int>(std::min<uint64_t>(kMessagesPerPacket, messages - first));
    const std::string packet = FidoPacket(seed, first, count);
    char name[16];
    // File numbers start at 1, in eight upper-case hex digits: 00000001.PKT, and 0000000A.PKT for
    // the tenth.
    snprintf(name, sizeof name, "%08X.PKT", static_cast<unsigned>(n + 1));
    if (!WriteFile(dir + "/" + name, packet)) {
      fprintf(stderr, "tarnmere_gen: cannot write %s/%s\n", dir.c_str(), name);
      // Packets already written stay in the directory.
      return 1;
    }
    bytes += packet.size();
  }
  printf("%llu messages, %llu bytes\n", static_cast<unsigned long long>(messages),
         static_cast<unsigned long long>(bytes));
  return 0;
}

int WriteSoup(const std::string& dir, uint64_t messages, uint64_t seed) {
  // The files below are opened in this order, so the area of a message serves as index into both
  // lists.
  const std::vector<SoupAreaSpec> areas = SoupAreas();
  uint64_t bytes = 0;
  if (!WriteFile(dir + "/AREAS", AreasFileText(areas))) {
    fprintf(stderr, "tarnmere_gen: cannot write %s/AREAS\n", dir.c_str());
    return 1;
  }
  // Messages of all areas come mixed, so all 22 files stay open until the end. An area that gets
  // no message still has its empty file, as AREAS lists it.
  std::vector<std::unique_ptr<std::ofstream>> files;
  for (const auto& a : areas) {
    files.push_back(std::make_unique<std::ofstream>(dir + "/" + a.prefix + ".MSG",
                                                    std::ios::binary | std::ios::trunc));
  }
  for (uint64_t i = 0; i < messages; ++i) {
    const SoupFeedMessage m = SoupMessageOfFeed(seed, i);
    const std::string framed = FrameSoup(areas[m.area].encoding, m.bytes);
    files[m.area]->write(framed.data(), static_cast<std::streamsize>(framed.size()));
    // Counts the framing too, but not the AREAS file.
    bytes += framed.size();
  }
  for (auto& f : files) {
    // Closing writes out what is still buffered, so the test after it also sees a late disk error.
    // A failed open or write shows up here as well, because the stream keeps its error state.
    f->close();
    if (!*f) {
      fprintf(stderr, "tarnmere_gen: cannot write the message files in %s\n", dir.c_str());
      return 1;
    }
  }
  printf("%llu messages, %llu bytes\n", static_cast<unsigned long long>(messages),
         static_cast<unsigned long long>(bytes));
  return 0;
}

int WriteOneArea(const std::string& dir, uint64_t megabytes, uint64_t seed) {
  const std::vector<SoupAreaSpec> areas = {{"0000001", "Email", 'b'}};
  if (!WriteFile(dir + "/AREAS", AreasFileText(areas))) {
    fprintf(stderr, "tarnmere_gen: cannot write %s/AREAS\n", dir.c_str());
    return 1;
  }
  std::ofstream file(dir + "/0000001.MSG", std::ios::binary | std::ios::trunc);
  uint64_t bytes = 0, messages = 0;
  // A megabyte is 1000000 bytes here. The loop ends with the message that reaches the size, so the
  // file is too long by less than one message; 0 gives an empty file. i counts feed messages,
  // messages only those written.
  for (uint64_t i = 0; bytes < megabytes * 1000000; ++i) {
    const SoupFeedMessage m = SoupMessageOfFeed(seed, i);
    // Mail meant for the mailbox area is taken as well and framed as binary mail like the rest;
    // only news is passed over.
    if (m.area > 1) continue;  // the mail of the feed
    const std::string framed = FrameSoup('b', m.bytes);
    file.write(framed.data(), static_cast<std::streamsize>(framed.size()));
    bytes += framed.size();
    ++messages;
  }
  file.close();
  if (!file) {
    fprintf(stderr, "tarnmere_gen: cannot write %s/0000001.MSG\n", dir.c_str());
    return 1;
  }
  printf("%llu messages, %llu bytes\n", static_cast<unsigned long long>(messages),
         static_cast<unsigned long long>(bytes));
  return 0;
}

int CreateFiles(const std::string& sizes_path, const std::string& dir) {
  FILE* sizes = fopen(sizes_path.c_str(), "r");
  if (sizes == nullptr) {
    fprintf(stderr, "tarnmere_gen: cannot read %s\n", sizes_path.c_str());
    return 1;
  }
  std::string block;
  unsigned long long size = 0, files = 0, bytes = 0;
  // Any white space separates the numbers, and reading stops at the end or at the first thing that
  // is not a number.
  while (fscanf(sizes, "%llu", &size) == 1) {
    // The block only grows: for sizes 100, 5000 and 300 it is filled twice, and the third file
    // takes its first 300 bytes. This keeps the preparation of data out of most of the measured
    // work.
    if (block.size() < size) block.assign(size, 'x');
    char name[24];
    snprintf(name, sizeof name, "/F%08llu", files);
    const std::string path = dir + name;
    // O_EXCL makes the run fail on a file that already exists, so the baseline measures creation
    // and never overwriting. Each run needs a directory without files of an earlier one.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // Each file takes one unbuffered write, and a short write counts as a failure. A size of 0
    // passes and leaves an empty file.
    if (fd < 0 || write(fd, block.data(), size) != static_cast<ssize_t>(size) || close(fd) != 0) {
      fprintf(stderr, "tarnmere_gen: cannot write %s: %s\n", path.c_str(), strerror(errno));
      fclose(sizes);
      return 1;
    }
    ++files;
    bytes += size;
  }
  fclose(sizes);
  printf("%llu files, %llu bytes\n", files, bytes);
  return 0;
}

int Usage() {
  fprintf(stderr,
          "usage: tarnmere_gen packets DIR N [SEED]\n"
          "       tarnmere_gen soup DIR N [SEED]\n"
          "       tarnmere_gen area DIR MB [SEED]\n"
          "       tarnmere_gen files SIZES DIR\n");
  // Wrong usage gives 2, a failed read or write 1, so a script can tell them apart.
  return 2;
}

}  // namespace
}  // namespace tarnmere::bench

int main(int argc, char** argv) {
  using namespace tarnmere::bench;
  // Every mode needs two arguments after its name; only the seed may be left out.
  if (argc < 4) return Usage();
  const std::string mode = argv[1];
  // Handled before the numbers are read, because here the third argument is a directory.
  if (mode == "files") return CreateFiles(argv[2], argv[3]);
  const uint64_t messages = strtoull(argv[3], nullptr, 10);
  // The default is the seed the micro-benchmarks use, so both work on the same messages.
  const uint64_t seed = argc > 4 ? strtoull(argv[4], nullptr, 10) : 1;
  if (mode == "packets") return WritePackets(argv[2], messages, seed);
  if (mode == "soup") return WriteSoup(argv[2], messages, seed);
  // In this mode the number is a size in megabytes, not a count of messages.
  if (mode == "area") return WriteOneArea(argv[2], messages, seed);
  return Usage();
}
