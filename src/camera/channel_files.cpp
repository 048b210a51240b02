#include "camera/channel_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace framewell {
namespace {

const char* absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && v[0] == '/') ? v : nullptr;
}

bool privateOwner(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Creates `path` with mode 0700 when missing, then checks it is a real folder of this user
// that group and others cannot enter.
bool ensurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && privateOwner(st);
}

}  // namespace

std::string runtimeFolder() {
  if (const char* runtime = absoluteEnv("XDG_RUNTIME_DIR")) {
    return std::string(runtime) + "/com.quorvane.editor";
  }
  const char* temp = absoluteEnv("TMPDIR");
  return std::string(temp != nullptr ? temp : "/tmp") + "/quorvane-" + std::to_string(::geteuid());
}

std::optional<std::string> channelFolder() {
  std::string path = runtimeFolder();
  for (const char* level : {"", "/quorvane", "/Camera"}) {
    path += level;
    if (!ensurePrivateFolder(path)) return std::nullopt;
  }
  return path;
}

int openPrivateFile(const std::string& path, bool create) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !privateOwner(st)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::shared_ptr<NamedMutex> NamedMutex::openOrCreate() {
  auto folder = channelFolder();
  if (!folder) return nullptr;
  int fd = openPrivateFile(*folder + "/" + kNamedMutexFile, true);
  if (fd < 0) return nullptr;
  return std::shared_ptr<NamedMutex>(new NamedMutex(fd));
}

NamedMutex::~NamedMutex() {
  ::close(fd_);
}

bool NamedMutex::lock() {
  local_.lock();
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    local_.unlock();
    return false;
  }
  return true;
}

void NamedMutex::unlock() {
  ::flock(fd_, LOCK_UN);
  local_.unlock();
}

}  // namespace framewell
