/*
 * Producers for four platform protocols, each of which backs its C function table with the one
 * live instance held in a file-level pointer. Most of these functions get no This pointer, and the
 * pointer is how they reach their object. Constructing a producer claims its slot and throws
 * std::logic_error if another is live, and the destructor frees the slot. A protocol call with no
 * live producer prints a message and aborts. Each call is logged in the producer's vectors and,
 * when there is a trace, reported as one service line.
 */
#include "Uefi/PlatformProtocols.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "Uefi/PlatformSettings.h"
#include "Uefi/UefiEmulation.h"

namespace uefi {
namespace {

EcAccessProducer *gEcAccess = nullptr;
SensorReadingProducer *gSensors = nullptr;
BoardEventProducer *gBoardEvent = nullptr;
S3SaveStateProducer *gS3SaveState = nullptr;

template <typename T>
void Activate(T *&slot, T *producer, const char *what) {
  if (slot != nullptr) {
    throw std::logic_error(std::string("a ") + what + " producer is already active");
  }
  slot = producer;
}

// A call with no producer ends the process here and returns no status, so ReadTemperature, which
// returns a reading, needs no error value for that case.
template <typename T>
T &Active(T *slot, const char *what) {
  if (slot == nullptr) {
    std::fprintf(stderr, "%s called with no producer active\n", what);
    std::abort();
  }
  return *slot;
}

// Only the low byte is printed, so the text always fits: 0x1AB prints as "0xAB".
std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

// ReadTemperature's answer for a sensor that has no reading set.
constexpr int32_t kNoReading = -274;

}  // namespace

// ---- EC access ----

struct EcAccessProducer::Impl {
  static EFI_STATUS EFIAPI Read(UINT8 Device, UINT8 Register, UINT8 *Value) {
    return Active(gEcAccess, "EC access Read").access(false, Device, Register, Value);
  }
  static EFI_STATUS EFIAPI Write(UINT8 Device, UINT8 Register, UINT8 Value) {
    return Active(gEcAccess, "EC access Write").access(true, Device, Register, &Value);
  }
};

EcAccessProducer::EcAccessProducer(board::EcRegisters &ec, board::Trace *trace) : ec_(ec), trace_(trace) {
  Activate(gEcAccess, this, "EC access");
  protocol_.Read = &Impl::Read;
  protocol_.Write = &Impl::Write;
}

EcAccessProducer::~EcAccessProducer() { gEcAccess = nullptr; }

// The failure is keyed by call index: afterCalls 0 fails the very next access, and 2 lets two
// succeed first. Arming the same index again replaces the status.
void EcAccessProducer::failAccess(uint64_t afterCalls, EFI_STATUS status) {
  failures_[calls_.size() + afterCalls] = status;
}

EFI_STATUS EcAccessProducer::access(bool write, uint8_t device, uint8_t reg, uint8_t *value) {
  EFI_STATUS status = EFI_SUCCESS;
  // The logged byte is the value offered on a write; on a read it stays 0 unless the EC read
  // succeeds.
  uint8_t shown = write ? *value : 0;
  // An armed failure comes before every other check and is used once. The call is still logged,
  // with the failing status.
  if (auto failure = failures_.find(calls_.size()); failure != failures_.end()) {
    status = failure->second;
    failures_.erase(failure);
  } else if (!write && value == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if (write ? !ec_.write(device, reg, *value) : !ec_.read(device, reg, *value)) {
    status = EFI_DEVICE_ERROR;
  } else if (!write) {
    shown = *value;
  }
  calls_.push_back({write, device, reg, shown, status});
  if (trace_ != nullptr) {
    trace_->service(std::string(write ? "EcWrite " : "EcRead ") + std::to_string(device) + " " + Hex2(reg) + " " +
                    Hex2(shown) + " -> " + StatusName(status));
  }
  return status;
}

// ---- Sensor readings ----

struct SensorReadingProducer::Impl {
  static INT32 EFIAPI ReadTemperature(UINT16 SensorId) {
    SensorReadingProducer &self = Active(gSensors, "ReadTemperature");
    self.queries_.push_back(SensorId);
    auto found = self.readings_.find(SensorId);
    // The query is logged whether or not the sensor has a reading.
    const int32_t reading = found == self.readings_.end() ? kNoReading : found->second;
    if (self.trace_ != nullptr) {
      self.trace_->service("ReadTemperature " + std::to_string(SensorId) + " -> " + std::to_string(reading));
    }
    return reading;
  }
};

SensorReadingProducer::SensorReadingProducer(board::Trace *trace) : trace_(trace) {
  Activate(gSensors, this, "sensor reading");
  protocol_.ReadTemperature = &Impl::ReadTemperature;
}

SensorReadingProducer::~SensorReadingProducer() { gSensors = nullptr; }

// An empty optional removes the reading, so the sensor answers kNoReading again.
void SensorReadingProducer::setReading(uint16_t sensorId, std::optional<int32_t> reading) {
  if (reading) {
    readings_[sensorId] = *reading;
  } else {
    readings_.erase(sensorId);
  }
}

// ---- Board events ----

struct BoardEventProducer::Impl {
  static EFI_STATUS EFIAPI ReportEvent(SensorEventRecord *Record, UINT8 Argument1, UINT8 Argument2) {
    BoardEventProducer &self = Active(gBoardEvent, "ReportEvent");
    // The null check comes after Active, so a call with no producer still aborts.
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    self.events_.push_back({*Record, Argument1, Argument2});
    if (self.trace_ != nullptr) {
      self.trace_->service("ReportEvent " + std::to_string(Record->EventCode));
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetVariableBuffer(const CHAR16 *Name, const EFI_GUID *Guid, void **Buffer, UINTN *Size) {
    BoardEventProducer &self = Active(gBoardEvent, "GetVariableBuffer");
    EFI_STATUS status = EFI_SUCCESS;
    // The name is copied before the checks so the trace can show it even on a rejected call; a
    // null Name is traced as empty.
    std::u16string name = Name != nullptr ? std::u16string(Name) : std::u16string();
    if (Name == nullptr || Guid == nullptr || Buffer == nullptr || Size == nullptr) {
      status = EFI_INVALID_PARAMETER;
    } else if (self.getBufferFailure_) {
      status = *self.getBufferFailure_;
    } else if (name != settings::kFanSettingsName || !EfiGuidEqual(*Guid, settings::SetupVendorGuid()) ||
               self.setupData_.empty()) {
      // Empty setup data counts as no variable, even for the right name and GUID.
      status = EFI_NOT_FOUND;
    } else {
      *Buffer = self.setupData_.data();
      *Size = self.setupData_.size();
    }
    if (self.trace_ != nullptr) {
      self.trace_->service("GetVariableBuffer " + ToUtf8(name) + " -> " + StatusName(status));
    }
    return status;
  }
};

BoardEventProducer::BoardEventProducer(std::vector<uint8_t> setupData, board::Trace *trace)
    : trace_(trace), setupData_(std::move(setupData)) {
  Activate(gBoardEvent, this, "board event");
  protocol_.ReportEvent = &Impl::ReportEvent;
  protocol_.GetVariableBuffer = &Impl::GetVariableBuffer;
}

// A missing variable gives empty setup data, so every GetVariableBuffer then answers
// EFI_NOT_FOUND.
std::unique_ptr<BoardEventProducer> BoardEventProducer::Load(const VariableStore &variables, board::Trace *trace) {
  const Variable *stored = variables.find(settings::kFanSettingsName, settings::SetupVendorGuid());
  return std::make_unique<BoardEventProducer>(stored != nullptr ? stored->data : std::vector<uint8_t>{}, trace);
}

BoardEventProducer::~BoardEventProducer() { gBoardEvent = nullptr; }

// ---- S3 save state ----

struct S3SaveStateProducer::Impl {
  static EFI_STATUS EFIAPI Write(const EFI_S3_SAVE_STATE_PROTOCOL *This, UINTN OpCode, ...) {
    S3SaveStateProducer &self = Active(gS3SaveState, "S3 save state Write");
    // Write is the only member here that gets This, and it must be the live producer's own table.
    if (This != &self.protocol_) {
      return EFI_INVALID_PARAMETER;
    }
    // Only I/O writes are recorded here; the PI save-state protocol answers
    // EFI_INVALID_PARAMETER for an opcode it does not take.
    if (OpCode != EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) {
      return EFI_INVALID_PARAMETER;
    }
    // The function uses the EFIAPI convention, so its arguments are read with the Microsoft
    // va_list: width, address, count and buffer, in that order.
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, OpCode);
    const auto width = static_cast<EFI_BOOT_SCRIPT_WIDTH>(__builtin_va_arg(args, UINT32));
    const UINT64 address = __builtin_va_arg(args, UINT64);
    const UINTN count = __builtin_va_arg(args, UINTN);
    const void *buffer = __builtin_va_arg(args, void *);
    __builtin_ms_va_end(args);

    uint8_t bytes;
    switch (width) {
      case EfiBootScriptWidthUint8: bytes = 1; break;
      case EfiBootScriptWidthUint16: bytes = 2; break;
      case EfiBootScriptWidthUint32: bytes = 4; break;
      default: return EFI_INVALID_PARAMETER;
    }
    // The whole run must fit in the 16-bit port space: address 0xFFFE with count 2 at width 2 ends
    // at 0x10000 and is rejected. Every check comes before any entry is recorded.
    if (buffer == nullptr || count == 0 || address > 0xFFFF || address + (count - 1) * bytes > 0xFFFF) {
      return EFI_INVALID_PARAMETER;
    }
    const auto *data = static_cast<const uint8_t *>(buffer);
    for (UINTN i = 0; i < count; ++i) {
      uint32_t value = 0;
      // Each element is assembled little-endian: the bytes 0x34, 0x12 at 16-bit width give 0x1234.
      for (uint8_t b = 0; b < bytes; ++b) {
        value |= static_cast<uint32_t>(data[i * bytes + b]) << (8 * b);
      }
      // Elements go to consecutive ports, one element width apart: address 0x80 with three 8-bit
      // elements writes to 0x80, 0x81 and 0x82.
      const auto port = static_cast<uint16_t>(address + i * bytes);
      self.script_.push_back({port, static_cast<uint8_t>(bytes * 8), value});
      if (self.trace_ != nullptr) {
        char text[48];
        std::snprintf(text, sizeof text, "S3 IoWrite%u 0x%04X 0x%02X", bytes * 8, port, value);
        self.trace_->service(text);
      }
    }
    return EFI_SUCCESS;
  }
  // Insert, Label and Compare answer EFI_UNSUPPORTED without looking for a producer, so they never
  // abort.
  static EFI_STATUS EFIAPI Insert(const EFI_S3_SAVE_STATE_PROTOCOL *, BOOLEAN, EFI_S3_BOOT_SCRIPT_POSITION *, UINTN,
                                  ...) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Label(const EFI_S3_SAVE_STATE_PROTOCOL *, BOOLEAN, BOOLEAN, EFI_S3_BOOT_SCRIPT_POSITION *,
                                 const CHAR8 *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Compare(const EFI_S3_SAVE_STATE_PROTOCOL *, EFI_S3_BOOT_SCRIPT_POSITION,
                                   EFI_S3_BOOT_SCRIPT_POSITION, UINTN *) {
    return EFI_UNSUPPORTED;
  }
};

S3SaveStateProducer::S3SaveStateProducer(board::Trace *trace) : trace_(trace) {
  Activate(gS3SaveState, this, "S3 save state");
  protocol_.Write = &Impl::Write;
  protocol_.Insert = &Impl::Insert;
  protocol_.Label = &Impl::Label;
  protocol_.Compare = &Impl::Compare;
}

S3SaveStateProducer::~S3SaveStateProducer() { gS3SaveState = nullptr; }

// The recorded writes are replayed in the order they were written, each with its width in bits.
void S3SaveStateProducer::replay(board::PortBus &io) const {
  for (const Entry &entry : script_) {
    io.write(entry.port, entry.width, entry.value);
  }
}

}  // namespace uefi
