# Host builds of the drivers.
#  - <Driver>Code: the driver's objects as a static library, for unit tests that call
#    single operations directly.
#  - <Driver>Host: a shared object that the dispatcher loads as a fresh copy for each
#    boot: hidden visibility, only the entry point exported, bound to its own
#    symbols. Port and MMIO accesses resolve to the host IoLib of the program that
#    loads it.
set(HOST_DRIVER_FLAGS ${DRIVER_FREESTANDING_FLAGS} -fvisibility=hidden)

function(add_host_driver NAME ENTRY)
  add_library(${NAME}Code STATIC ${ARGN})
  set_target_properties(${NAME}Code PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${NAME}Code PUBLIC ${DRIVER_INCLUDE_DIRS})
  target_compile_options(${NAME}Code PRIVATE ${HOST_DRIVER_FLAGS})

  set(map ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.map)
  file(WRITE ${map} "{\n  global: ${ENTRY};\n  local: *;\n};\n")
  add_library(${NAME}Host MODULE ${ARGN})
  target_include_directories(${NAME}Host PRIVATE ${DRIVER_INCLUDE_DIRS})
  target_compile_options(${NAME}Host PRIVATE ${HOST_DRIVER_FLAGS})
  target_link_options(${NAME}Host PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${map})
  set_target_properties(${NAME}Host PROPERTIES PREFIX "" OUTPUT_NAME ${NAME} LINK_DEPENDS ${map})
endfunction()

add_host_driver(FanControlDxe FanControlEntryPoint ${FAN_CONTROL_DXE_SOURCES})
add_host_driver(EcUpdateDxe EcUpdateEntryPoint ${EC_UPDATE_DXE_SOURCES})

# The PCH GPIO library alone, for unit tests of its operations.
add_library(PchGpioCode STATIC ${PCH_GPIO_SOURCES})
set_target_properties(PchGpioCode PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(PchGpioCode PUBLIC ${DRIVER_INCLUDE_DIRS})
target_compile_options(PchGpioCode PRIVATE ${HOST_DRIVER_FLAGS})
