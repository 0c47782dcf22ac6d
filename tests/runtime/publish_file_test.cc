/*
 * Runs PublishFile on the power-cut file system, so that a published name can be checked for
 * durability too. Each test starts from a durable /d/new.tmp and takes its candidate names from
 * Name, which counts the requests in asked_. Occupied names, a used-up limit and a missing source
 * are the outcomes tried.
 */
#include "runtime/publish_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/power_cut_file_system.h"

namespace tarnmere {
namespace {

using testing::PowerCutFileSystem;

class PublishFileTest : public ::testing::Test {
 protected:
  PublishFileTest() {
    fs_.MakeDirectory("/d");
    fs_.PutDurable("/d/new.tmp", "new bytes");
  }
  // "out.0", "out.1", ...; counts the names asked for.
  std::string Name(uint32_t attempt) {
    ++asked_;
    return "out." + std::to_string(attempt);
  }
  NameSequence names_ = [this](uint32_t attempt) { return Name(attempt); };
  PowerCutFileSystem fs_;
  int asked_ = 0;
};

TEST_F(PublishFileTest, TakesTheFirstFreeNameDurablyAndReplacesNothing) {
  fs_.PutDurable("/d/out.0", "first");
  fs_.PutDurable("/d/out.1", "second");
  int error = 0;
  EXPECT_EQ(PublishFile(fs_, "/d/", "new.tmp", names_, 10, &error),
            std::optional<std::string>("out.2"));
  fs_.PowerCut();  // the directory was synced
  // new.tmp is gone from the listing: the file has moved to its new name and is not left under
  // both.
  EXPECT_EQ(fs_.ListDir("/d"), (std::vector<std::string>{"out.0", "out.1", "out.2"}));
  EXPECT_EQ(fs_.Read("/d/out.0"), std::optional<std::string>("first"));
  EXPECT_EQ(fs_.Read("/d/out.1"), std::optional<std::string>("second"));
  EXPECT_EQ(fs_.Read("/d/out.2"), std::optional<std::string>("new bytes"));
}

TEST_F(PublishFileTest, GivesUpAfterTheTriesOrAtAnotherError) {
  fs_.PutDurable("/d/out.0", "first");
  fs_.PutDurable("/d/out.1", "second");
  int error = 0;
  EXPECT_FALSE(PublishFile(fs_, "/d", "new.tmp", names_, 2, &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(asked_, 2);
  EXPECT_EQ(fs_.Read("/d/new.tmp"), std::optional<std::string>("new bytes"));

  asked_ = 0;
  // Only a taken name leads to another try; a missing source ends the search at the first name,
  // although ten are allowed.
  EXPECT_FALSE(PublishFile(fs_, "/d", "missing.tmp", names_, 10, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(asked_, 1);
}

}  // namespace
}  // namespace tarnmere
