// The PCH's LPC/eSPI bridge (bus 0, device 31, function 0) as the drivers reach it:
// its PCI configuration space at 0xE00F8000, read only here. The 16-bit device id at
// offset 2 tells PCH-H from PCH-LP.
//
// Violations (the access is dropped, a read returns all ones): any write; a
// misaligned read.
//
// The series and the device id are the chip's (or a scenario's choice) and survive
// reset(); the bridge keeps no other state.
#pragma once

#include <cstdint>

#include "Board/Device.h"
#include "Board/PchChip.h"

namespace board {

class LpcBridge : public Device, public MmioDevice {
 public:
  static constexpr uint64_t kConfigBase = 0xE00F8000;
  static constexpr uint16_t kDeviceIdH = 0xA305;
  static constexpr uint16_t kDeviceIdLp = 0x9D84;

  LpcBridge();
  void reset() override;
  void attach(PortBus &io, MmioBus &mmio) override;

  uint32_t mmioRead(uint64_t addr, uint8_t width) override;
  void mmioWrite(uint64_t addr, uint8_t width, uint32_t value) override;

  // setSeries() also sets the device id of that series; setDeviceId() changes only
  // the id.
  void setSeries(PchSeries series);
  PchSeries series() const { return series_; }
  void setDeviceId(uint16_t id) { deviceId_ = id; }
  uint16_t deviceId() const { return deviceId_; }

 private:
  PchSeries series_ = PchSeries::H;
  uint16_t deviceId_ = kDeviceIdH;
};

}  // namespace board
