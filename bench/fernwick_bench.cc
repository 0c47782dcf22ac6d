// Throughput and memory of fernwick on a large feed: builds a packet of N
// echomail and netmail messages in a scratch site, runs build/bin/fernwick
// on it and reports messages per second, megabytes per second and the peak
// resident memory of the run. Not a test: run it by hand (scripts/bench).
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fidonet/packet_format.h"

using namespace tarnmere;

namespace {

std::string BuildPacket(int messages) {
  PacketHeader h;
  h.origNode = 5;
  h.origNet = 280;
  h.destNode = 2;
  h.destNet = 280;
  h.qOrigZone = h.qDestZone = h.origZone = h.destZone = 2;
  h.packetType = 2;
  h.productCodeLow = 0xFE;
  std::string out = EncodePacketHeader(h);
  std::string body;
  for (int i = 0; i < 40; ++i) {
    body += "This is line " + std::to_string(i) + " of a fairly ordinary message text.\r";
  }
  for (int i = 0; i < messages; ++i) {
    PktMessage m;
    m.origNode = 5;
    m.origNet = 280;
    m.destNode = 2;
    m.destNet = 280;
    m.dateTime = "16 Dec 26  08:30:00";
    m.fromName = "Some User";
    m.subject = "Subject " + std::to_string(i);
    if (i % 4 == 0) {
      m.toName = "UUCP";
      m.text = "\x01MSGID: 2:280/5 " + std::to_string(i) + "\rTo: someone@example.net\r" + body;
    } else {
      m.toName = "All";
      m.text = "AREA:FIDO.BENCH\r\x01MSGID: 2:280/5 " + std::to_string(i) + "\r" + body +
               "--- \r * Origin: bench (2:280/5)\rSEEN-BY: 280/1 2\r";
    }
    out += EncodePackedMessage(m);
  }
  out.append(2, '\0');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int messages = argc > 1 ? atoi(argv[1]) : 50000;
  std::string bin = argc > 2 ? argv[2] : "build/bin/fernwick";
  bin = std::filesystem::absolute(bin);
  char tmpl[] = "/tmp/tarnmere-bench-XXXXXX";
  std::string site = mkdtemp(tmpl);
  for (const char* d : {"/in", "/out", "/soup"}) std::filesystem::create_directory(site + d);
  std::ofstream(site + "/Tarnmere.Cfg")
      << "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\nD tm.log 128\r\n";
  std::string packet = BuildPacket(messages);
  std::ofstream(site + "/out/bench.pkt", std::ios::binary) << packet;
  const size_t packet_size = packet.size();
  // The child's peak memory would otherwise count this copy before exec.
  std::string().swap(packet);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(site.c_str()) != 0 || !freopen("/dev/null", "w", stdout)) _exit(126);
    execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  printf("messages      %d\n", messages);
  printf("packet        %.1f MB\n", packet_size / 1e6);
  printf("exit status   %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  printf("wall time     %.2f s\n", seconds);
  printf("throughput    %.0f messages/s, %.1f MB/s\n", messages / seconds,
         packet_size / 1e6 / seconds);
  printf("peak memory   %ld KB resident\n", usage.ru_maxrss);
  printf("site          %s\n", site.c_str());
  return 0;
}
