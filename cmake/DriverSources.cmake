# Sources of each driver, shared by the firmware images and the host build, and the
# flags that keep driver code freestanding in both.
# Listed by layer, top first; each layer uses only the ones below it.
set(FAN_CONTROL_DXE_SOURCES
  FanControlDxe/FanControlDxe.cpp
  FanControlDxe/FanStartup.cpp
  FanControlDxe/FanHandlers.cpp
  FanControlDxe/FanDetect.cpp
  FanControlDxe/FanTables.cpp
  FanControlDxe/Curve/FanCurve.cpp
  FanControlDxe/Curve/FanStepTimes.cpp
  FanControlDxe/Curve/FanTempSource.cpp
  FanControlDxe/Curve/FanEcAccess.cpp
  FanControlDxe/Curve/FanChannel.cpp
  FanControlDxe/Hwm/SioHwm.cpp
  FanControlDxe/Hwm/SioGpio.cpp
)
list(TRANSFORM FAN_CONTROL_DXE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)

set(EC_UPDATE_DXE_SOURCES
  EcUpdateDxe/EcUpdateDxe.cpp
  EcUpdateDxe/EcUpdateRun.cpp
  EcUpdateDxe/EcIdentity.cpp
  EcUpdateDxe/EcBootMode.cpp
  EcUpdateDxe/FlashDevice/FlashDevice.cpp
  EcUpdateDxe/FlashDevice/FlashOperations.cpp
  EcUpdateDxe/FlashDevice/SpiPart.cpp
  EcUpdateDxe/FlashDevice/SpiCommands.cpp
  EcUpdateDxe/FlashDevice/SpiBus.cpp
  EcUpdateDxe/EcHost/EcHost.cpp
  EcUpdateDxe/Format/Format.cpp
)
list(TRANSFORM EC_UPDATE_DXE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)

# The PCH GPIO library: every driver image links its own copy.
set(PCH_GPIO_SOURCES
  Library/PchGpio/PchGpioRead.cpp
  Library/PchGpio/PchGpioWrite.cpp
  Library/PchGpio/P2sbMessage.cpp
)
list(TRANSFORM PCH_GPIO_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)

# The service-table globals (gImageHandle, gST, gBS, gRT): every driver image links
# its own copy, and its entry point sets them.
set(UEFI_BOOT_SERVICES_TABLE_LIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../Library/UefiBootServicesTableLib/UefiBootServicesTableLib.cpp)

# The libraries every driver image carries, in both builds.
set(DRIVER_LIBRARY_SOURCES ${UEFI_BOOT_SERVICES_TABLE_LIB_SOURCES} ${PCH_GPIO_SOURCES})
list(APPEND FAN_CONTROL_DXE_SOURCES ${DRIVER_LIBRARY_SOURCES})
list(APPEND EC_UPDATE_DXE_SOURCES ${DRIVER_LIBRARY_SOURCES})

set(DRIVER_INCLUDE_DIRS
  ${CMAKE_CURRENT_LIST_DIR}/../Include
  ${CMAKE_CURRENT_LIST_DIR}/..)

# No C or C++ library headers, no exceptions, no RTTI, no static initialisers.
set(DRIVER_FREESTANDING_FLAGS
  -std=c++20 -ffreestanding -nostdinc
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
  -Werror=global-constructors -Werror=exit-time-destructors
  -Wall -Wextra -Werror)
