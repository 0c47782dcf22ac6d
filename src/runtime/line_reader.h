// Reads a text file line by line in bounded memory. A line ends at LF, at
// CR LF or at a lone CR; at most max_length bytes of a line are kept and the
// rest is skipped. A file whose last line ends with a line end yields no
// extra empty line.
#ifndef TARNMERE_RUNTIME_LINE_READER_H_
#define TARNMERE_RUNTIME_LINE_READER_H_

#include <memory>
#include <string>

#include "runtime/file_system.h"

namespace tarnmere {

class LineReader {
 public:
  LineReader(std::unique_ptr<InputFile> file, size_t max_length)
      : file_(std::move(file)), max_length_(max_length) {}

  // False at the end of the file.
  bool Next(std::string* line);

 private:
  bool Fill();

  std::unique_ptr<InputFile> file_;
  size_t max_length_;
  std::string block_;
  size_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace tarnmere

#endif
