# Toolchain for the firmware images: clang for the x86-64 UEFI (PE/COFF) target,
# linked by lld-link as EFI boot-service drivers.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
find_program(LLD_LINK lld-link REQUIRED)
