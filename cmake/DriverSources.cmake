# Sources of each driver, shared by the firmware images and the host build, and the
# flags that keep driver code freestanding in both.
set(FAN_CONTROL_DXE_SOURCES
  FanControlDxe/FanControlDxe.cpp
  FanControlDxe/FanStartup.cpp
  FanControlDxe/FanHandlers.cpp
  FanControlDxe/FanDetect.cpp
  FanControlDxe/Hwm/SioHwm.cpp
  FanControlDxe/Curve/FanChannelProgram.cpp
)
list(TRANSFORM FAN_CONTROL_DXE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)

set(DRIVER_INCLUDE_DIRS
  ${CMAKE_CURRENT_LIST_DIR}/../Include
  ${CMAKE_CURRENT_LIST_DIR}/..)

# No C or C++ library headers, no exceptions, no RTTI, no static initialisers.
set(DRIVER_FREESTANDING_FLAGS
  -std=c++20 -ffreestanding -nostdinc
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
  -Werror=global-constructors -Werror=exit-time-destructors
  -Wall -Wextra -Werror)
