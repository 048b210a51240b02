#include "json/input.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "json/errors.h"
#include "json/record.h"

namespace quorvane::json {

bool Input::number(Number& n, bool& found) {
  Kind k;
  if (!peek(k)) return false;
  found = k == Kind::number;
  if (!found) return true;
  Scalar s;
  if (!scalar(s)) return false;
  n = s.num;
  return true;
}

bool Input::text(std::string& out, bool& found) {
  Kind k;
  if (!peek(k)) return false;
  found = k == Kind::string;
  return !found || string(out);
}

namespace {

// Most work reads one document after another, and under a sanitizer or a busy allocator an
// allocation costs more than reading a short text. So a reader's own memory and its working
// buffers are handed on to the next reader of the same kind. One of each is kept, for the
// whole process; a reader that finds it taken (another reader is alive, on this thread or
// another) allocates its own, and one that finds the place taken frees its own. What is kept
// stays reachable from a global, and is never destroyed, since readers may run while the
// process ends.

// The memory of one reader object, kept for the next one.
template <class T>
struct Recycled {
  static void* operator new(size_t n) {
    if (n == sizeof(T)) {
      if (void* p = spare().exchange(nullptr, std::memory_order_acquire)) return p;
    }
    return ::operator new(n);
  }
  static void operator delete(void* p, size_t n) {
    void* none = nullptr;
    if (n == sizeof(T) && spare().compare_exchange_strong(none, p, std::memory_order_release))
      return;
    ::operator delete(p);
  }

private:
  static std::atomic<void*>& spare() {
    static std::atomic<void*> block{nullptr};
    return block;
  }
};

// A working buffer, kept empty for the next reader while it is small. It is handed on by its
// address, one exchange each way: moving a buffer's contents in and out of a shared slot cost
// the sanitizer builds a locked step and a call per buffer and per reader.
inline size_t held_bytes(const std::string& b) { return b.capacity(); }
template <class T>
size_t held_bytes(const std::vector<T>& b) {
  return b.capacity() * sizeof(T);
}

template <class B>
struct Spare {
  static constexpr size_t max_bytes = 64 * 1024;
  static B* take() {
    if (B* b = slot().exchange(nullptr, std::memory_order_acquire)) return b;
    return new B;
  }
  static void give(B* b) {
    b->clear();
    if (held_bytes(*b) <= max_bytes) {
      B* none = nullptr;
      if (slot().compare_exchange_strong(none, b, std::memory_order_release)) return;
    }
    delete b;
  }

private:
  static std::atomic<B*>& slot() {
    static std::atomic<B*> kept{nullptr};
    return kept;
  }
};

// The working buffers of a text reader, taken together when it first needs one: most reads
// (a record of plain texts and numbers) never do.
struct TextBuffers {
  std::string scratch;                        // a text that needed unescaping
  std::vector<Value> pending;                 // elements of the arrays being captured
  std::vector<Content> pending_content;       // elements of the sequences being captured
  std::vector<ContentEntry> pending_entries;  // entries of the maps being captured
  void clear() {
    scratch.clear();
    pending.clear();
    pending_content.clear();
    pending_entries.clear();
  }
};
inline size_t held_bytes(const TextBuffers& b) {
  return std::max({held_bytes(b.scratch), held_bytes(b.pending), held_bytes(b.pending_content),
                   held_bytes(b.pending_entries)});
}

// ---------------------------------------------------------------------------------------
// JSON text.

// The reader's state and steps live in a class without virtual functions, which
// ReaderInput below puts behind the Input interface: the steps touch their members many times for
// every byte, and with the undefined-behaviour sanitizer of the test builds each member access of
// a polymorphic object checks the object's dynamic type, which took most of the reading time.
// The failure text is the Input's `error`.
class TextReader {
public:
  static constexpr bool reads_text = true, reads_content = false;
  TextReader(std::string_view t, std::string& error)
      : error(error),
        p_(t.data()),
        b_(t.data()),
        e_(t.data() + t.size()) {}
  ~TextReader() {
    if (bufs_) Spare<TextBuffers>::give(bufs_);
  }

  bool fail(std::string_view msg, bool at_peek = false) { return fail_text(msg, at_peek); }

  bool peek(Kind& k) {
    ws();
    if (p_ == e_) return fail("EOF while parsing a value");
    const uint8_t kind = kind_of(static_cast<unsigned char>(*p_));
    if (kind == no_value) return fail("expected value", true);
    k = static_cast<Kind>(kind);
    return true;
  }

  bool scalar(Scalar& s) {
    Kind k = Kind::null;
    return peek(k) && scalar_at(k, s);
  }

  // The scalar of kind `k` that peek found at the cursor.
  bool scalar_at(Kind k, Scalar& s) {
    s.kind = k;
    switch (k) {
      case Kind::null:
        return literal("null");
      case Kind::boolean:
        s.b = *p_ == 't';
        return literal(s.b ? "true" : "false");
      case Kind::number:
        return parse_number(s.num);
      case Kind::string:
        return parse_string(s.str);
      default:
        return fail("expected value", true);
    }
  }

  bool string(std::string& out) {
    std::string_view v;
    ws();
    if (!parse_string(v)) return false;
    out.assign(v);
    return true;
  }

  bool number(Number& n, bool& found) {
    ws();
    found = p_ != e_ && (*p_ == '-' || digit(*p_));
    return !found || parse_number(n);
  }

  bool text(std::string& out, bool& found) {
    ws();
    found = p_ != e_ && *p_ == '"';
    return !found || string(out);
  }

  bool begin_array() { return enter(); }
  bool begin_object() { return enter(); }

  // The bytes that end or continue a container are told apart by a switch: in the fuzzing
  // builds a switch over byte values costs one call that returns at once, where each
  // comparison with a byte was a traced call of its own.
  bool next_element(bool& more) {
    ws();
    const bool first = first_;
    first_ = false;
    if (p_ == e_) return fail("EOF while parsing a list");
    switch (*p_) {
      case ']':
        ++p_;
        leave();
        more = false;
        return true;
      case ',':
        if (first) break;
        ++p_;
        ws();
        if (p_ == e_) return fail("EOF while parsing a value");
        if (*p_ == ']') return fail("trailing comma", true);
        break;
      default:
        if (!first) return fail("expected `,` or `]`", true);
    }
    more = true;
    return true;
  }

  bool end_record_array(size_t) {
    ws();
    if (p_ == e_) return fail("EOF while parsing a list");
    if (*p_ == ']') {
      ++p_;
      leave();
      return true;
    }
    if (*p_ == ',') {
      ++p_;
      ws();
      if (p_ != e_ && *p_ == ']') return fail("trailing comma", true);
      return fail("trailing characters", true);
    }
    return fail("trailing characters", true);
  }

  bool next_key(bool& more, std::string_view& key) {
    ws();
    const bool first = first_;
    first_ = false;
    if (p_ == e_) return fail("EOF while parsing an object");
    switch (*p_) {
      case '}':
        ++p_;
        leave();
        more = false;
        return true;
      case '"':
        if (!first) return fail("expected `,` or `}`", true);
        break;
      case ',':
        if (first) return fail("key must be a string", true);
        ++p_;
        ws();
        if (p_ == e_) return fail("EOF while parsing a value");
        switch (*p_) {
          case '"':
            break;
          case '}':
            return fail("trailing comma", true);
          default:
            return fail("key must be a string", true);
        }
        break;
      default:
        return fail(first ? "key must be a string" : "expected `,` or `}`", true);
    }
    if (!parse_string(key)) return false;
    ws();
    if (p_ == e_) return fail("EOF while parsing an object");
    if (*p_ != ':') return fail("expected `:`", true);
    ++p_;
    more = true;
    return true;
  }

  // Skips one value; checks its syntax but not its nesting depth.
  bool skip() {
    std::string stack;
    for (;;) {
      Kind k = Kind::null;
      if (!peek(k)) return false;
      if (k == Kind::array || k == Kind::object) {
        ++p_;
        stack.push_back(k == Kind::array ? ']' : '}');
        ws();
        if (p_ != e_ && *p_ == stack.back()) {
          ++p_;
          stack.pop_back();
        } else {
          if (k == Kind::object && !skip_key(true)) return false;
          continue;
        }
      } else {
        Scalar s;
        if (!scalar_at(k, s)) return false;
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        if (stack.empty()) return true;
        ws();
        char close = stack.back();
        if (p_ == e_)
          return fail(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
        if (*p_ == close) {
          ++p_;
          stack.pop_back();
          continue;
        }
        if (*p_ != ',')
          return fail(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`", true);
        ++p_;
        ws();
        if (p_ != e_ && *p_ == close) return fail("trailing comma", true);
        if (close == '}' && !skip_key(false)) return false;
        break;
      }
    }
  }

  bool capture(Content& out) {
    Kind k;
    if (!peek(k)) return false;
    switch (k) {
      case Kind::array: {
        if (!enter()) return false;
        out.type = Content::Type::seq;
        // As for values: the elements (and below, the entries of maps) wait on a stack that
        // all levels share, so that each sequence is allocated once, at its final size.
        auto& pending = buffers().pending_content;
        const size_t base = pending.size();
        bool more;
        for (;;) {
          Content e;
          if (!next_element(more) || (more && !capture(e))) {
            pending.resize(base);
            return false;
          }
          if (!more) break;
          pending.push_back(std::move(e));
        }
        const auto from = pending.begin() + static_cast<std::ptrdiff_t>(base);
        out.seq.assign(std::make_move_iterator(from),
                       std::make_move_iterator(pending.end()));
        pending.resize(base);
        return true;
      }
      case Kind::object: {
        if (!enter()) return false;
        out.type = Content::Type::map;
        auto& pending = buffers().pending_entries;
        const size_t base = pending.size();
        bool more;
        std::string_view key;
        for (;;) {
          if (!next_key(more, key)) {
            pending.resize(base);
            return false;
          }
          if (!more) break;
          ContentEntry e{std::string(key), Content{}};
          if (!capture(e.second)) {
            pending.resize(base);
            return false;
          }
          pending.push_back(std::move(e));
        }
        const auto from = pending.begin() + static_cast<std::ptrdiff_t>(base);
        out.map.assign(std::make_move_iterator(from),
                       std::make_move_iterator(pending.end()));
        pending.resize(base);
        return true;
      }
      default: {
        Scalar s;
        if (!scalar_at(k, s)) return false;
        switch (s.kind) {
          case Kind::null:
            out.type = Content::Type::null;
            break;
          case Kind::boolean:
            out.type = Content::Type::boolean;
            out.b = s.b;
            break;
          case Kind::string:
            out.type = Content::Type::string;
            out.s.assign(s.str);
            break;
          default:
            out.type = s.num.kind == NumKind::unsigned_int   ? Content::Type::unsigned_int
                       : s.num.kind == NumKind::negative_int ? Content::Type::negative_int
                                                             : Content::Type::floating;
            out.u = s.num.u;
            out.i = s.num.i;
            out.f = s.num.f;
        }
        return true;
      }
    }
  }

  bool capture_value(Value& out) {
    Kind k;
    if (!peek(k)) return false;
    switch (k) {
      case Kind::array: {
        if (!enter()) return false;
        // The elements wait on a stack that all levels share, so that each array is
        // allocated once, at its final size.
        auto& pending = buffers().pending;
        if (pending.capacity() == 0) pending.reserve(32);  // one allocation for most texts
        const auto base = static_cast<std::ptrdiff_t>(pending.size());
        bool more;
        for (;;) {
          Value e;
          if (!next_element(more) || (more && !capture_value(e))) {
            pending.erase(pending.begin() + base, pending.end());
            return false;
          }
          if (!more) break;
          pending.push_back(std::move(e));
        }
        Value::array_t a(std::make_move_iterator(pending.begin() + base),
                         std::make_move_iterator(pending.end()));
        pending.erase(pending.begin() + base, pending.end());
        out = Value(std::move(a));
        return true;
      }
      case Kind::object: {
        if (!enter()) return false;
        out = Value::object();
        auto& obj = out.get_ref<Value::object_t&>();
        bool more;
        std::string_view key;
        for (;;) {
          if (!next_key(more, key)) return false;
          if (!more) return true;
          auto it = obj.lower_bound(key);
          if (it != obj.end() && it->first == key)
            it->second = nullptr;  // a repeated key: its last value stands
          else
            it = obj.emplace_hint(it, std::string(key), nullptr);
          if (!capture_value(it->second)) return false;
        }
      }
      default: {
        Scalar s;
        if (!scalar_at(k, s)) return false;
        switch (s.kind) {
          case Kind::null:
            out = nullptr;
            break;
          case Kind::boolean:
            out = s.b;
            break;
          case Kind::string:
            out = std::string(s.str);
            break;
          default:
            if (s.num.kind == NumKind::unsigned_int)
              out = s.num.u;
            else if (s.num.kind == NumKind::negative_int)
              out = s.num.i;
            else
              out = s.num.f;
        }
        return true;
      }
    }
  }

  bool finish() {
    ws();
    if (p_ != e_) return fail("trailing characters", true);
    return true;
  }

private:
  // The error is `msg` and " at line L column C", written in one allocation.
  bool fail_text(std::string_view msg, bool at_peek) {
    if (!error.empty()) return false;
    const char* at = at_peek ? p_ + 1 : p_;
    if (at > e_) at = e_;
    // memchr finds the line breaks: a walk byte by byte up to the failure gave every failing
    // read a second pass over the text.
    size_t line = 1;
    const char* line_start = b_;
    for (const char* c = b_; c < at;) {
      const void* nl = std::memchr(c, '\n', static_cast<size_t>(at - c));
      if (nl == nullptr) break;
      ++line;
      c = static_cast<const char*>(nl) + 1;
      line_start = c;
    }
    const auto column = static_cast<size_t>(at - line_start);
    char tail[64] = " at line ";  // then at most 20 digits, " column " and 20 more
    char* t = std::to_chars(tail + 9, tail + 29, line).ptr;
    std::memcpy(t, " column ", 8);
    t = std::to_chars(t + 8, tail + sizeof tail, column).ptr;
    error.reserve(msg.size() + static_cast<size_t>(t - tail));
    error.append(msg);
    error.append(tail, t);
    return false;
  }

  // The kind of value that each first byte begins.
  static constexpr uint8_t no_value = 0xFF;
  struct KindTable {
    uint8_t of[256];
  };
  static constexpr KindTable kinds = [] {
    KindTable k{};
    auto& t = k.of;
    for (uint8_t& e : t) e = no_value;
    t['n'] = static_cast<uint8_t>(Kind::null);
    t['t'] = t['f'] = static_cast<uint8_t>(Kind::boolean);
    t['"'] = static_cast<uint8_t>(Kind::string);
    t['['] = static_cast<uint8_t>(Kind::array);
    t['{'] = static_cast<uint8_t>(Kind::object);
    t['-'] = static_cast<uint8_t>(Kind::number);
    for (char c = '0'; c <= '9'; ++c)
      t[static_cast<unsigned char>(c)] = static_cast<uint8_t>(Kind::number);
    return k;
  }();
  // The kind of value that byte `c` begins. A byte cannot index past the 256 entries, so the
  // sanitizers' pointer-overflow check of the address is left out of this one read: the fuzzing
  // builds trace that check as a comparison, the most frequent one when reading, at every value.
  __attribute__((no_sanitize("pointer-overflow"))) static uint8_t kind_of(unsigned char c) {
    return kinds.of[c];
  }
  static bool space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  // The `n` (below eight) bytes from `p` as the low bytes of a word, the rest zero (little
  // endian). Loads of a fixed size: a copy of a variable size into a local goes through the
  // sanitizers' memcpy and gives the caller a frame on their own stack.
  [[gnu::always_inline]] static uint64_t load_tail(const char* p, size_t n) {
    if (n >= 4) {
      uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      return lo | (uint64_t{hi} << (8 * (n - 4)));
    }
    if (n >= 2) {
      uint16_t lo, hi;
      std::memcpy(&lo, p, 2);
      std::memcpy(&hi, p + n - 2, 2);
      return lo | (uint64_t{hi} << (8 * (n - 2)));
    }
    return n == 1 ? static_cast<unsigned char>(*p) : 0;
  }
  [[gnu::always_inline]] void ws() {
    if (p_ == e_ || static_cast<unsigned char>(*p_) > ' ') return;
    // Most often a single space, as after a colon or a comma.
    if (*p_ == ' ' && (++p_ == e_ || static_cast<unsigned char>(*p_) > ' ')) return;
    skip_spaces();
  }
  // Runs of spaces (indentation) are passed eight bytes at a time; the rest byte by byte.
  [[gnu::noinline]] void skip_spaces() {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t blanks = 0x2020202020202020u;
      for (;;) {
        // The next eight bytes, past the end padded with zeros (no space).
        uint64_t w = 0;
        if (e_ - p_ >= 8)
          std::memcpy(&w, p_, 8);
        else
          w = load_tail(p_, static_cast<size_t>(e_ - p_));
        const uint64_t other = w ^ blanks;
        if (other == 0) {
          p_ += 8;
          continue;
        }
        p_ += std::countr_zero(other) >> 3;
        if (p_ == e_ || !space(*p_)) return;
        ++p_;
      }
    }
    while (p_ != e_ && space(*p_)) ++p_;
  }

  TextBuffers& buffers() {
    if (bufs_ == nullptr) bufs_ = Spare<TextBuffers>::take();
    return *bufs_;
  }

  bool enter() {
    if (--depth_ == 0) return fail("recursion limit exceeded", true);
    ++p_;
    first_ = true;
    return true;
  }
  // The container that a closed one stood in has read an element already: that one.
  void leave() {
    ++depth_;
    first_ = false;
  }

  bool skip_key(bool first) {
    ws();
    if (p_ == e_) return fail("EOF while parsing an object");
    (void)first;
    if (*p_ != '"') return fail("key must be a string", true);
    std::string_view k;
    if (!parse_string(k)) return false;
    ws();
    if (p_ == e_) return fail("EOF while parsing an object");
    if (*p_ != ':') return fail("expected `:`", true);
    ++p_;
    return true;
  }

  bool literal(std::string_view word) {
    ++p_;
    for (size_t i = 1; i < word.size(); ++i) {
      if (p_ == e_) return fail("EOF while parsing a value");
      if (*p_ != word[i]) return fail("expected ident", true);
      ++p_;
    }
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // At '-' or a digit. The common numbers (integers of up to 19 digits, decimals of up to 15
  // digits with a small exponent) are read here; the rest by number_tail, out of line. The
  // instrumented builds (sanitizers, fuzzing) give every call a function whose locals have
  // their address taken a frame on the sanitizer's own stack, which cost more than reading a
  // short number did: so the common path takes no address, and the tail hands its result
  // back in a member.
  [[gnu::always_inline]] bool parse_number(Number& n) {
    const char* start = p_;
    bool neg = false;
    if (*p_ == '-') {
      neg = true;
      ++p_;
    }
    if (p_ == e_) return fail("EOF while parsing a value");
    if (!digit(*p_)) return fail("invalid number", true);
    // The digits are gathered on the way; `m` is exact while there are at most 19 of them.
    uint64_t m = 0;
    const char* int_start = p_;
    if (*p_ == '0') {
      ++p_;
      if (p_ != e_ && digit(*p_)) return fail("invalid number", true);
    } else {
      for (; p_ != e_ && digit(*p_); ++p_) m = m * 10 + static_cast<uint64_t>(*p_ - '0');
    }
    const char* int_end = p_;
    const auto int_digits = static_cast<size_t>(int_end - int_start);
    bool is_float = false;
    size_t frac_digits = 0;
    int exp = 0;
    if (p_ != e_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == e_) return fail("EOF while parsing a value");
      if (!digit(*p_)) return fail("invalid number", true);
      const char* frac_start = p_;
      for (; p_ != e_ && digit(*p_); ++p_) m = m * 10 + static_cast<uint64_t>(*p_ - '0');
      frac_digits = static_cast<size_t>(p_ - frac_start);
    }
    if (p_ != e_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      bool exp_neg = false;
      if (p_ != e_ && (*p_ == '+' || *p_ == '-')) exp_neg = *p_++ == '-';
      if (p_ == e_) return fail("EOF while parsing a value");
      if (!digit(*p_)) return fail("invalid number", true);
      for (; p_ != e_ && digit(*p_); ++p_) {
        if (exp < 100000) exp = exp * 10 + (*p_ - '0');
      }
      if (exp_neg) exp = -exp;
    }
    if (!is_float && int_digits <= 19) {
      if (!neg) {
        n.kind = NumKind::unsigned_int;
        n.u = m;
        return true;
      }
      if (m == 0) {  // "-0" is the float -0.0
        n.kind = NumKind::floating;
        n.f = -0.0;
        return true;
      }
      if (m <= static_cast<uint64_t>(INT64_MAX) + 1) {
        n.kind = NumKind::negative_int;
        n.i = m == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(m);
        return true;
      }
    }
    // At most 15 digits (below 2^53) and a power of ten up to 22 either way are both exact
    // doubles, so one multiplication or division rounds correctly.
    static constexpr double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    int exp10 = exp - static_cast<int>(std::min<size_t>(frac_digits, 1000));
    if (is_float && int_digits + frac_digits <= 15 && exp10 >= -22 && exp10 <= 22) {
      auto d = static_cast<double>(m);
      d = exp10 < 0 ? d / pow10[-exp10] : d * pow10[exp10];
      n.kind = NumKind::floating;
      n.f = neg ? -d : d;
      return true;
    }
    if (!number_tail(start, int_start, int_end, neg, is_float)) return false;
    n = tail_;
    return true;
  }

  // The numbers that parse_number leaves: integers of 20 digits or more, negative integers
  // below INT64_MIN, and decimals that one exact step cannot round. Into `tail_`.
  [[gnu::noinline]] bool number_tail(const char* start, const char* int_start,
                                     const char* int_end, bool neg, bool is_float) {
    const auto int_digits = static_cast<size_t>(int_end - int_start);
    Number& n = tail_;
    n = Number{};
    if (!is_float) {
      uint64_t u = 0;
      auto r = std::from_chars(int_start, int_end, u);
      if (r.ec == std::errc()) {
        if (!neg) {
          n.kind = NumKind::unsigned_int;
          n.u = u;
          return true;
        }
        if (u <= static_cast<uint64_t>(INT64_MAX) + 1) {
          n.kind = NumKind::negative_int;
          n.i = u == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(u);
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is out of range.
      int exp_at = 0;
      const char* ep =
          static_cast<const char*>(std::memchr(start, 'e', static_cast<size_t>(p_ - start)));
      if (!ep)
        ep = static_cast<const char*>(std::memchr(start, 'E', static_cast<size_t>(p_ - start)));
      if (ep) {
        const char* es = ep + 1;
        if (*es == '+') ++es;
        auto er = std::from_chars(es, p_, exp_at);
        if (er.ec != std::errc()) exp_at = (*es == '-') ? -100000 : 100000;
      }
      // The power of ten of the first significant digit tells a huge number from a tiny one:
      // 0.5e309 is as far out of range as 5e308.
      long lead = 0;
      const char* q = int_start;
      while (q != int_end && *q == '0') ++q;
      if (q != int_end) {
        lead = static_cast<long>(int_end - q) - 1;
      } else if (q != p_ && *q == '.') {
        for (++q, lead = -1; q != p_ && *q == '0'; ++q) --lead;
      }
      if (lead + exp_at > 0) return fail("number out of range");
      d = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      return fail("invalid number");
    }
    if (std::isinf(d)) return fail("number out of range");
    n.kind = NumKind::floating;
    n.f = d;
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& out) {
    if (e_ - p_ < 4) {
      p_ = e_;
      return fail("EOF while parsing a string");
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(*p_);
      if (h < 0) return fail("invalid escape", true);
      out = out * 16 + static_cast<unsigned>(h);
      ++p_;
    }
    return true;
  }

  static void put_utf8(std::string& scratch, unsigned cp) {
    if (cp < 0x80) {
      scratch.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      scratch.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      scratch.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      scratch.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      scratch.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      scratch.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      scratch.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      scratch.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Checks one UTF-8 sequence starting at p_ (a byte >= 0x80); advances past it.
  bool utf8() {
    auto b0 = static_cast<unsigned char>(*p_);
    int n;
    unsigned cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 2;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 3;
      cp = b0 & 0x07;
    } else
      return fail("invalid unicode code point", true);
    if (e_ - p_ <= n) {
      p_ = e_;
      return fail("EOF while parsing a string");
    }
    for (int i = 1; i <= n; ++i) {
      auto b = static_cast<unsigned char>(p_[i]);
      if ((b & 0xC0) != 0x80) return fail("invalid unicode code point", true);
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return fail("invalid unicode code point", true);
    }
    p_ += n + 1;
    return true;
  }

  // The first byte from `p` that a string cannot take as it stands (a quote, a backslash, a
  // control character or a byte of a multi-byte sequence), or `e`. Eight bytes at a time:
  // for each test the lowest flagged byte is exact (borrows only run upwards from a hit).
  // Its pointers stay within [p, e]: as in kind_of, the pointer-overflow checks (traced
  // comparisons, one for each stop found) are left out.
  [[gnu::always_inline]] __attribute__((no_sanitize("pointer-overflow"))) static const char*
  plain_end(const char* p, const char* e) {
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    if constexpr (std::endian::native == std::endian::little) {
      // The loop ends at a pointer: the fuzzing builds trace comparisons of integers (such as
      // the count of bytes left, every eight bytes), not of pointers.
      const char* const words_end = p + ((e - p) & ~std::ptrdiff_t{7});
      while (p != words_end) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        uint64_t q = w ^ (ones * '"');
        uint64_t b = w ^ (ones * '\\');
        uint64_t hit = ((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w) | w;
        hit &= highs;
        if (hit) return p + (std::countr_zero(hit) >> 3);
        p += 8;
      }
      if (p == e) return p;
      // The last bytes, padded with zeros, which stop like control characters: the lowest
      // flagged byte is a stop within the text or the first pad byte, which stands at `e`.
      const uint64_t w = load_tail(p, static_cast<size_t>(e - p));
      uint64_t q = w ^ (ones * '"');
      uint64_t b = w ^ (ones * '\\');
      uint64_t hit = ((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w) | w;
      return p + (std::countr_zero(hit & highs) >> 3);
    }
    for (; p != e; ++p) {
      auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    }
    return p;
  }

  // At the opening quote; gives the decoded text (a view into the input or the scratch).
  // Most texts hold no escape and no multi-byte sequence: they end at the first stop.
  // The common path takes no address, as in parse_number: the rest hands its text back in a
  // member.
  [[gnu::always_inline]] bool parse_string(std::string_view& out) {
    const char* start = p_ + 1;
    const char* stop = plain_end(start, e_);
    if (stop != e_ && *stop == '"') {
      out = std::string_view(start, static_cast<size_t>(stop - start));
      p_ = stop + 1;
      return true;
    }
    p_ = stop;
    if (!parse_string_rest(start)) return false;
    out = rest_;
    return true;
  }

  // The rest of a text that `start` begins, from the first stop at the cursor; into `rest_`.
  [[gnu::noinline]] bool parse_string_rest(const char* start) {
    std::string_view& out = rest_;
    std::string& scratch = buffers().scratch;
    bool escaped = false;
    for (;;) {
      p_ = plain_end(p_, e_);
      if (p_ == e_) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (!escaped)
          out = std::string_view(start, static_cast<size_t>(p_ - start));
        else {
          scratch.append(start, p_);
          out = scratch;
        }
        ++p_;
        return true;
      }
      if (c < 0x20)
        return fail("control character (\\u0000-\\u001F) found while parsing a string", true);
      if (c >= 0x80) {
        if (!utf8()) return false;
        continue;
      }
      if (!escaped) {
        scratch.clear();
        escaped = true;
      }
      scratch.append(start, p_);
      ++p_;
      if (p_ == e_) return fail("EOF while parsing a string");
      char esc = *p_++;
      switch (esc) {
        case '"':
          scratch.push_back('"');
          break;
        case '\\':
          scratch.push_back('\\');
          break;
        case '/':
          scratch.push_back('/');
          break;
        case 'b':
          scratch.push_back('\b');
          break;
        case 'f':
          scratch.push_back('\f');
          break;
        case 'n':
          scratch.push_back('\n');
          break;
        case 'r':
          scratch.push_back('\r');
          break;
        case 't':
          scratch.push_back('\t');
          break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (p_ == e_ || *p_ != '\\') return fail("unexpected end of hex escape", p_ != e_);
            ++p_;
            if (p_ == e_ || *p_ != 'u') return fail("unexpected end of hex escape", p_ != e_);
            ++p_;
            unsigned lo = 0;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(scratch, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
      start = p_;
    }
  }

  std::string& error;
  const char* p_;
  const char* b_;
  const char* e_;
  static constexpr int max_depth = 128;
  int depth_ = max_depth;
  bool first_ = false;  // the innermost open container has no element read yet
  TextBuffers* bufs_ = nullptr;  // taken by buffers()
  Number tail_;                  // a number read by number_tail
  std::string_view rest_;        // a text read by parse_string_rest
};

// ---------------------------------------------------------------------------------------
// An in-memory JSON value (borrowed, or owned so that texts are moved out). As for text, the
// steps live in a class without virtual functions.

class ValueReader {
public:
  static constexpr bool reads_text = false, reads_content = false;
  ValueReader(Value* v, bool owned, std::string& error)
      : error(error), cur_(v), owned_(owned), stack_(*Spare<std::vector<Frame>>::take()) {}
  ~ValueReader() { Spare<std::vector<Frame>>::give(&stack_); }

  bool fail(std::string msg, bool = false) {
    if (error.empty()) error = std::move(msg);
    return false;
  }

  bool peek(Kind& k) {
    switch (cur_->type()) {
      case Value::value_t::boolean:
        k = Kind::boolean;
        break;
      case Value::value_t::number_integer:
      case Value::value_t::number_unsigned:
      case Value::value_t::number_float:
        k = Kind::number;
        break;
      case Value::value_t::string:
        k = Kind::string;
        break;
      case Value::value_t::array:
        k = Kind::array;
        break;
      case Value::value_t::object:
        k = Kind::object;
        break;
      default:
        k = Kind::null;
    }
    return true;
  }

  bool scalar(Scalar& s) {
    peek(s.kind);
    switch (cur_->type()) {
      case Value::value_t::boolean:
        s.b = cur_->get<bool>();
        break;
      case Value::value_t::number_unsigned:
        s.num.kind = NumKind::unsigned_int;
        s.num.u = cur_->get<uint64_t>();
        break;
      case Value::value_t::number_integer: {
        int64_t i = cur_->get<int64_t>();
        if (i >= 0) {
          s.num.kind = NumKind::unsigned_int;
          s.num.u = static_cast<uint64_t>(i);
        } else {
          s.num.kind = NumKind::negative_int;
          s.num.i = i;
        }
        break;
      }
      case Value::value_t::number_float:
        s.num.kind = NumKind::floating;
        s.num.f = cur_->get<double>();
        break;
      case Value::value_t::string:
        s.str = cur_->get_ref<const std::string&>();
        break;
      default:
        break;
    }
    return true;
  }

  bool string(std::string& out) {
    auto* p = cur_->get_ptr<std::string*>();
    if (owned_)
      out = std::move(*p);
    else
      out = *p;
    return true;
  }

  bool begin_array() {
    stack_.push_back({cur_, 0, {}});
    return true;
  }
  bool next_element(bool& more) {
    Frame& f = stack_.back();
    auto& arr = f.node->get_ref<Value::array_t&>();
    if (f.index == arr.size()) {
      cur_ = f.node;
      stack_.pop_back();
      more = false;
      return true;
    }
    cur_ = &arr[f.index++];
    more = true;
    return true;
  }
  bool end_record_array(size_t) {
    Frame& f = stack_.back();
    size_t n = f.node->size();
    if (f.index != n) return fail(invalid_length(n, "fewer elements in array"));
    cur_ = f.node;
    stack_.pop_back();
    return true;
  }
  bool begin_object() {
    auto& obj = cur_->get_ref<Value::object_t&>();
    stack_.push_back({cur_, 0, obj.begin()});
    return true;
  }
  bool next_key(bool& more, std::string_view& key) {
    Frame& f = stack_.back();
    auto& obj = f.node->get_ref<Value::object_t&>();
    if (f.it == obj.end()) {
      cur_ = f.node;
      stack_.pop_back();
      more = false;
      return true;
    }
    key = f.it->first;
    cur_ = &f.it->second;
    ++f.it;
    more = true;
    return true;
  }
  size_t object_size() { return cur_->size(); }
  size_t array_size() { return cur_->size(); }
  bool skip() { return true; }
  // Unions and value members take their whole value; a value nested as deeply as the text
  // reader refuses (128 levels of arrays and objects, counted from the outermost) is refused
  // the same way before it is copied, so deep input cannot exhaust the stack.
  bool capture(Content& out) {
    if (too_deep()) return fail("recursion limit exceeded");
    out = content_from_value(*cur_);
    return true;
  }
  bool capture_value(Value& out) {
    if (too_deep()) return fail("recursion limit exceeded");
    if (owned_)
      out = std::move(*cur_);
    else
      out = *cur_;
    return true;
  }

private:
  static constexpr size_t max_nesting = 128;
  bool too_deep() const {
    size_t above = std::min(stack_.size(), max_nesting - 1);
    return above + nesting(*cur_, max_nesting - above) >= max_nesting;
  }
  // Levels of arrays and objects in `v`, counted up to `cap`.
  static size_t nesting(const Value& v, size_t cap) {
    if (!v.is_array() && !v.is_object()) return 0;
    if (cap <= 1) return 1;
    size_t deepest = 0;
    for (const auto& e : v) {
      deepest = std::max(deepest, nesting(e, cap - 1));
      if (deepest + 1 >= cap) break;
    }
    return deepest + 1;
  }
  struct Frame {
    Value* node;
    size_t index;
    Value::object_t::iterator it;
  };
  std::string& error;
  Value* cur_;
  bool owned_;
  std::vector<Frame>& stack_;  // kept for the next reader
};

// ---------------------------------------------------------------------------------------
// Buffered content.

class ContentReader {
public:
  static constexpr bool reads_text = false, reads_content = true;
  // `owned`: the content is the reader's own and is consumed: texts and captured subtrees
  // are moved out instead of copied.
  ContentReader(const Content* c, bool owned, std::string& error)
      : error(error), cur_(c), owned_(owned), stack_(*Spare<std::vector<Frame>>::take()) {}
  ~ContentReader() { Spare<std::vector<Frame>>::give(&stack_); }

  bool fail(std::string msg, bool = false) {
    if (error.empty()) error = std::move(msg);
    return false;
  }

  bool peek(Kind& k) {
    switch (cur_->type) {
      case Content::Type::null:
        k = Kind::null;
        break;
      case Content::Type::boolean:
        k = Kind::boolean;
        break;
      case Content::Type::unsigned_int:
      case Content::Type::negative_int:
      case Content::Type::floating:
        k = Kind::number;
        break;
      case Content::Type::string:
        k = Kind::string;
        break;
      case Content::Type::seq:
        k = Kind::array;
        break;
      case Content::Type::map:
        k = Kind::object;
        break;
    }
    return true;
  }

  bool scalar(Scalar& s) {
    peek(s.kind);
    s.b = cur_->b;
    s.num.u = cur_->u;
    s.num.i = cur_->i;
    s.num.f = cur_->f;
    s.num.kind = cur_->type == Content::Type::negative_int ? NumKind::negative_int
                 : cur_->type == Content::Type::floating   ? NumKind::floating
                                                           : NumKind::unsigned_int;
    s.str = cur_->s;
    return true;
  }
  bool string(std::string& out) {
    if (owned_)
      out = std::move(mut()->s);
    else
      out = cur_->s;
    return true;
  }
  bool begin_array() {
    stack_.push_back({cur_, 0});
    return true;
  }
  bool next_element(bool& more) {
    Frame& f = stack_.back();
    if (f.index == f.node->seq.size()) {
      cur_ = f.node;
      stack_.pop_back();
      more = false;
      return true;
    }
    cur_ = &f.node->seq[f.index++];
    more = true;
    return true;
  }
  bool end_record_array(size_t read) {
    Frame& f = stack_.back();
    size_t n = f.node->seq.size();
    if (f.index != n) {
      return fail(invalid_length(n, std::to_string(read) + (read == 1 ? " element in sequence"
                                                                      : " elements in sequence")));
    }
    cur_ = f.node;
    stack_.pop_back();
    return true;
  }
  bool begin_object() {
    stack_.push_back({cur_, 0});
    return true;
  }
  bool next_key(bool& more, std::string_view& key) {
    Frame& f = stack_.back();
    if (f.index == f.node->map.size()) {
      cur_ = f.node;
      stack_.pop_back();
      more = false;
      return true;
    }
    const auto& entry = f.node->map[f.index++];
    key = entry.first;
    cur_ = &entry.second;
    more = true;
    return true;
  }
  size_t object_size() { return cur_->map.size(); }
  size_t array_size() { return cur_->seq.size(); }
  bool skip() { return true; }
  bool capture(Content& out) {
    if (owned_)
      out = std::move(*mut());
    else
      out = *cur_;
    return true;
  }
  bool capture_value(Value& out) {
    out = owned_ ? take_value(*mut()) : value_from_content(*cur_);
    return true;
  }

private:
  struct Frame {
    const Content* node;
    size_t index;
  };
  Content* mut() const { return const_cast<Content*>(cur_); }
  // The JSON value of owned content, its texts moved.
  static Value take_value(Content& c) {
    switch (c.type) {
      case Content::Type::string:
        return std::move(c.s);
      case Content::Type::seq: {
        Value a = Value::array();
        a.get_ref<Value::array_t&>().reserve(c.seq.size());
        for (auto& e : c.seq) a.push_back(take_value(e));
        return a;
      }
      case Content::Type::map: {
        Value o = Value::object();
        for (auto& [k, e] : c.map) o[std::move(k)] = take_value(e);
        return o;
      }
      default:
        return value_from_content(c);
    }
  }
  std::string& error;
  const Content* cur_;
  bool owned_ = false;
  std::vector<Frame>& stack_;  // kept for the next reader
};

// ---------------------------------------------------------------------------------------
// A reader's steps behind the Input interface; the failure text is the Input's `error`.

template <class R>
class ReaderInput final : public Input, public Recycled<ReaderInput<R>> {
public:
  template <class... A>
  explicit ReaderInput(A... args) : r_(args..., error) {}

  bool is_text() const override { return R::reads_text; }
  bool is_content() const override { return R::reads_content; }
  bool fail(std::string msg, bool at_peek = false) override {
    return r_.fail(std::move(msg), at_peek);
  }
  bool peek(Kind& k) override { return r_.peek(k); }
  bool scalar(Scalar& s) override { return r_.scalar(s); }
  bool string(std::string& out) override { return r_.string(out); }
  bool number(Number& n, bool& found) override {
    if constexpr (requires { r_.number(n, found); })
      return r_.number(n, found);
    else
      return Input::number(n, found);
  }
  bool text(std::string& out, bool& found) override {
    if constexpr (requires { r_.text(out, found); })
      return r_.text(out, found);
    else
      return Input::text(out, found);
  }
  // A container is entered only where one stands: the readers step over its bracket or
  // descend into it on that promise, so a caller that did not peek must not be able to
  // take a scalar, another container or the end of the text for one.
  bool begin_array() override {
    Kind k = Kind::null;
    if (!r_.peek(k)) return false;
    if (k != Kind::array) return fail_type(*this, k, "a sequence");
    return r_.begin_array();
  }
  bool next_element(bool& more) override { return r_.next_element(more); }
  bool end_record_array(size_t read) override { return r_.end_record_array(read); }
  bool begin_object() override {
    Kind k = Kind::null;
    if (!r_.peek(k)) return false;
    if (k != Kind::object) return fail_type(*this, k, "a map");
    return r_.begin_object();
  }
  bool next_key(bool& more, std::string_view& key) override { return r_.next_key(more, key); }
  size_t object_size() override {
    if constexpr (requires { r_.object_size(); })
      return r_.object_size();
    else
      return Input::object_size();
  }
  size_t array_size() override {
    if constexpr (requires { r_.array_size(); })
      return r_.array_size();
    else
      return Input::array_size();
  }
  bool skip() override { return r_.skip(); }
  bool capture(Content& out) override { return r_.capture(out); }
  bool capture_value(Value& out) override { return r_.capture_value(out); }
  bool finish() override {
    if constexpr (requires { r_.finish(); })
      return r_.finish();
    else
      return Input::finish();
  }

private:
  R r_;
};

}  // namespace

std::unique_ptr<Input> make_text_input(std::string_view text) {
  return std::make_unique<ReaderInput<TextReader>>(text);
}
std::unique_ptr<Input> make_value_input(const Value& v) {
  return std::make_unique<ReaderInput<ValueReader>>(const_cast<Value*>(&v), false);
}
std::unique_ptr<Input> make_owned_value_input(Value& v) {
  return std::make_unique<ReaderInput<ValueReader>>(&v, true);
}
std::unique_ptr<Input> make_content_input(const Content& c) {
  return std::make_unique<ReaderInput<ContentReader>>(&c, false);
}
std::unique_ptr<Input> make_owned_content_input(Content& c) {
  return std::make_unique<ReaderInput<ContentReader>>(&c, true);
}

}  // namespace quorvane::json
