// The name of the program that created a packet, as the packet loop shows
// it in its "PKT created by" line.
#ifndef TARNMERE_FIDONET_PRODUCT_NAMES_H_
#define TARNMERE_FIDONET_PRODUCT_NAMES_H_

#include <cstdint>
#include <string_view>

namespace tarnmere {

// At most 15 characters; "[No product Id]" for 0xFE, empty for 0xFF.
std::string_view ProductName(uint8_t productCodeLow);

}  // namespace tarnmere

#endif
