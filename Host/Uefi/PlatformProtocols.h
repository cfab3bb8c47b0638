// Producers of the protocols that other firmware components of the board publish
// and the drivers consume: the EC access protocol (over the EC's register view),
// sensor readings, the board component's event log and settings copy, and the PI
// S3 save-state protocol that records the boot script. Each keeps a log of its
// calls, and failures can be injected. Their members are EFIAPI functions without
// a context, so at most one producer of each kind is active at a time.
#pragma once

#include <Protocol/BoardEvent.h>
#include <Protocol/EcAccess.h>
#include <Protocol/S3SaveState.h>
#include <Protocol/SensorReading.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Board/Board.h"
#include "Board/EcRegisters.h"

namespace uefi {

class VariableStore;

class EcAccessProducer {
 public:
  EcAccessProducer(board::EcRegisters &ec, board::Trace *trace);
  ~EcAccessProducer();
  EcAccessProducer(const EcAccessProducer &) = delete;
  EcAccessProducer &operator=(const EcAccessProducer &) = delete;

  EC_ACCESS_PROTOCOL *interface() { return &protocol_; }

  // The access `afterCalls` accesses from now (0: the next) fails once with
  // `status` and changes nothing.
  void failAccess(uint64_t afterCalls, EFI_STATUS status);

  struct Call {
    bool write;
    uint8_t device;
    uint8_t reg;
    uint8_t value;  // written, or read back
    EFI_STATUS status;
  };
  const std::vector<Call> &calls() const { return calls_; }

  struct Impl;

 private:
  friend struct Impl;
  EFI_STATUS access(bool write, uint8_t device, uint8_t reg, uint8_t *value);

  board::EcRegisters &ec_;
  board::Trace *trace_;
  EC_ACCESS_PROTOCOL protocol_{};
  std::map<uint64_t, EFI_STATUS> failures_;  // call number -> status
  std::vector<Call> calls_;
};

class SensorReadingProducer {
 public:
  explicit SensorReadingProducer(board::Trace *trace);
  ~SensorReadingProducer();
  SensorReadingProducer(const SensorReadingProducer &) = delete;
  SensorReadingProducer &operator=(const SensorReadingProducer &) = delete;

  SENSOR_READING_PROTOCOL *interface() { return &protocol_; }
  // A sensor without a reading answers -274 (below the -273 that still counts).
  void setReading(uint16_t sensorId, std::optional<int32_t> reading);
  const std::vector<uint16_t> &queries() const { return queries_; }

  struct Impl;

 private:
  friend struct Impl;
  board::Trace *trace_;
  SENSOR_READING_PROTOCOL protocol_{};
  std::map<uint16_t, int32_t> readings_;
  std::vector<uint16_t> queries_;
};

class BoardEventProducer {
 public:
  // `setupData` is the component's own copy of the fan settings variable
  // (PlatformSettings.h); empty: the component holds none.
  BoardEventProducer(std::vector<uint8_t> setupData, board::Trace *trace);
  // The component as it loads in a boot: it copies the fan settings from the
  // variable store, if they are stored, and keeps that copy from then on.
  static std::unique_ptr<BoardEventProducer> Load(const VariableStore &variables, board::Trace *trace);
  ~BoardEventProducer();
  BoardEventProducer(const BoardEventProducer &) = delete;
  BoardEventProducer &operator=(const BoardEventProducer &) = delete;

  BOARD_EVENT_PROTOCOL *interface() { return &protocol_; }
  const std::vector<uint8_t> &setupData() const { return setupData_; }
  void failGetVariableBuffer(EFI_STATUS status) { getBufferFailure_ = status; }

  struct Event {
    SensorEventRecord record;
    uint8_t argument1;
    uint8_t argument2;
  };
  const std::vector<Event> &events() const { return events_; }

  struct Impl;

 private:
  friend struct Impl;
  board::Trace *trace_;
  BOARD_EVENT_PROTOCOL protocol_{};
  std::vector<uint8_t> setupData_;
  std::optional<EFI_STATUS> getBufferFailure_;
  std::vector<Event> events_;
};

class S3SaveStateProducer {
 public:
  explicit S3SaveStateProducer(board::Trace *trace);
  ~S3SaveStateProducer();
  S3SaveStateProducer(const S3SaveStateProducer &) = delete;
  S3SaveStateProducer &operator=(const S3SaveStateProducer &) = delete;

  EFI_S3_SAVE_STATE_PROTOCOL *interface() { return &protocol_; }

  // One recorded I/O write of the boot script.
  struct Entry {
    uint16_t port;
    uint8_t width;  // 8, 16 or 32
    uint32_t value;
    bool operator==(const Entry &) const = default;
  };
  const std::vector<Entry> &script() const { return script_; }

  // What the firmware's resume path does with the script: every entry, in order,
  // as a port write on the board.
  void replay(board::PortBus &io) const;

  struct Impl;

 private:
  friend struct Impl;
  board::Trace *trace_;
  EFI_S3_SAVE_STATE_PROTOCOL protocol_{};
  std::vector<Entry> script_;
};

}  // namespace uefi
