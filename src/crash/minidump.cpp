/*
 * Writes a minidump of another x86-64 Linux process into a string. capture_minidump stops the
 * threads through Tracer, collects registers, stacks, memory maps and modules, and then lays out
 * the file in a Buffer. Data that others refer to is written first, because the lists store its
 * offset from the start of the file. The directory is reserved near the start and filled in as the
 * streams are finished. The traced threads stay stopped until the function returns, so the
 * collected data and the dump belong to one moment.
 */
#include "crash/minidump.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace quorvane::crash {
namespace {

// Stream types and constants of the minidump format.
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kLinuxMapsStream = 0x47670009;
constexpr uint16_t kArchAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kContextAmd64Full = 0x0010000f;  // control, integer, segments, floating point
constexpr size_t kContextSize = 1232;
constexpr size_t kStackBelow = 128;      // the red zone under the stack pointer
constexpr size_t kStackMax = 64 * 1024;  // stack bytes kept per thread

// Common form for registers from the signal handler and from ptrace, so write_context need not
// know the source. Where has_fp is false, fp must not be used.
struct Registers {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, r8, r9, r10, r11, r12, r13, r14, r15, rip,
      eflags;
  uint16_t cs, ds, es, fs, gs, ss;
  uint8_t fp[512];
  bool has_fp;
};

// The fields ending in _rva are offsets into the dump and stay 0 until the thread's data has been
// written.
struct ThreadInfo {
  pid_t tid;
  Registers regs;
  uint32_t context_rva = 0;
  uint64_t stack_start = 0;
  std::string stack;
  uint32_t stack_rva = 0;
};

struct Mapping {
  uint64_t start, end, offset;
  std::string perms, path;
};

// build_id holds raw bytes, not hexadecimal text, and stays empty when the image has none that can
// be read.
struct Module {
  uint64_t base = 0, end = 0;
  std::string path;
  std::string build_id;
};

// Grows the dump in memory. size() doubles as the offset of the next byte, which is how the
// offsets stored in the lists are obtained. Integers go in with the machine's own byte order,
// little-endian on x86-64.
class Buffer {
public:
  uint32_t size() const { return static_cast<uint32_t>(b_.size()); }
  void u8(uint8_t v) { b_.push_back(static_cast<char>(v)); }
  void u16(uint16_t v) { raw(&v, 2); }
  void u32(uint32_t v) { raw(&v, 4); }
  void u64(uint64_t v) { raw(&v, 8); }
  void raw(const void* p, size_t n) { b_.append(static_cast<const char*>(p), n); }
  void zeros(size_t n) { b_.append(n, '\0'); }
  // Pads relative to the start of the file, not of the current stream: size 104 with a = 16
  // becomes 112.
  void align(size_t a) {
    while (b_.size() % a) b_.push_back('\0');
  }
  // Overwrites four bytes that already exist; it does not grow the buffer, so `at` must point into
  // space reserved earlier.
  void put32(uint32_t at, uint32_t v) { std::memcpy(&b_[at], &v, 4); }
  std::string take() { return std::move(b_); }

private:
  std::string b_;
};

Registers from_gregs(const CrashMessage& m) {
  Registers r{};
  const greg_t* g = m.gregs;
  r.r8 = g[REG_R8], r.r9 = g[REG_R9], r.r10 = g[REG_R10], r.r11 = g[REG_R11];
  r.r12 = g[REG_R12], r.r13 = g[REG_R13], r.r14 = g[REG_R14], r.r15 = g[REG_R15];
  r.rdi = g[REG_RDI], r.rsi = g[REG_RSI], r.rbp = g[REG_RBP], r.rbx = g[REG_RBX];
  r.rdx = g[REG_RDX], r.rax = g[REG_RAX], r.rcx = g[REG_RCX], r.rsp = g[REG_RSP];
  r.rip = g[REG_RIP], r.eflags = g[REG_EFL];
  // Four 16-bit selectors share one slot, from the low end cs, gs, fs, ss: 0x002b000000000033
  // gives cs 0x33 and ss 0x2b. The slot has no ds or es, so those stay 0.
  uint64_t csgsfs = g[REG_CSGSFS];
  r.cs = csgsfs & 0xffff, r.gs = (csgsfs >> 16) & 0xffff, r.fs = (csgsfs >> 32) & 0xffff;
  r.ss = (csgsfs >> 48) & 0xffff;
  r.has_fp = m.has_fpregs != 0;
  std::memcpy(r.fp, m.fpregs, sizeof r.fp);
  return r;
}

// A null fp means the floating-point state could not be fetched; the general registers are still
// used.
Registers from_ptrace(const user_regs_struct& u, const user_fpregs_struct* fp) {
  Registers r{};
  r.rax = u.rax, r.rbx = u.rbx, r.rcx = u.rcx, r.rdx = u.rdx, r.rsi = u.rsi, r.rdi = u.rdi;
  r.rbp = u.rbp, r.rsp = u.rsp, r.r8 = u.r8, r.r9 = u.r9, r.r10 = u.r10, r.r11 = u.r11;
  r.r12 = u.r12, r.r13 = u.r13, r.r14 = u.r14, r.r15 = u.r15, r.rip = u.rip, r.eflags = u.eflags;
  r.cs = u.cs, r.ds = u.ds, r.es = u.es, r.fs = u.fs, r.gs = u.gs, r.ss = u.ss;
  if (fp) {
    static_assert(sizeof(user_fpregs_struct) == 512);
    std::memcpy(r.fp, fp, 512);
    r.has_fp = true;
  }
  return r;
}

// Field order and sizes are fixed by the format's AMD64 context record. The general registers end
// at byte 256, the floating-point area at 768, and the closing 464 zero bytes fill the record up
// to 1232.
void write_context(Buffer& b, const Registers& r) {
  uint32_t start = b.size();
  b.zeros(48);  // P1Home..P6Home
  b.u32(kContextAmd64Full);
  uint32_t mxcsr = 0;
  // The MXCSR register sits at byte 24 of the saved floating-point area; the record wants it a
  // second time near its start.
  if (r.has_fp) std::memcpy(&mxcsr, r.fp + 24, 4);
  b.u32(mxcsr);
  b.u16(r.cs), b.u16(r.ds), b.u16(r.es), b.u16(r.fs), b.u16(r.gs), b.u16(r.ss);
  b.u32(static_cast<uint32_t>(r.eflags));
  b.zeros(6 * 8);  // debug registers
  // This sequence is the record's order (rax, rcx, rdx, rbx, ...), which differs from the order in
  // Registers.
  for (uint64_t v : {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi, r.r8, r.r9, r.r10,
                     r.r11, r.r12, r.r13, r.r14, r.r15, r.rip}) {
    b.u64(v);
  }
  if (r.has_fp)
    b.raw(r.fp, 512);
  else
    b.zeros(512);
  b.zeros(kContextSize - (b.size() - start));
}

// Reads `len` bytes at `addr` of the traced process; what cannot be read is left out.
std::string read_memory(int mem_fd, uint64_t addr, size_t len) {
  // The result may be shorter than len, or empty on failure, so callers have to check its size
  // before interpreting it.
  std::string out(len, '\0');
  ssize_t n = ::pread(mem_fd, out.data(), len, static_cast<off_t>(addr));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::vector<Mapping> parse_maps(const std::string& text) {
  std::vector<Mapping> maps;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Mapping m{};
    char perms[8] = {};
    unsigned long long start, end, offset;
    int path_at = 0;
    // The skipped device and inode fields and %n do not count towards the result, hence 4 for a
    // usable line. The space before %n skips the padding, so path_at is where the path begins.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset,
                    &path_at) < 4) {
      continue;
    }
    m.start = start, m.end = end, m.offset = offset, m.perms = perms;
    // For an anonymous mapping path_at reaches the end of the line and the path stays empty.
    // Taking the rest of the line keeps paths that contain spaces whole.
    if (path_at > 0 && static_cast<size_t>(path_at) < line.size()) m.path = line.substr(path_at);
    maps.push_back(std::move(m));
  }
  return maps;
}

// The GNU build id of the ELF image mapped at `base`, read from the process's memory.
std::string build_id(int mem_fd, uint64_t base) {
  std::string eh = read_memory(mem_fd, base, sizeof(Elf64_Ehdr));
  if (eh.size() < sizeof(Elf64_Ehdr) || std::memcmp(eh.data(), ELFMAG, SELFMAG) != 0) return {};
  Elf64_Ehdr ehdr;
  std::memcpy(&ehdr, eh.data(), sizeof ehdr);
  // The header comes from a crashed process and may be damaged, so an unexpected entry size or an
  // excessive count ends the search before any large read.
  if (ehdr.e_phentsize != sizeof(Elf64_Phdr) || ehdr.e_phnum > 256) return {};
  std::string ph = read_memory(mem_fd, base + ehdr.e_phoff, ehdr.e_phnum * sizeof(Elf64_Phdr));
  if (ph.size() < ehdr.e_phnum * sizeof(Elf64_Phdr)) return {};
  std::vector<Elf64_Phdr> phdrs(ehdr.e_phnum);
  std::memcpy(phdrs.data(), ph.data(), ph.size());
  uint64_t bias = 0;
  for (const auto& p : phdrs) {
    if (p.p_type == PT_LOAD) {
      // The bias is what must be added to addresses in the file to get addresses in the process. A
      // program linked at 0x400000 and mapped there has bias 0; a library linked at 0 has its base
      // as bias.
      bias = base - (p.p_vaddr & ~uint64_t{0xfff});
      break;
    }
  }
  for (const auto& p : phdrs) {
    // Oversized note segments are skipped to bound the read.
    if (p.p_type != PT_NOTE || p.p_memsz > 65536) continue;
    std::string notes = read_memory(mem_fd, bias + p.p_vaddr, p.p_memsz);
    size_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
      Elf64_Nhdr nh;
      std::memcpy(&nh, notes.data() + at, sizeof nh);
      size_t name_at = at + sizeof nh;
      // Name and description are each padded to 4 bytes. With a 4-byte name and a 20-byte id at
      // offset 0, the name is at 12, the id at 16 and the next note at 36.
      size_t desc_at = name_at + ((nh.n_namesz + 3) & ~3u);
      size_t next = desc_at + ((nh.n_descsz + 3) & ~3u);
      // A note that runs past the bytes actually read ends this segment; the next note segment is
      // still tried.
      if (next > notes.size()) break;
      // The four compared bytes include the terminating null of "GNU".
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 &&
          std::memcmp(notes.data() + name_at, "GNU", 4) == 0) {
        return notes.substr(desc_at, nh.n_descsz);
      }
      at = next;
    }
  }
  return {};
}

// Merges the mappings of one file into one module. The first mapping with file offset 0 opens it,
// and later ones extend its end: 0x1000-0x2000 at offset 0 followed by 0x2000-0x5000 gives
// 0x1000-0x5000.
std::vector<Module> find_modules(const std::vector<Mapping>& maps, int mem_fd) {
  std::vector<Module> mods;
  std::map<std::string, size_t> by_path;
  for (const auto& m : maps) {
    if (m.path.empty() || m.path[0] != '/') continue;
    auto it = by_path.find(m.path);
    if (it == by_path.end()) {
      if (m.offset != 0) continue;
      // Positions in mods remain valid during this loop because entries are removed only after it.
      by_path[m.path] = mods.size();
      mods.push_back(Module{m.start, m.end, m.path, {}});
    } else {
      mods[it->second].end = std::max(mods[it->second].end, m.end);
    }
  }
  // Only ELF images are modules; other mapped files (fonts, data) are not.
  std::erase_if(mods, [&](Module& mod) {
    // An unreadable start gives a shorter string, which compares unequal and drops the entry as
    // well.
    if (read_memory(mem_fd, mod.base, SELFMAG) != std::string_view(ELFMAG, SELFMAG)) return true;
    mod.build_id = build_id(mem_fd, mod.base);
    return false;
  });
  return mods;
}

// Writes a length-prefixed UTF-16 string and returns its offset. Non-ASCII bytes of a path
// are kept as code units of their own, which only affects how the name is shown.
uint32_t write_string(Buffer& b, std::string_view utf8) {
  b.align(4);
  uint32_t rva = b.size();
  // The length counts bytes and leaves out the terminator: "/a" stores 4, followed by three 16-bit
  // units.
  b.u32(static_cast<uint32_t>(utf8.size() * 2));
  for (unsigned char c : utf8) b.u16(c);
  b.u16(0);
  return rva;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Reads until end of file instead of asking for a size, which files under /proc do not report. A
  // file that cannot be opened gives an empty string.
  s << in.rdbuf();
  return s.str();
}

// Owns the traced state of the threads. The destructor detaches them, so every way out of
// capture_minidump lets the process continue. ptrace ties a traced thread to the thread that
// attached it, so both must happen on the same one.
class Tracer {
public:
  ~Tracer() {
    for (pid_t t : attached_) ::ptrace(PTRACE_DETACH, t, nullptr, nullptr);
  }
  bool attach(pid_t tid) {
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
    // Recorded before the stop is requested, so that a failure further down still leads to a
    // detach.
    attached_.push_back(tid);
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) return false;
    int status = 0;
    // PTRACE_SEIZE does not stop the thread; the interrupt does, and registers can be read only
    // once the stop has been waited for. __WALL is needed to wait for threads other than the
    // leader.
    return ::waitpid(tid, &status, __WALL) == tid;
  }

private:
  std::vector<pid_t> attached_;
};

}  // namespace

std::expected<std::string, std::string> capture_minidump(pid_t pid, const CrashMessage& crash) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::vector<pid_t> tids;
  if (DIR* d = ::opendir((proc + "/task").c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(d);
  }
  if (tids.empty())
    return std::unexpected("cannot list the threads of process " + std::to_string(pid));
  std::sort(tids.begin(), tids.end());
  bool crash_thread_known = std::find(tids.begin(), tids.end(), crash.thread_id) != tids.end();

  Tracer tracer;
  std::vector<ThreadInfo> threads;
  for (pid_t tid : tids) {
    if (!tracer.attach(tid)) {
      // Failing on the main thread means that the process cannot be traced, so the dump is given
      // up. Another thread may simply have ended since the listing and is skipped.
      if (tid == pid)
        return std::unexpected("cannot trace process " + std::to_string(pid) + ": " +
                               std::strerror(errno));
      continue;
    }
    ThreadInfo t{};
    t.tid = tid;
    // ptrace would show this thread inside its signal handler, so the registers sent with the
    // crash message are used instead.
    if (crash_thread_known && tid == crash.thread_id) {
      t.regs = from_gregs(crash);
    } else {
      user_regs_struct u{};
      user_fpregs_struct fp{};
      if (::ptrace(PTRACE_GETREGS, tid, nullptr, &u) != 0) continue;
      bool has_fp = ::ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) == 0;
      t.regs = from_ptrace(u, has_fp ? &fp : nullptr);
    }
    threads.push_back(std::move(t));
  }

  // Opened after the threads have been stopped, so that the maps and the memory read below match
  // the registers.
  int mem_fd = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem_fd < 0)
    return std::unexpected("cannot read the memory of process " + std::to_string(pid) + ": " +
                           std::strerror(errno));
  std::string maps_text = read_file(proc + "/maps");
  std::vector<Mapping> maps = parse_maps(maps_text);
  for (auto& t : threads) {
    uint64_t sp = t.regs.rsp;
    // Finds the mapping that holds the stack pointer; a pointer outside all mappings, as after
    // stack corruption, leaves the thread with an empty stack.
    for (const auto& m : maps) {
      if (sp < m.start || sp >= m.end) continue;
      // The subtraction cannot leave the mapping. With sp 0x7ffd1000 in 0x7ffd0000-0x7fff0000, the
      // range kept is 0x7ffd0f80 to 0x7ffe0f80.
      uint64_t from = sp - std::min<uint64_t>(kStackBelow, sp - m.start);
      uint64_t to = std::min<uint64_t>(m.end, from + kStackMax);
      t.stack_start = from;
      t.stack = read_memory(mem_fd, from, to - from);
      break;
    }
  }
  std::vector<Module> modules = find_modules(maps, mem_fd);
  ::close(mem_fd);

  // Layout: header, directory, then the streams and their data.
  constexpr uint32_t kStreams = 6;
  Buffer b;
  b.u32(0x504d444d);  // "MDMP"
  b.u32(0xa793);
  // Must equal the number of directory() calls below; it also sizes the reserved directory.
  b.u32(kStreams);
  // Offset of the directory, which directly follows this 32-byte header.
  b.u32(32);
  b.u32(0);
  b.u32(static_cast<uint32_t>(std::time(nullptr)));
  b.u64(0);
  uint32_t dir_at = b.size();
  b.zeros(kStreams * 12);
  int stream = 0;
  // Fills the next 12-byte entry, in the order type, size, offset. Entries follow the order of the
  // calls: the third one lands at 32 + 24 = 56.
  auto directory = [&](uint32_t type, uint32_t rva, uint32_t size) {
    uint32_t at = dir_at + 12 * stream++;
    b.put32(at, type);
    b.put32(at + 4, size);
    b.put32(at + 8, rva);
  };

  // Thread contexts and stacks first, so the lists can point at them.
  for (auto& t : threads) {
    b.align(16);
    t.context_rva = b.size();
    write_context(b, t.regs);
    b.align(16);
    t.stack_rva = b.size();
    b.raw(t.stack.data(), t.stack.size());
  }
  // 0 can mean "not found", because header and directory take the first 104 bytes and no context
  // can start there.
  uint32_t crash_context_rva = 0;
  for (const auto& t : threads) {
    if (t.tid == crash.thread_id) crash_context_rva = t.context_rva;
  }
  if (crash_context_rva == 0) {
    // The crashing thread could not be traced: keep its handler registers anyway.
    b.align(16);
    crash_context_rva = b.size();
    write_context(b, from_gregs(crash));
  }

  b.align(8);
  uint32_t at = b.size();
  b.u32(static_cast<uint32_t>(threads.size()));
  // Each entry is 48 bytes, so two threads make a stream of 4 + 96 = 100 bytes. Suspend count,
  // priorities and the thread environment block have no value here and are 0.
  for (const auto& t : threads) {
    b.u32(static_cast<uint32_t>(t.tid));
    b.u32(0), b.u32(0), b.u32(0);
    b.u64(0);
    b.u64(t.stack_start);
    b.u32(static_cast<uint32_t>(t.stack.size()));
    b.u32(t.stack_rva);
    b.u32(kContextSize);
    b.u32(t.context_rva);
  }
  directory(kThreadListStream, at, b.size() - at);

  b.align(8);
  at = b.size();
  b.u32(static_cast<uint32_t>(threads.size()));
  // Points at the same stack bytes as the thread list, so they are stored once but can also be
  // found by address.
  for (const auto& t : threads) {
    b.u64(t.stack_start);
    b.u32(static_cast<uint32_t>(t.stack.size()));
    b.u32(t.stack_rva);
  }
  directory(kMemoryListStream, at, b.size() - at);

  b.align(8);
  at = b.size();
  b.u32(static_cast<uint32_t>(crash.thread_id));
  b.u32(0);
  // The signal number takes the place of the exception code and si_code that of the exception
  // flags.
  b.u32(static_cast<uint32_t>(crash.signal_number));
  b.u32(static_cast<uint32_t>(crash.signal_code));
  b.u64(0);
  b.u64(crash.fault_address);
  b.u32(0), b.u32(0);
  b.zeros(15 * 8);
  b.u32(kContextSize);
  // Refers to the handler's registers in either case, whether they were written with the thread
  // list or on their own.
  b.u32(crash_context_rva);
  directory(kExceptionStream, at, b.size() - at);

  // Module names and code-view records, then the module list.
  std::vector<std::pair<uint32_t, uint32_t>> names_cv;  // name rva, cv rva
  // Names and build ids vary in length, so they are written ahead of the list, whose entries have
  // a fixed size of 108 bytes. names_cv keeps their offsets in the order of modules.
  for (const auto& m : modules) {
    uint32_t name_rva = write_string(b, m.path);
    b.align(4);
    uint32_t cv_rva = b.size();
    b.u32(0x4270454c);  // "BpEL": ELF build id
    b.raw(m.build_id.data(), m.build_id.size());
    names_cv.emplace_back(name_rva, cv_rva);
  }
  b.align(8);
  at = b.size();
  b.u32(static_cast<uint32_t>(modules.size()));
  for (size_t i = 0; i < modules.size(); ++i) {
    const auto& m = modules[i];
    b.u64(m.base);
    b.u32(static_cast<uint32_t>(m.end - m.base));
    b.u32(0), b.u32(0);
    b.u32(names_cv[i].first);
    b.zeros(52);  // version information
    // The 4 bytes are the signature: a 20-byte build id gives 24, a module without one gives 4.
    b.u32(static_cast<uint32_t>(4 + m.build_id.size()));
    b.u32(names_cv[i].second);
    b.u32(0), b.u32(0);  // misc record
    b.u64(0), b.u64(0);
  }
  directory(kModuleListStream, at, b.size() - at);

  utsname un{};
  ::uname(&un);
  // Written before the stream begins, since the system information holds only its offset.
  uint32_t csd_rva = write_string(b, std::string(un.sysname) + " " + un.release + " " + un.version);
  unsigned major = 0, minor = 0, build = 0;
  // Parsing stops at the first part that does not fit, and numbers not reached stay 0:
  // "6.1.0-13-amd64" gives 6, 1, 0.
  std::sscanf(un.release, "%u.%u.%u", &major, &minor, &build);
  b.align(8);
  at = b.size();
  b.u16(kArchAmd64);
  b.u16(0), b.u16(0);
  // The field is a single byte, so larger processor counts are stored as 255.
  b.u8(static_cast<uint8_t>(std::min<long>(255, ::sysconf(_SC_NPROCESSORS_ONLN))));
  b.u8(0);
  b.u32(major), b.u32(minor), b.u32(build);
  b.u32(kPlatformLinux);
  b.u32(csd_rva);
  b.u16(0), b.u16(0);
  b.zeros(24);
  directory(kSystemInfoStream, at, b.size() - at);

  at = b.size();
  // The same text that parse_maps worked on, kept unchanged, so it agrees with the module list.
  // Being plain bytes, it needs no alignment.
  b.raw(maps_text.data(), maps_text.size());
  directory(kLinuxMapsStream, at, b.size() - at);

  return b.take();
}

}  // namespace quorvane::crash
