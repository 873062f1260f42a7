// Disk and HID interface sets read from sysfs, with interface paths in the
// form the library's discovery expects.
#include <cstdio>

#include "keylib/ascii.h"
#include "keylib/linux/linux_internal.h"
#include "keylib/linux/linux_platform.h"

namespace keylib {
namespace linuxos {

// Trailing padding goes first, or it would turn into underscores: "Flash Disk 2.0  " becomes
// "flash_disk_2.0". '#' has to be replaced because it separates the parts of an interface path.
std::string InterfaceToken(const std::string& attribute) {
  std::string token = attribute;
  while (!token.empty() && (token.back() == ' ' || token.back() == '\0')) token.pop_back();
  for (char& c : token) {
    // Where char is signed, bytes from 0x80 up would be negative; the conversion lets them meet
    // the 0x7F limit.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == ',' || c == '#') {
      c = '_';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return token;
}

namespace {

// The kernel writes each field of HID_ID as hexadecimal digits ("%04X:%08X:%08X").
bool ParseHexField(const std::string& text, uint32_t& value) {
  return ParseWholeNumber(text, value, {.base = 16, .mostDigits = 8});
}

}  // namespace

// The first line that begins with the key decides, even when its value is malformed.
// "HID_ID=0003:00001234:0000ABCD" gives vendor 0x1234 and product 0xABCD. The bus is parsed only
// to check the form, and the ids are written only when all three fields are good.
bool ParseHidId(const std::string& uevent, uint16_t& vendorId, uint16_t& productId) {
  const std::string key = "HID_ID=";
  std::size_t start = 0;
  while (start < uevent.size()) {
    std::size_t end = uevent.find('\n', start);
    // The last line may lack a newline; start then moves past the text and ends the loop.
    if (end == std::string::npos) end = uevent.size();
    std::string line = uevent.substr(start, end - start);
    start = end + 1;
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    std::size_t first = value.find(':');
    std::size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    if (second == std::string::npos) return false;
    uint32_t bus = 0, vendor = 0, product = 0;
    if (!ParseHexField(value.substr(0, first), bus) ||
        !ParseHexField(value.substr(first + 1, second - first - 1), vendor) ||
        !ParseHexField(value.substr(second + 1), product) || vendor > 0xFFFF || product > 0xFFFF) {
      return false;
    }
    vendorId = static_cast<uint16_t>(vendor);
    productId = static_cast<uint16_t>(product);
    return true;
  }
  return false;
}

namespace {

struct InterfaceEntry {
  // The default matters: an empty entry returned by DiskEntry or HidEntry means its details
  // couldn't be read.
  bool readable = false;
  std::string path;
};

class ListedInterfaceSet : public DeviceInterfaceSet {
 public:
  explicit ListedInterfaceSet(std::vector<InterfaceEntry> entries) : entries_(std::move(entries)) {}
  // An unreadable device keeps its index and reports DetailsFailed, so a caller can step over it
  // to the next one. path changes only on Found.
  InterfaceStep PathAt(uint32_t index, std::string& path) override {
    if (index >= entries_.size()) return InterfaceStep::NoMoreItems;
    if (!entries_[index].readable) return InterfaceStep::DetailsFailed;
    path = entries_[index].path;
    return InterfaceStep::Found;
  }

 private:
  std::vector<InterfaceEntry> entries_;
};

std::string ParentDirectory(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// True when the device sits below a USB device or interface.
bool IsBelowUsb(const std::string& entry, const std::string& sysRoot) {
  // Both paths are resolved so that a linked root still matches. The added slash keeps a root of
  // /sys from matching /sys2.
  std::string root = ResolvedPath(sysRoot);
  std::string dir = ResolvedPath(entry);
  if (root.empty() || dir.rfind(root + "/", 0) != 0) return false;
  // Climbs from the device itself towards the root, one directory at a time; each step shortens
  // dir, so the loop ends at the root at the latest.
  while (dir.size() > root.size()) {
    if (LinkTargetName(dir + "/subsystem") == "usb") return true;
    dir = ParentDirectory(dir);
  }
  return false;
}

bool IsUsbScsiDisk(const std::string& name, const std::string& entry, const std::string& sysRoot) {
  // The SCSI disk driver names its disks sd<letters>: any other name is no
  // SCSI disk; of the rest the driver link rules out most in one look-up.
  if (name.rfind("sd", 0) != 0) return false;
  // Partitions such as sdb1 share the prefix and need their own test. The climb through the
  // parents costs the most look-ups and comes last.
  return LinkTargetName(entry + "/device/driver") == "sd" && !PathExists(entry + "/partition") &&
         IsBelowUsb(entry, sysRoot);
}

InterfaceEntry DiskEntry(const std::string& entry, const std::string& name) {
  std::optional<std::string> vendor = ReadAttribute(entry + "/device/vendor");
  std::optional<std::string> model = ReadAttribute(entry + "/device/model");
  std::optional<std::string> revision = ReadAttribute(entry + "/device/rev");
  // One missing attribute makes the whole entry unreadable, as the path needs all three. The
  // kernel name in the path tells two identical sticks apart: ...&rev_1.00#sdb#... and ...#sdc#...
  if (!vendor || !model || !revision) return {};
  return {true, "\\\\?\\usbstor#disk&ven_" + InterfaceToken(*vendor) + "&prod_" + InterfaceToken(*model) +
                    "&rev_" + InterfaceToken(*revision) + "#" + name + "#" + kDiskInterfaceGuid};
}

InterfaceEntry HidEntry(const std::string& entry, const std::string& name) {
  std::optional<std::string> uevent = ReadAttribute(entry + "/device/uevent");
  uint16_t vendorId = 0, productId = 0;
  if (!uevent || !ParseHidId(*uevent, vendorId, productId)) return {};
  char ids[32];
  // Ids are padded to four digits, so 0x5AC is written 05ac. The text is 17 characters long and
  // fits ids with its NUL.
  std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", vendorId, productId);
  return {true, std::string("\\\\?\\hid#") + ids + "#" + name + "#" + kHidInterfaceGuid};
}

}  // namespace
}  // namespace linuxos

// An unreadable class directory gives nullptr, while one without matching devices gives an empty
// set. The set is a snapshot in natural name order, so its indexes hold still while a caller walks
// it. Hidraw nodes all get an entry, readable or not; block devices are first cut down to USB
// disks.
std::unique_ptr<DeviceInterfaceSet> LinuxPlatform::OpenInterfaceSet(InterfaceClass cls) {
  std::string base = sysRoot_ + (cls == InterfaceClass::Disk ? "/class/block" : "/class/hidraw");
  std::optional<std::vector<std::string>> names = linuxos::ListDirectory(base);
  if (!names) return nullptr;
  linuxos::SortNatural(*names);
  std::vector<linuxos::InterfaceEntry> entries;
  for (const std::string& name : *names) {
    std::string entry = base + "/" + name;
    if (cls == InterfaceClass::Hid) {
      entries.push_back(linuxos::HidEntry(entry, name));
    } else if (linuxos::IsUsbScsiDisk(name, entry, sysRoot_)) {
      entries.push_back(linuxos::DiskEntry(entry, name));
    }
  }
  return std::make_unique<linuxos::ListedInterfaceSet>(std::move(entries));
}

}  // namespace keylib
