#pragma once
// A ZIP file written byte by byte with stored entries, where an entry may be a run of zero
// bytes left as a hole in the file: a 1 GB archive costs no disk space and no time to make,
// yet is an ordinary archive to every reader (unzip included).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::testing::sparse_zip {

struct Entry {
  std::string name;
  std::string bytes;      // the content, or
  uint64_t zero_run = 0;  // when not 0: this many zero bytes, left as a hole
};

inline uint32_t crc32_update(uint32_t crc, const std::string& bytes) {
  crc = ~crc;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The CRC-32 of `n` zero bytes, by squaring the zero-bit operator (as zlib's combine does).
inline uint32_t crc32_of_zeros(uint64_t n) {
  auto times = [](const uint32_t* mat, uint32_t vec) {
    uint32_t sum = 0;
    for (int i = 0; vec; vec >>= 1, ++i) {
      if (vec & 1) sum ^= mat[i];
    }
    return sum;
  };
  auto square = [&](uint32_t* sq, const uint32_t* mat) {
    for (int i = 0; i < 32; ++i) sq[i] = times(mat, mat[i]);
  };
  uint32_t odd[32], even[32];
  odd[0] = 0xEDB88320u;  // one zero bit
  for (int i = 1; i < 32; ++i) odd[i] = 1u << (i - 1);
  square(even, odd);  // two zero bits
  square(odd, even);  // four
  uint32_t reg = 0xFFFFFFFFu;
  while (n) {
    square(even, odd);  // first pass: one zero byte
    if (n & 1) reg = times(even, reg);
    n >>= 1;
    if (!n) break;
    square(odd, even);
    if (n & 1) reg = times(odd, reg);
    n >>= 1;
  }
  return ~reg;
}

inline void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Writes the archive (entries below 4 GiB each and in all: no ZIP64).
inline bool write(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  uint64_t offset = 0;
  auto emit = [&](const std::string& bytes) {
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                   static_cast<ssize_t>(bytes.size());
    offset += bytes.size();
  };
  std::string central;
  for (const auto& e : entries) {
    const uint64_t size = e.zero_run ? e.zero_run : e.bytes.size();
    const uint32_t crc = e.zero_run ? crc32_of_zeros(e.zero_run) : crc32_update(0, e.bytes);
    const auto local_offset = static_cast<uint32_t>(offset);
    auto header = [&](std::string& out, bool is_central) {
      put32(out, is_central ? 0x02014b50u : 0x04034b50u);
      if (is_central) put16(out, 20);  // made by
      put16(out, 20);                  // needed
      put16(out, 0);                   // flags
      put16(out, 0);                   // stored
      put16(out, 0);                   // time
      put16(out, 0x21);                // date 1980-01-01
      put32(out, crc);
      put32(out, static_cast<uint32_t>(size));
      put32(out, static_cast<uint32_t>(size));
      put16(out, static_cast<uint32_t>(e.name.size()));
      put16(out, 0);  // extra
      if (is_central) {
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, local_offset);
      }
      out += e.name;
    };
    std::string local;
    header(local, false);
    emit(local);
    if (e.zero_run) {
      offset += e.zero_run;  // the hole
    } else {
      emit(e.bytes);
    }
    header(central, true);
  }
  const auto central_offset = static_cast<uint32_t>(offset);
  std::string end;
  put32(end, 0x06054b50u);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<uint32_t>(entries.size()));
  put16(end, static_cast<uint32_t>(entries.size()));
  put32(end, static_cast<uint32_t>(central.size()));
  put32(end, central_offset);
  put16(end, 0);
  emit(central);
  emit(end);
  return ::close(fd) == 0 && ok;
}

// Bytes this process has read through system calls so far ("rchar" of /proc/self/io).
inline uint64_t process_read_bytes() {
  const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  const std::string text(buf);
  const auto at = text.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + 7));
}

}  // namespace quorvane::testing::sparse_zip
