// Everything a UEFI driver of this project needs from the UEFI Specification.
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Uefi/UefiTables.h>
