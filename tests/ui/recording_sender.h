#pragma once
// Records the requests the hub sends, instead of a connection.
#include <cstdint>
#include <utility>
#include <vector>

#include "marketdata/realtime.h"

namespace hx::test {

struct RecordingSender : RequestSender {
  std::vector<std::pair<uint16_t, std::vector<uint32_t>>> sent;
  int SendKeyList(uint16_t type, const std::vector<std::pair<uint32_t, int32_t>>& pairs) override {
    std::vector<uint32_t> keys;
    for (const auto& p : pairs) keys.push_back(p.first);
    sent.emplace_back(type, keys);
    return 1;
  }
  void SendResubscribe(const std::vector<uint32_t>&) override {}
};

}  // namespace hx::test
