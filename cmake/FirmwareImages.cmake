# The PE32+ images. Objects are compiled for the UEFI target, then linked by
# lld-link as subsystem 11 (EFI boot-service driver) with no default libraries, so
# any call into a C library or soft-float helper fails the link.
set(UEFI_TARGET_FLAGS
  ${DRIVER_FREESTANDING_FLAGS}
  --target=x86_64-unknown-windows -mcmodel=large -O2 -mno-red-zone -mno-stack-arg-probe -mno-sse -mno-mmx -mno-80387
  -fno-stack-protector)

function(add_uefi_driver NAME ENTRY)
  add_library(${NAME}Objects OBJECT ${ARGN})
  target_include_directories(${NAME}Objects PRIVATE ${DRIVER_INCLUDE_DIRS})
  target_compile_options(${NAME}Objects PRIVATE ${UEFI_TARGET_FLAGS})
  set(out ${CMAKE_BINARY_DIR}/${NAME}.efi)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${LLD_LINK} /nologo /subsystem:efi_boot_service_driver /entry:${ENTRY}
            /machine:x64 /nodefaultlib /dynamicbase /opt:ref /debug:none /out:${out}
            $<TARGET_OBJECTS:${NAME}Objects>
    DEPENDS ${NAME}Objects $<TARGET_OBJECTS:${NAME}Objects>
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${NAME}.efi")
  add_custom_target(${NAME} ALL DEPENDS ${out})
endfunction()

set(FIRMWARE_LIBRARY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../Library/IoLibX64/IoLibX64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Library/IoLibX64/MemIntrinsics.cpp)

add_uefi_driver(FanControlDxe FanControlEntryPoint ${FAN_CONTROL_DXE_SOURCES} ${FIRMWARE_LIBRARY_SOURCES})
