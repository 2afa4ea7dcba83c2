// For tests and benchmarks: WSJT-X datagrams written as the programs that
// speak the protocol write them (big-endian, length-prefixed texts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/udp/wsjt.h"

namespace karvex::udp::testwire {

class Writer {
 public:
  Writer& u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Writer& u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
    return *this;
  }
  Writer& u64(std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
    return *this;
  }
  Writer& text(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // header: magic, schema 2, the type and the id "WSJT-X".
  Writer& header(std::uint32_t type, std::string_view id = "WSJT-X") { return u32(kWSJTMagic).u32(2).u32(type).text(id); }
  std::vector<std::uint8_t> bytes;
};

inline std::vector<std::uint8_t> Status(std::uint64_t dialHz, std::string_view mode, std::string_view dxCall,
                                        std::string_view dxGrid) {
  Writer w;
  w.header(1).u64(dialHz).text(mode).text(dxCall).text("-10").text(mode).u8(0).u8(0).u8(1).u32(1500).u32(1500);
  w.text("F4TST").text("JN18").text(dxGrid);
  // Later fields of newer schemas, which the reader never reaches.
  w.u8(0).text("").u8(0);
  return w.bytes;
}

inline std::vector<std::uint8_t> Decode(std::int32_t snr, std::uint32_t df, std::string_view mode,
                                        std::string_view message) {
  Writer w;
  w.header(2).u8(1).u32(50'400'000).u32(static_cast<std::uint32_t>(snr)).u64(0x3FB999999999999AULL).u32(df);
  w.text(mode).text(message).u8(0).u8(0);
  return w.bytes;
}

inline std::vector<std::uint8_t> LoggedADIF(std::string_view adif) {
  Writer w;
  w.header(12).text(adif);
  return w.bytes;
}

}  // namespace karvex::udp::testwire
