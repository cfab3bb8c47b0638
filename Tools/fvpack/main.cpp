// fvpack: packages the firmware drivers and the EC image as FFS files and puts any
// set of FFS files into a firmware volume, as a firmware build takes them.
//
//   fvpack driver IMAGE.efi -o NAME.ffs [--name NAME] [--guid GUID]
//                 [--depends-on PROTOCOL]... [--no-dependencies] [--version TEXT]
//                 [--build-number N]
//   fvpack ec-image IMAGE.bin -o EcFirmwareImage.ffs [--guid GUID]
//   fvpack volume FILE.ffs... -o VOLUME.fv [--block-size BYTES]
//   fvpack protocols
//
// Exit codes: 0 done; 2 bad input (a wrong command line, an image that is not a
// DXE driver, a file too large, two files of one name), reported on standard error;
// 1 a file that cannot be read or written.
#include <CLI/CLI.hpp>
#include <Guid/EcFirmwareImage.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "DriverPackages.h"
#include "FirmwarePackage.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFailure = 1;
constexpr int kExitBadInput = 2;

// A file that cannot be read or written: the tool's environment, not its input.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

fvpack::Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw IoError(fmt::format("{}: cannot be read", Path));
  }
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string &Path, const fvpack::Bytes &Data) {
  // Written beside the target and renamed over it, so that a build never sees half
  // a package.
  const std::string Temporary = Path + ".partial";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
    if (!Out) {
      throw IoError(fmt::format("{}: cannot be written", Temporary));
    }
  }
  std::error_code Ec;
  fs::rename(Temporary, Path, Ec);
  if (Ec) {
    throw IoError(fmt::format("{}: cannot be written ({})", Path, Ec.message()));
  }
}

EFI_GUID ProtocolByName(const std::string &Text) {
  for (const fvpack::NamedProtocol &P : fvpack::kNamedProtocols) {
    if (P.Name == Text) {
      return P.Guid;
    }
  }
  return fvpack::ParseGuid(Text);
}

const fvpack::ProductDriver *FindProductDriver(const std::string &Name) {
  for (const fvpack::ProductDriver &D : fvpack::kProductDrivers) {
    if (D.Name == Name) {
      return &D;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"fvpack: FFS files of the firmware drivers and the EC image, and firmware volumes of them"};
  App.require_subcommand(1);

  std::string Output;

  // driver
  CLI::App *Driver = App.add_subcommand("driver", "Package a DXE driver image as an FFS file (type DRIVER)");
  std::string ImagePath;
  std::string Name;
  std::optional<std::string> GuidText;
  std::vector<std::string> DependsOn;
  bool NoDependencies = false;
  std::string Version = "1.0";
  std::uint16_t BuildNumber = 1;
  Driver->add_option("image", ImagePath, "The driver's PE32+ image (.efi)")->required();
  Driver->add_option("-o,--output", Output, "The .ffs file to write")->required();
  Driver->add_option("--name", Name,
                     "The user-interface name (default: the image's file name without extension); the product's "
                     "drivers FanControlDxe and EcUpdateDxe bring their file GUID and dependencies");
  Driver->add_option("--guid", GuidText, "The file's name GUID (required for a driver that is not the product's)");
  Driver->add_option("--depends-on", DependsOn,
                     "A protocol that must be installed before the driver starts: a GUID or a name that "
                     "'fvpack protocols' lists (repeat for several; replaces the product driver's own list)")
      ->allow_extra_args(false);  // one protocol per --depends-on, so a later image name is not taken as one
  Driver->add_flag("--no-dependencies", NoDependencies, "The expression TRUE: the driver may start at once");
  Driver->add_option("--version", Version, "The version text")->capture_default_str();
  Driver->add_option("--build-number", BuildNumber, "The version section's build number")->capture_default_str();

  // ec-image
  CLI::App *EcImage = App.add_subcommand(
      "ec-image", "Package an EC firmware image as the FFS file the EC updater reads (type FREEFORM, one RAW section)");
  std::string DataPath;
  std::optional<std::string> EcGuidText;
  EcImage->add_option("image", DataPath, "The EC firmware image")->required();
  EcImage->add_option("-o,--output", Output, "The .ffs file to write")->required();
  EcImage->add_option("--guid", EcGuidText,
                      "The file's name GUID (default: the one the EC updater looks for, " +
                          fvpack::FormatGuid(gEcFirmwareImageFileGuid) + ")");

  // volume
  CLI::App *Volume = App.add_subcommand("volume", "Put FFS files into a firmware volume (FFS2, erase polarity 1)");
  std::vector<std::string> FilePaths;
  std::uint32_t BlockSize = 0x1000;
  Volume->add_option("files", FilePaths, "The .ffs files, in the order they take in the volume");
  Volume->add_option("-o,--output", Output, "The volume file to write")->required();
  Volume->add_option("--block-size", BlockSize, "The flash block size in bytes (a power of two)")
      ->capture_default_str();

  CLI::App *Protocols = App.add_subcommand("protocols", "List the protocol names that --depends-on takes");

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError &E) {
    return App.exit(E) == 0 ? 0 : kExitBadInput;
  }

  try {
    if (Driver->parsed()) {
      if (NoDependencies && !DependsOn.empty()) {
        throw fvpack::PackageError("--no-dependencies and --depends-on contradict each other");
      }
      fvpack::DriverPackage Package;
      Package.Name = Name.empty() ? fs::path(ImagePath).stem().string() : Name;
      Package.Version = Version;
      Package.BuildNumber = BuildNumber;
      const fvpack::ProductDriver *Product = FindProductDriver(Package.Name);
      if (GuidText) {
        Package.FileGuid = fvpack::ParseGuid(*GuidText);
      } else if (Product != nullptr) {
        Package.FileGuid = Product->FileGuid;
      } else {
        throw fvpack::PackageError(fmt::format("{} is not one of the product's drivers: give its file GUID (--guid)",
                                               Package.Name));
      }
      if (!DependsOn.empty()) {
        for (const std::string &P : DependsOn) {
          Package.DependsOn.push_back(ProtocolByName(P));
        }
      } else if (!NoDependencies) {
        if (Product == nullptr) {
          throw fvpack::PackageError(fmt::format(
              "{} is not one of the product's drivers: name its dependencies (--depends-on or --no-dependencies)",
              Package.Name));
        }
        Package.DependsOn.assign(Product->DependsOn.begin(), Product->DependsOn.end());
      }
      WriteFile(Output, fvpack::MakeDriverFile(Package, ReadFile(ImagePath)).Image);
    } else if (EcImage->parsed()) {
      const EFI_GUID Guid = EcGuidText ? fvpack::ParseGuid(*EcGuidText) : gEcFirmwareImageFileGuid;
      WriteFile(Output, fvpack::MakeRawDataFile(Guid, ReadFile(DataPath)).Image);
    } else if (Volume->parsed()) {
      std::vector<fvpack::FfsFile> Files;
      for (const std::string &Path : FilePaths) {
        try {
          Files.push_back(fvpack::ParseFile(ReadFile(Path)));
        } catch (const fvpack::PackageError &E) {
          throw fvpack::PackageError(fmt::format("{}: {}", Path, E.what()));
        }
      }
      WriteFile(Output, fvpack::MakeVolume(Files, {BlockSize}));
    } else if (Protocols->parsed()) {
      for (const fvpack::NamedProtocol &P : fvpack::kNamedProtocols) {
        std::cout << fmt::format("{:<16}{}\n", P.Name, fvpack::FormatGuid(P.Guid));
      }
    }
  } catch (const fvpack::PackageError &E) {
    std::cerr << "fvpack: " << E.what() << "\n";
    return kExitBadInput;
  } catch (const IoError &E) {
    std::cerr << "fvpack: " << E.what() << "\n";
    return kExitFailure;
  }
  return 0;
}
