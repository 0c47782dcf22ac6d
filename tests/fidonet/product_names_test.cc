/*
 * Checks ProductName against a handful of codes with their expected names, then sweeps the whole
 * byte range for the 15-character limit.
 */
#include "fidonet/product_names.h"

#include <gtest/gtest.h>

namespace tarnmere {
namespace {

TEST(ProductNamesTest, NamesByCode) {
  struct Case {
    uint8_t code;
    std::string_view name;
  } cases[] = {
      {0x00, "Fido"},
      {0x0C, "FrontDoor"},
      {0x2F, "Domain_Communic"},  // longer names are cut to 15
      {0xFD, "QWKDoor"},
      {0xFE, "[No product Id]"},
      {0xFF, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProductName(c.code), c.name) << int(c.code);
  // An int counter, since a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code < 256; ++code) {
    EXPECT_LE(ProductName(static_cast<uint8_t>(code)).size(), 15u) << code;
  }
}

}  // namespace
}  // namespace tarnmere
