// Temperatures of the sensors known to the EC, published by the platform's sensor
// component.
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gSensorReadingProtocolGuid = {
    0x78039142, 0x4378, 0x48EF, {0xBB, 0x5D, 0xF6, 0x3B, 0xF2, 0xC5, 0xDE, 0xB5}};

// Degrees Celsius; a value below -273 means the sensor gives no reading.
typedef INT32(EFIAPI *SENSOR_READ_TEMPERATURE)(IN UINT16 SensorId);

inline constexpr INT32 SENSOR_NO_READING_BELOW = -273;

struct SENSOR_READING_PROTOCOL {
  SENSOR_READ_TEMPERATURE ReadTemperature;
};
static_assert(__builtin_offsetof(SENSOR_READING_PROTOCOL, ReadTemperature) == 0x00);
