// Makes and removes a device-mapper device of one target, inside the test
// machine, through the kernel's ioctls: dmsetup does the same, but each of
// its starts (a dynamically linked program) takes longer under software
// emulation than the rest of a state's check, and every state makes and
// removes one. Static, as replay_log is.
//
//   dm_table create NAME SECTORS TARGET [ARGUMENT ...]
//       the device NAME, sectors 0 to SECTORS of it the target TARGET
//       with the ARGUMENTs (as a table line gives them), made active, its
//       node /dev/mapper/NAME
//   dm_table remove NAME
//       the device and its node gone
//
// Exits 0 when done; otherwise says why and exits 1 (2: a wrong call).
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The ioctl's buffer: the header, then (for a table) one target and its
// arguments, NUL-ended.
struct Request {
  std::vector<char> bytes;
  dm_ioctl* header() { return reinterpret_cast<dm_ioctl*>(bytes.data()); }

  Request(const std::string& name, size_t extra)
      : bytes(sizeof(dm_ioctl) + extra + 8, '\0') {
    header()->version[0] = DM_VERSION_MAJOR;
    header()->version[1] = 0;
    header()->version[2] = 0;
    header()->data_size = static_cast<__u32>(bytes.size());
    header()->data_start = sizeof(dm_ioctl);
    std::snprintf(header()->name, sizeof header()->name, "%s", name.c_str());
  }
};

bool call(int control, unsigned long command, Request& request,
          const char* what) {
  if (ioctl(control, command, request.bytes.data()) != 0) {
    std::fprintf(stderr, "dm_table: %s %s: %s\n", what, request.header()->name,
                 std::strerror(errno));
    return false;
  }
  return true;
}

std::string nodeOf(const std::string& name) {
  return "/dev/mapper/" + name;
}

int create(int control, const std::string& name, unsigned long long sectors,
           const std::string& target, const std::string& arguments) {
  Request made(name, 0);
  if (!call(control, DM_DEV_CREATE, made, "cannot create")) {
    return 1;
  }
  Request table(name, sizeof(dm_target_spec) + arguments.size() + 1);
  table.header()->target_count = 1;
  // The table's one line: its sectors and target, its arguments after it.
  auto* line =
      reinterpret_cast<dm_target_spec*>(table.bytes.data() + sizeof(dm_ioctl));
  line->sector_start = 0;
  line->length = sectors;
  std::snprintf(line->target_type, sizeof line->target_type, "%s",
                target.c_str());
  std::memcpy(reinterpret_cast<char*>(line + 1), arguments.c_str(),
              arguments.size() + 1);
  Request resumed(name, 0);
  Request gone(name, 0);
  if (!call(control, DM_TABLE_LOAD, table, "cannot load the table of") ||
      !call(control, DM_DEV_SUSPEND, resumed, "cannot resume")) {
    (void)call(control, DM_DEV_REMOVE, gone, "cannot remove");
    return 1;
  }
  dev_t device = static_cast<dev_t>(resumed.header()->dev);
  mkdir("/dev/mapper", 0755);
  unlink(nodeOf(name).c_str());
  if (mknod(nodeOf(name).c_str(), S_IFBLK | 0600,
            makedev(major(device), minor(device))) != 0) {
    std::fprintf(stderr, "dm_table: cannot make %s: %s\n", nodeOf(name).c_str(),
                 std::strerror(errno));
    (void)call(control, DM_DEV_REMOVE, gone, "cannot remove");
    return 1;
  }
  return 0;
}

int remove(int control, const std::string& name) {
  Request gone(name, 0);
  if (!call(control, DM_DEV_REMOVE, gone, "cannot remove")) {
    return 1;
  }
  unlink(nodeOf(name).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool creating = argc >= 5 && std::strcmp(argv[1], "create") == 0;
  bool removing = argc == 3 && std::strcmp(argv[1], "remove") == 0;
  if (!creating && !removing) {
    std::fprintf(stderr,
                 "usage: dm_table create NAME SECTORS TARGET [ARGUMENT ...]\n"
                 "       dm_table remove NAME\n");
    return 2;
  }
  int control = open("/dev/mapper/control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    std::fprintf(stderr, "dm_table: cannot open /dev/mapper/control: %s\n",
                 std::strerror(errno));
    return 1;
  }
  int status;
  if (creating) {
    std::string arguments;
    for (int i = 5; i < argc; ++i) {
      arguments += (i > 5 ? " " : "") + std::string(argv[i]);
    }
    char* end = nullptr;
    unsigned long long sectors = std::strtoull(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0') {
      std::fprintf(stderr, "dm_table: %s is not a number of sectors\n",
                   argv[3]);
      return 2;
    }
    status = create(control, argv[2], sectors, argv[4], arguments);
  } else {
    status = remove(control, argv[2]);
  }
  close(control);
  return status;
}
