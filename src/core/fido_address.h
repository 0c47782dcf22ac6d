// A FidoNet address: zone, net, node and point, 16 bits each.
#ifndef TARNMERE_CORE_FIDO_ADDRESS_H_
#define TARNMERE_CORE_FIDO_ADDRESS_H_

#include <cstdint>
#include <string>

namespace tarnmere {

struct FidoAddress {
  uint16_t zone = 2;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;

  bool operator==(const FidoAddress&) const = default;
  // zone ":" net "/" node "." point, all four parts always.
  std::string ToString() const {
    return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." +
           std::to_string(point);
  }
};

}  // namespace tarnmere

#endif
