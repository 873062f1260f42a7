// One key's USB gadget in configfs with its FunctionFS function, mounted and
// bound to a dummy_hcd controller. Everything it made is undone by its
// destructor, in reverse order, also after a partial set-up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "keylib/linux/posix_io.h"
#include "keysim/usb/descriptors.h"

namespace keysim::usb {

struct GadgetSpec {
  std::string name;      // gadget directory and FunctionFS instance name
  std::string mountDir;  // where the FunctionFS instance is mounted
  std::string udc;       // e.g. dummy_udc.0
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string product;
  GadgetKind kind = GadgetKind::Storage;
};

class Gadget {
 public:
  explicit Gadget(GadgetSpec spec) : spec_(std::move(spec)) {}
  ~Gadget();
  Gadget(const Gadget&) = delete;
  Gadget& operator=(const Gadget&) = delete;

  // Makes the gadget, mounts FunctionFS, writes the descriptors and opens
  // the endpoints. False with a reason when any step fails.
  bool Create(std::string& error);
  // Connects the device to the host (binds the controller) or disconnects it.
  bool Bind(std::string& error);
  void Unbind();
  bool bound() const { return bound_; }

  int ep0() const { return ep0_.get(); }
  int endpoint(std::size_t index) const { return endpoints_[index].get(); }

 private:
  bool MakeConfigfs(std::string& error);
  bool MountFunctionFs(std::string& error);
  bool OpenEndpoints(std::string& error);
  std::string Dir() const;
  bool Made(const std::string& path, std::string& error);

  GadgetSpec spec_;
  std::vector<std::string> made_;  // configfs entries and directories, in creation order
  bool mounted_ = false;
  bool bound_ = false;
  keylib::FileDescriptor ep0_;
  std::vector<keylib::FileDescriptor> endpoints_;
};

// The free dummy_hcd controllers, in natural order (dummy_udc.0, .1, ...).
std::vector<std::string> FreeDummyControllers();

}  // namespace keysim::usb
