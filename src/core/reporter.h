// Where components report a problem after which the run goes on. The run
// implements it with the console and the activity log; tests collect the
// texts.
#ifndef TARNMERE_CORE_REPORTER_H_
#define TARNMERE_CORE_REPORTER_H_

#include <string>
#include <string_view>
#include <vector>

namespace tarnmere {

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void Warn(std::string_view text) = 0;
};

class CollectingReporter : public Reporter {
 public:
  void Warn(std::string_view text) override { warnings.emplace_back(text); }
  std::vector<std::string> warnings;
};

}  // namespace tarnmere

#endif
