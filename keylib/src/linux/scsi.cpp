// SCSI pass-through with SG_IO.
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "keylib/linux/linux_internal.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/linux/posix_io.h"

namespace keylib {

namespace linuxos {

namespace {

bool IsGenericNodeName(const std::string& name) { return IsPlainName(name) && name.starts_with("sg"); }

}  // namespace

std::string ScsiGenericName(const std::string& sysRoot, const std::string& disk) {
  if (!IsPlainName(disk)) return {};
  const std::string device = sysRoot + "/class/block/" + disk + "/device";
  // The sg driver also links its node beside the device as "generic": one
  // readlink where the listing takes four calls, on every key command's open.
  std::string linked = LinkTargetName(device + "/generic");
  if (IsGenericNodeName(linked)) return linked;
  std::optional<std::vector<std::string>> names = ListDirectory(device + "/scsi_generic");
  if (!names) return {};
  SortNatural(*names);
  for (const std::string& name : *names) {
    if (IsGenericNodeName(name)) return name;
  }
  return {};
}

}  // namespace linuxos

namespace {

constexpr uint8_t kStatusNotGood = 0xFF;
constexpr uint32_t kMaxTimeoutSeconds = UINT32_MAX / 1000;

int TransferDirection(const ScsiRequest& request) {
  if (request.dataLength == 0) return SG_DXFER_NONE;
  return request.direction == Direction::In ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
}

}  // namespace

bool LinuxPlatform::ScsiPassThrough(OsHandle handle, ScsiRequest& request) {
  lastError_ = EINVAL;
  if (handle < 0 || request.cdbLength == 0 || request.cdbLength > sizeof request.cdb) return false;
  if (request.dataLength != 0 && request.data == nullptr) return false;
  unsigned char sense[255] = {};
  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.cmd_len = request.cdbLength;
  header.cmdp = request.cdb;
  header.mx_sb_len = request.senseInfoLength;
  header.sbp = sense;
  header.dxfer_direction = TransferDirection(request);
  header.dxfer_len = request.dataLength;
  header.dxferp = request.dataLength != 0 ? request.data : nullptr;
  uint32_t seconds = request.timeoutSeconds < kMaxTimeoutSeconds ? request.timeoutSeconds : kMaxTimeoutSeconds;
  header.timeout = seconds * 1000;
  if (RetryInterrupted([&] { return ::ioctl(handle, SG_IO, &header); }) < 0) {
    lastError_ = errno;
    return false;
  }
  uint8_t status = header.status;
  // A transport or driver failure leaves the status byte good; it is not.
  if (status == 0 && (header.host_status != 0 || header.driver_status != 0)) status = kStatusNotGood;
  request.scsiStatus = status;
  return true;
}

}  // namespace keylib
