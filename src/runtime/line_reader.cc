/*
 * Next takes bytes one at a time from a block that Fill replaces with up to 65536 bytes whenever
 * it is used up.
 */
#include "runtime/line_reader.h"

#include "runtime/run_failure.h"

namespace tarnmere {

namespace {
constexpr size_t kBlock = 65536;
}

bool LineReader::Fill() {
  if (eof_) return false;
  block_.resize(kBlock);
  size_t n = file_->Read(block_.data(), kBlock);
  if (n == 0 && file_->error() != 0) {
    throw RunFailure(kDiskReadError, file_->error(), "read a text file");
  }
  block_.resize(n);
  pos_ = 0;
  if (n == 0) eof_ = true;
  return n > 0;
}

bool LineReader::Next(std::string* line) {
  line->clear();
  bool any = false;
  for (;;) {
    if (pos_ >= block_.size() && !Fill()) return any;
    any = true;
    char c = block_[pos_++];
    if (c == '\n') return true;
    if (c == '\r') {
      // The LF of a CR LF may open the next block; without this Fill it would come out as an extra
      // empty line.
      if (pos_ >= block_.size()) Fill();
      if (pos_ < block_.size() && block_[pos_] == '\n') ++pos_;
      return true;
    }
    if (line->size() < max_length_) line->push_back(c);
  }
}

}  // namespace tarnmere
