// Plays ffprobe or FFmpeg for the audio tests. It reads its plan from the file beside the
// path it was started as, argv[0] + ".plan", one "key value" line each:
//   args PATH        write the arguments (argv[1] on), one a line, to PATH
//   pid PATH         write the process id to PATH
//   stderr PATH      copy the bytes of PATH to standard error
//   stderr_flood N   write N bytes to standard error
//   stdout PATH      copy the bytes of PATH to standard output
//   splits A,B,...   write standard output in pieces of these sizes (the rest in one), each
//                    only once the reader has taken the one before, so each is one read
//   hang             then wait until killed
//   exit N           then exit with N (default 0)
//   signal N         then end by signal N
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) std::_Exit(99);
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// Waits until the reader has emptied the pipe on `fd`.
void wait_drained(int fd) {
  for (;;) {
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0 || pending == 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::ifstream plan(std::string(argv[0]) + ".plan");
  if (!plan) return 98;
  std::string stdout_bytes, stderr_bytes, line;
  std::vector<size_t> splits;
  bool hang = false;
  int exit_code = 0, signal_number = 0;
  while (std::getline(plan, line)) {
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "args") {
      std::ofstream out(value);
      for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    } else if (key == "pid") {
      std::ofstream(value) << ::getpid();
    } else if (key == "stderr") {
      stderr_bytes += read_all(value);
    } else if (key == "stderr_flood") {
      stderr_bytes += std::string(std::stoul(value), 'e');
    } else if (key == "stdout") {
      stdout_bytes = read_all(value);
    } else if (key == "splits") {
      std::stringstream s(value);
      for (std::string n; std::getline(s, n, ',');) splits.push_back(std::stoul(n));
    } else if (key == "hang") {
      hang = true;
    } else if (key == "exit") {
      exit_code = std::stoi(value);
    } else if (key == "signal") {
      signal_number = std::stoi(value);
    }
  }
  write_all(2, stderr_bytes.data(), stderr_bytes.size());
  size_t at = 0;
  for (size_t piece : splits) {
    piece = std::min(piece, stdout_bytes.size() - at);
    write_all(1, stdout_bytes.data() + at, piece);
    at += piece;
    wait_drained(1);
  }
  write_all(1, stdout_bytes.data() + at, stdout_bytes.size() - at);
  while (hang) ::pause();
  if (signal_number != 0) {
    std::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
  return exit_code;
}
