// Extra block volumes for the search benchmarks: loop devices on sparse files
// in a scratch directory, a third each left unmounted (16 MiB), mounted as
// vfat (160 MiB, 8 sectors a cluster: no key's geometry) and mounted as ext4
// (160 MiB). Everything made is undone when
// the set goes, on every path: unmounted, detached, the loop nodes this set
// created removed (LOOP_CTL_REMOVE; detaching alone leaves them), the files
// deleted. Needs root.
#pragma once
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace keytools_bench {

class LoopVolumes {
 public:
  // count volumes (all of them small and unmounted when smallOnly); error
  // says why when fewer could be made (then the set is empty).
  static std::unique_ptr<LoopVolumes> Make(int count, bool smallOnly, std::string& error);
  ~LoopVolumes();
  LoopVolumes(const LoopVolumes&) = delete;
  LoopVolumes& operator=(const LoopVolumes&) = delete;

  const std::vector<std::string>& MountPoints() const { return mountPoints_; }
  struct Volume {
    std::string node;        // /dev/loopN
    std::string mountPoint;  // empty: left unmounted
    bool fat = false;        // made as vfat
    bool large = false;      // large enough for a key's FAT
  };
  const std::vector<Volume>& Volumes() const { return volumes_; }
  int unmounted = 0;
  int vfat = 0;  // a kernel without vfat leaves these volumes unmounted
  int ext4 = 0;

 private:
  LoopVolumes() = default;
  bool Add(int index, bool smallOnly, std::string& error);
  std::string directory_;
  std::vector<std::string> files_;
  struct Loop {
    int number;
    bool created;  // the node did not exist before
  };
  std::set<int> existingNodes_;
  std::vector<Loop> loops_;
  std::vector<std::string> mountPoints_;
  std::vector<Volume> volumes_;
};

}  // namespace keytools_bench
