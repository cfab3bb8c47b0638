# Sources of each driver, shared by the firmware images and the host build, and the
# flags that keep driver code freestanding in both.
set(FAN_CONTROL_DXE_SOURCES
  FanControlDxe/FanControlDxe.cpp
  FanControlDxe/FanStartup.cpp
  FanControlDxe/FanHandlers.cpp
  FanControlDxe/FanDetect.cpp
  FanControlDxe/FanEcAccess.cpp
  FanControlDxe/Hwm/SioHwm.cpp
  FanControlDxe/Hwm/SioGpio.cpp
  FanControlDxe/Curve/FanCurve.cpp
  FanControlDxe/Curve/FanStepTimes.cpp
  FanControlDxe/Curve/FanTempSource.cpp
)
list(TRANSFORM FAN_CONTROL_DXE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)

# The PCH GPIO library: every driver image links its own copy.
set(PCH_GPIO_SOURCES
  Library/PchGpio/PchGpioRead.cpp
  Library/PchGpio/PchGpioWrite.cpp
  Library/PchGpio/P2sbMessage.cpp
)
list(TRANSFORM PCH_GPIO_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)
list(APPEND FAN_CONTROL_DXE_SOURCES ${PCH_GPIO_SOURCES})

set(DRIVER_INCLUDE_DIRS
  ${CMAKE_CURRENT_LIST_DIR}/../Include
  ${CMAKE_CURRENT_LIST_DIR}/..)

# No C or C++ library headers, no exceptions, no RTTI, no static initialisers.
set(DRIVER_FREESTANDING_FLAGS
  -std=c++20 -ffreestanding -nostdinc
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
  -Werror=global-constructors -Werror=exit-time-destructors
  -Wall -Wextra -Werror)
