/*
 * Walks type-erased descriptions of records, enumerations and unions to read a C++ object from an
 * Input, write it to an Output or fill it with sampled data. Each reader peeks at the kind of the
 * next value, picks a form to read, and returns false once the input has failed, so callers must
 * stop at the first false. Members are reached by byte offset from the object's start through
 * function pointers held in the description. Flattened records and unions are first captured as
 * Content and then read again through a second input over that buffer. Failures there are carried
 * back to the outer input.
 */
#include "json/record.h"

namespace quorvane::json {

namespace {

// FNV-1a in 32 bits. Taking each byte as unsigned char gives the same hash whether plain char is
// signed or not.
uint32_t hash_key(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Whether the first and the last sizeof(W) bytes of two texts of length n >= sizeof(W) agree
// (together they cover texts up to twice that length).
template <class W>
bool same_ends(const char* x, const char* y, size_t n) {
  // memcpy reads the words without any alignment demand on the texts. For n = 10 and 8-byte words,
  // bytes 0-7 and 2-9 are compared; the overlap does no harm.
  W x0, x1, y0, y1;
  std::memcpy(&x0, x, sizeof(W));
  std::memcpy(&y0, y, sizeof(W));
  std::memcpy(&x1, x + n - sizeof(W), sizeof(W));
  std::memcpy(&y1, y + n - sizeof(W), sizeof(W));
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// Key comparison without a call for the short keys of records.
bool same_key(const std::string& a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  // The size classes keep to the range same_ends needs: 8 to 16 bytes use two 8-byte words, 4 to 7
  // two 4-byte words, and shorter keys go byte by byte. Two 8-byte words would leave a gap in the
  // middle of anything longer than 16.
  if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  if (n >= 8) return same_ends<uint64_t>(a.data(), b.data(), n);
  if (n >= 4) return same_ends<uint32_t>(a.data(), b.data(), n);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Names a value in an error text: scalars show their content, containers only their kind.
std::string scalar_text(const Scalar& s) {
  switch (s.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return s.b ? "boolean `true`" : "boolean `false`";
    case Kind::number:
      return describe_number(s.num);
    case Kind::string:
      return describe_string(s.str);
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return {};
}

// Counterpart of scalar_text for a value already captured, such as a union's tag, which can no
// longer be read from the input.
std::string content_text(const Content& c) {
  switch (c.type) {
    case Content::Type::null:
      return "null";
    case Content::Type::boolean:
      return c.b ? "boolean `true`" : "boolean `false`";
    case Content::Type::unsigned_int:
      // Only the slot that matches the number's kind is filled; the others stay 0.
      return describe_number({NumKind::unsigned_int, c.u, 0, 0});
    case Content::Type::negative_int:
      return describe_number({NumKind::negative_int, 0, c.i, 0});
    case Content::Type::floating:
      return describe_number({NumKind::floating, 0, 0, c.f});
    case Content::Type::string:
      return describe_string(c.s);
    case Content::Type::seq:
      return "sequence";
    case Content::Type::map:
      return "map";
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Key index.

void RecordInfo::add(FieldInfo f) {
  // The length text counts the fields so far, so it is rebuilt on each add: one field gives "1
  // element", two give "2 elements".
  fields.push_back(std::move(f));
  size_t n = fields.size();
  length_text = expecting + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  reindex();
}

// Rebuilds the whole table from `fields`, so it must run again after any change to a key or alias.
// Each alias gets its own entry that leads to the same field.
void RecordInfo::reindex() {
  keys.clear();
  for (size_t i = 0; i < fields.size(); ++i) {
    keys.emplace_back(static_cast<uint16_t>(i), false);
    if (!fields[i].alias.empty()) keys.emplace_back(static_cast<uint16_t>(i), true);
  }
  // A power of two lets a mask replace the modulo. At least half the slots stay empty, which is
  // what ends the probe loops here and in lookup: 5 keys need 10 slots, so the size becomes 16.
  size_t size = 8;
  while (size < keys.size() * 2) size *= 2;
  slots.assign(size, -1);
  unique_keys = true;
  for (size_t k = 0; k < keys.size(); ++k) {
    const FieldInfo& f = fields[keys[k].first];
    const std::string& name = keys[k].second ? f.alias : f.key;
    // Looks the name up among the entries placed so far. A repeated name is still inserted, but
    // later on the probe path, so lookup keeps finding the first one.
    if (lookup(name) >= 0) unique_keys = false;
    size_t s = hash_key(name) & (size - 1);
    while (slots[s] >= 0) s = (s + 1) & (size - 1);
    slots[s] = static_cast<int16_t>(k);
  }
}

// Linear probing from the hashed slot: an empty slot proves the key absent, since entries are
// never removed singly. An alias gives the index of its field, so callers can't tell which of the
// two names was used.
int RecordInfo::lookup(std::string_view key) const {
  if (slots.empty()) return -1;  // a record without fields (never indexed)
  size_t mask = slots.size() - 1;
  size_t s = hash_key(key) & mask;
  for (;;) {
    int16_t k = slots[s];
    if (k < 0) return -1;
    const auto& [field, is_alias] = keys[static_cast<size_t>(k)];
    const std::string& name = is_alias ? fields[field].alias : fields[field].key;
    if (same_key(name, key)) return field;
    s = (s + 1) & mask;
  }
}

// The position in `names` is the enumerator's value or the variant's index, so the order of names
// carries meaning. Matching is exact.
int EnumInfo::lookup(std::string_view name) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

std::string EnumInfo::unknown(std::string_view name) const {
  // The views borrow from `names` and serve only for the duration of this call.
  std::vector<std::string_view> views(names.begin(), names.end());
  return unknown_variant(name, views);
}

// ---------------------------------------------------------------------------------------
// Plain kinds.

bool fail_type(Input& in, Kind k, std::string_view expected) {
  // Containers are refused without reading their content. A scalar is read first so that the error
  // can quote it; if that read fails, its own error stands instead.
  if (k == Kind::array) return in.fail(invalid_type("sequence", expected), true);
  if (k == Kind::object) return in.fail(invalid_type("map", expected), true);
  Scalar s;
  if (!in.scalar(s)) return false;
  return in.fail(invalid_type(scalar_text(s), expected));
}

// Tries the number directly and peeks at the kind only when none was found, so the usual case
// needs no separate peek.
bool read_number(Input& in, std::string_view expected, Number& out) {
  bool found;
  if (!in.number(out, found)) return false;
  if (found) return true;
  Kind k;
  if (!in.peek(k)) return false;
  return fail_type(in, k, expected);
}

bool read_integer(Input& in, int64_t lo, uint64_t hi, std::string_view expected, Number& n) {
  if (!read_number(in, expected, n)) return false;
  switch (n.kind) {
    case NumKind::floating:
      return in.fail(invalid_type(describe_number(n), expected));
    case NumKind::unsigned_int:
      if (n.u > hi) return in.fail(invalid_value(describe_number(n), expected));
      return true;
    case NumKind::negative_int:
      // Unsigned targets pass lo = 0, which refuses every number of the negative kind.
      if (lo >= 0 || n.i < lo) return in.fail(invalid_value(describe_number(n), expected));
      return true;
  }
  return true;
}

bool Codec<bool>::read(bool& v, Input& in) {
  Kind k;
  if (!in.peek(k)) return false;
  // No conversion is tried: 1 or "true" in place of a boolean is a type error.
  if (k != Kind::boolean) return fail_type(in, k, "a boolean");
  Scalar s;
  if (!in.scalar(s)) return false;
  v = s.b;
  return true;
}

bool Codec<std::string>::read(std::string& v, Input& in) {
  bool found;
  if (!in.text(v, found)) return false;
  if (found) return true;
  Kind k;
  if (!in.peek(k)) return false;
  return fail_type(in, k, "a string");
}

bool Codec<double>::read(double& v, Input& in) {
  Number n;
  if (!read_number(in, "f64", n)) return false;
  // Integers beyond 2^53 may lose low digits here: 9007199254740993 becomes 9007199254740992.
  v = n.kind == NumKind::unsigned_int   ? static_cast<double>(n.u)
      : n.kind == NumKind::negative_int ? static_cast<double>(n.i)
                                        : n.f;
  return true;
}

bool Codec<float>::read(float& v, Input& in) {
  Number n;
  if (!read_number(in, "f32", n)) return false;
  // Integers go straight to float and so are rounded once; a detour through double could round
  // them twice.
  v = n.kind == NumKind::unsigned_int   ? static_cast<float>(n.u)
      : n.kind == NumKind::negative_int ? static_cast<float>(n.i)
                                        : static_cast<float>(n.f);
  return true;
}

// ---------------------------------------------------------------------------------------
// Records.

bool read_record(const RecordInfo& info, void* rec, Input& in, std::string_view expecting,
                 std::string_view length_text) {
  // `rec` must already hold a default-built record, because members that the input doesn't give
  // are left as they are. The two texts are parameters so that a union variant can name itself in
  // errors instead of the record.
  Kind k;
  if (!in.peek(k)) return false;
  char* base = static_cast<char*>(rec);
  const size_t n = info.fields.size();
  if (k == Kind::object) {
    if (!in.begin_object()) return false;
    // One bit per field marks the members met: field 70 is bit 6 of word 1. Four words cover 256
    // fields without a heap allocation; 300 fields take (300 + 63) / 64 = 5 words.
    uint64_t small[4] = {0, 0, 0, 0};
    std::vector<uint64_t> big;
    uint64_t* seen = small;
    if (n > 256) {
      big.assign((n + 63) / 64, 0);
      seen = big.data();
    }
    // Members mostly come in declaration order: the field after the last one is tried first.
    size_t next = info.unique_keys ? 0 : n;
    std::optional<Content> aside;  // the keys of a flattened member, in the order met
    if (info.flattened >= 0) aside.emplace().type = Content::Type::map;
    for (;;) {
      bool more;
      std::string_view key;
      if (!in.next_key(more, key)) return false;
      if (!more) break;
      int f = next < n && same_key(info.fields[next].key, key) ? static_cast<int>(next)
                                                               : info.lookup(key);
      // A flattened member has no key of its own: its name is an other key, set aside.
      if (f >= 0 && f == info.flattened) f = -1;
      // For an undeclared key f is -1, and the sum wraps to 0: guessing starts again at the first
      // field.
      if (info.unique_keys) next = static_cast<size_t>(f) + 1;
      if (f < 0 && aside) {
        // The key is copied before capture moves the input on, as `key` is only a view. With a
        // flattened member every undeclared key ends here, so the sub-record decides whether it is
        // acceptable.
        aside->map.emplace_back(std::string(key), Content{});
        if (!in.capture(aside->map.back().second)) return false;
        continue;
      }
      if (f < 0) {
        if (info.deny_unknown) {
          std::vector<std::string_view> names;
          for (const auto& fi : info.fields) names.emplace_back(fi.key);
          return in.fail(unknown_field(key, names));
        }
        if (!in.skip()) return false;
        continue;
      }
      auto i = static_cast<size_t>(f);
      const FieldInfo& fi = info.fields[i];
      // Tested before the member is read, so a second value never overwrites the first. An alias
      // shares its field's bit, and the error names the main key.
      if (seen[i / 64] & (uint64_t{1} << (i % 64))) return in.fail(duplicate_field(fi.key));
      seen[i / 64] |= uint64_t{1} << (i % 64);
      bool ok = fi.custom_read ? fi.custom_read(fi.custom, base + fi.offset, in)
                               : fi.read(base + fi.offset, in);
      if (!ok) return false;
    }
    // Runs once the object has ended, so a wrong value is reported ahead of a missing member.
    // Among several missing members the first declared is named.
    for (size_t i = 0; i < n; ++i) {
      if (info.fields[i].presence == Presence::required &&
          !(seen[i / 64] & (uint64_t{1} << (i % 64)))) {
        return in.fail(missing_field(info.fields[i].key));
      }
    }
    if (info.flattened >= 0) {
      const FieldInfo& fi = info.fields[static_cast<size_t>(info.flattened)];
      const RecordInfo& sub = *fi.sub_record();
      // The set-aside keys are read as an object of their own by a nested read_record. Its error
      // is raised again on `in`, which the caller looks at.
      auto ci = make_owned_content_input(*aside);
      if (!read_record(sub, base + fi.offset, *ci, sub.expecting, sub.length_text))
        return in.fail(std::move(ci->error));
    }
    return true;
  }
  // With a flattened member an array falls through to the type error at the end.
  if (k == Kind::array && info.flattened < 0) {
    if (!in.begin_array()) return false;
    for (size_t i = 0; i < n; ++i) {
      bool more;
      if (!in.next_element(more)) return false;
      if (!more) {
        // The input ended at position i. Defaulted members from there on keep their values, and
        // the first other one fails with its own position: if element 2 is missing but may default
        // and 3 is required, the reported length is 3.
        for (size_t j = i; j < n; ++j) {
          if (info.fields[j].presence != Presence::defaulted)
            return in.fail(invalid_length(j, length_text));
        }
        return true;
      }
      const FieldInfo& fi = info.fields[i];
      bool ok = fi.custom_read ? fi.custom_read(fi.custom, base + fi.offset, in)
                               : fi.read(base + fi.offset, in);
      if (!ok) return false;
    }
    // Surplus elements are dealt with only after all n members have been read.
    return in.end_record_array(n);
  }
  return fail_type(in, k, expecting);
}

// Writes members without the enclosing braces, so that flattened records and tagged unions can
// place them inside an object already open. The caller must have begun that object.
void write_record_members(const RecordInfo& info, const void* rec, Output& out) {
  const char* base = static_cast<const char*>(rec);
  for (const FieldInfo& f : info.fields) {
    const void* m = base + f.offset;
    // Handled before the omit flags, so a flattened member is always entered and the flags of its
    // own fields decide what is left out.
    if (f.flatten) {
      write_record_members(*f.sub_record(), m, out);
      continue;
    }
    if (f.omit & omit_always_flag) continue;
    // The callback tests only the flags that suit the member's type. The default comparison is
    // separate because it also needs the stored default value.
    if (f.omit && f.omitted(m, f.omit)) continue;
    if ((f.omit & omit_default_flag) && f.is_default && f.is_default(m, f.dflt)) continue;
    out.key(f.key);
    f.write(m, out);
  }
}

void write_record(const RecordInfo& info, const void* rec, Output& out) {
  out.begin_object();
  write_record_members(info, rec, out);
  out.end_object();
}

void sample_record(const RecordInfo& info, void* rec, Sampler& s) {
  char* base = static_cast<char*>(rec);
  for (const FieldInfo& f : info.fields) {
    if (f.sample) f.sample(base + f.offset, s);
  }
}

// ---------------------------------------------------------------------------------------
// Sampling.

uint64_t Sampler::next() {
  // The splitmix64 generator: the state advances by a fixed odd step, modulo 2^64, and the shifts
  // and multiplications mix a copy. The output depends on the state alone, so a seed fixes the
  // whole sequence.
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

double Sampler::real() {
  const uint64_t r = next();
  // The top 53 bits divided by 2^53 fit a double exactly, so the result stays below 1.
  const double unit = static_cast<double>(r >> 11) / 9007199254740992.0;  // [0, 1)
  // The remainder picks the shape of the number and the high bits its size. Whole numbers run from
  // -8388608 to 8388607 and quarters from 0 to 63.75.
  switch (r % 6) {
    case 0:
      return static_cast<double>(static_cast<int64_t>(r >> 40) - (1 << 23));  // whole
    case 1:
      return unit;
    case 2:
      return -unit * 1000.0;
    case 3:
      return unit * 1e300;
    case 4:
      return unit * 1e-300;
    default:
      return static_cast<double>(r >> 56) / 4.0;  // quarters
  }
}

std::string Sampler::text() {
  static constexpr std::string_view pieces[] = {"a", "b",  "id", "x1", " ",      "\"", "\\", "\n",
                                                "é", "漢", "😀",  "\t", "\u0001", "/",  "Z"};
  std::string t;
  // Joins 0 to 5 pieces, so the empty text occurs too.
  for (size_t n = below(6); n > 0; --n) t += pieces[below(std::size(pieces))];
  return t;
}

size_t Sampler::length() {
  // Gives 0 to 3 elements up to depth 2, 0 or 1 at depths 3 and 4, and none beyond, which bounds
  // the recursion of nested samples.
  return depth > 4 ? 0 : below(depth > 2 ? 2 : 4);
}

Value Sampler::value() {
  // Beyond depth 3 only cases 0 to 4 can come up, so no further containers are opened.
  switch (below(depth > 3 ? 5 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return coin();
    case 2:
      return next() >> 40;
    case 3:
      // Subtracting 1 keeps the result negative even when the shifted number is 0; the range is
      // -16777216 to -1.
      return -static_cast<int64_t>(next() >> 40) - 1;
    case 4:
      return coin() ? Value(real()) : Value(text());
    case 5: {
      Value a = Value::array();
      // Raised before length() is called, so the container's own size already reflects the deeper
      // level. It must be lowered again on the way out, or later siblings would shrink.
      ++depth;
      for (size_t n = length(); n > 0; --n) a.push_back(value());
      --depth;
      return a;
    }
    default: {
      Value o = Value::object();
      ++depth;
      // The assignment evaluates value() before text(), an order that the sampled sequence depends
      // on. Repeated texts overwrite, so the object may hold fewer members than drawn.
      for (size_t n = length(); n > 0; --n) o[text()] = value();
      --depth;
      return o;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Enumerations and unions.

bool read_enum(const EnumInfo& info, size_t& index, Input& in) {
  // With no content readers every name is plain, and so is never given a target.
  return read_enum_with_content(info, nullptr, nullptr, index, in);
}

// Accepts "name" or an object with that name as its single key. `index` is set only on success,
// but a content reader may already have changed `target` when a later step fails.
bool read_enum_with_content(const EnumInfo& info, const ReadFn* content, void* target,
                            size_t& index, Input& in) {
  Kind k;
  if (!in.peek(k)) return false;
  if (k == Kind::string) {
    Scalar s;
    if (!in.scalar(s)) return false;
    int i = info.lookup(s.str);
    if (i < 0) return in.fail(info.unknown(s.str));
    if (content && content[i]) return in.fail(invalid_type("unit variant", "newtype variant"));
    index = static_cast<size_t>(i);
    return true;
  }
  if (k == Kind::object) {
    // Other inputs know the object's size beforehand and can refuse it at once. For text the count
    // shows only while reading, through the two next_key checks below.
    if (!in.is_text() && in.object_size() != 1) {
      return in.fail(invalid_value("map", "map with a single key"));
    }
    if (!in.begin_object()) return false;
    bool more;
    std::string_view key;
    if (!in.next_key(more, key)) return false;
    if (!more) return in.fail("expected value");
    int i = info.lookup(key);
    if (i < 0) return in.fail(info.unknown(key));
    Kind vk;
    if (!in.peek(vk)) return false;
    if (content && content[i]) {
      if (!content[i](target, in)) return false;
    } else if (vk == Kind::object && in.is_content() && in.object_size() == 0) {
      // Buffered content (the body of a tagged union) also takes an empty object here.
      if (!in.begin_object() || !in.next_key(more, key)) return false;
    } else {
      if (vk != Kind::null) return fail_type(in, vk, "unit");
      Scalar s;
      if (!in.scalar(s)) return false;
    }
    // Must find the end of the object: this both closes it and refuses a second key.
    if (!in.next_key(more, key)) return false;
    if (more) return in.fail("expected value");
    index = static_cast<size_t>(i);
    return true;
  }
  if (in.is_text()) return in.fail("expected value", true);
  return fail_type(in, k, "string or map");
}

// Takes the string form alone, without the single-key object that read_enum accepts.
bool read_variant_identifier(const EnumInfo& info, size_t& index, Input& in) {
  Kind k;
  if (!in.peek(k)) return false;
  if (k != Kind::string) return fail_type(in, k, "variant identifier");
  Scalar s;
  if (!in.scalar(s)) return false;
  int i = info.lookup(s.str);
  if (i < 0) return in.fail(info.unknown(s.str));
  index = static_cast<size_t>(i);
  return true;
}

bool read_tagged(const TaggedInfo& info, void* obj, Input& in) {
  Kind k;
  if (!in.peek(k)) return false;
  if (k != Kind::object && k != Kind::array) return fail_type(in, k, info.expecting);
  // The tag may stand anywhere among the members, so the whole value is buffered before the
  // variant is known.
  Content c;
  if (!in.capture(c)) return false;
  const VariantInfo* variant = nullptr;
  auto read_tag = [&](const Content& t) {
    if (t.type == Content::Type::unsigned_int && info.index_in_content && in.is_content()) {
      // Alternatives never given a description have no record and can't be chosen, by number or by
      // name.
      if (t.u < info.variants.size() && info.variants[t.u].record) {
        variant = &info.variants[t.u];
        return true;
      }
      return in.fail(invalid_value(
          content_text(t), "variant index 0 <= i < " + std::to_string(info.variants.size())));
    }
    if (t.type != Content::Type::string)
      return in.fail(invalid_type(content_text(t), "variant identifier"));
    for (const auto& v : info.variants) {
      if (v.name == t.s && v.record) {
        variant = &v;
        return true;
      }
    }
    std::vector<std::string_view> names;
    for (const auto& v : info.variants) names.emplace_back(v.name);
    return in.fail(unknown_variant(t.s, names));
  };
  // The members other than the tag stay in `c` (the tag is taken out in place).
  if (c.type == Content::Type::map) {
    size_t tag_at = c.map.size();
    // Goes on after the tag is found so that a second one is noticed. An unknown first tag is
    // reported before any duplicate.
    for (size_t i = 0; i < c.map.size(); ++i) {
      if (c.map[i].first != info.tag_key) continue;
      if (tag_at != c.map.size()) return in.fail(duplicate_field(info.tag_key));
      tag_at = i;
      if (!read_tag(c.map[i].second)) return false;
    }
    if (tag_at == c.map.size()) return in.fail(missing_field(info.tag_key));
    c.map.erase(c.map.begin() + static_cast<std::ptrdiff_t>(tag_at));
  } else {
    if (c.seq.empty()) return in.fail(missing_field(info.tag_key));
    if (!read_tag(c.seq[0])) return false;
    // Removing the tag moves the members to positions from 0: ["parameter", "l1", "gain"] leaves
    // "l1" for the first field.
    c.seq.erase(c.seq.begin());
  }
  // Replaces whatever the variant held with a fresh alternative, which read_record then fills.
  // After a failure the object may hold a partly read alternative.
  void* alt = variant->emplace(static_cast<char*>(obj) + info.offset);
  auto ci = make_owned_content_input(c);
  if (!read_record(*variant->record, alt, *ci, variant->expecting, variant->length_text)) {
    return in.fail(std::move(ci->error));
  }
  return true;
}

void write_tagged(const TaggedInfo& info, const void* obj, Output& out) {
  const void* var = static_cast<const char*>(obj) + info.offset;
  const VariantInfo& v = info.variants[info.index(var)];
  out.begin_object();
  // The tag comes first and the variant's members follow in the same object, the form that
  // read_tagged takes back.
  out.key(info.tag_key);
  out.string(v.name);
  write_record_members(*v.record, v.get(var), out);
  out.end_object();
}

bool read_untagged(const UntaggedInfo& info, void* obj, Input& in) {
  Content c;
  if (!in.capture(c)) return false;
  void* var = static_cast<char*>(obj) + info.offset;
  // Each alternative gets a new input at the start of the same buffer, which is borrowed because
  // later attempts still need it intact. The first success wins, so the order in `read` matters;
  // errors of single attempts are dropped for one general text.
  for (ReadFn read : info.read) {
    auto ci = make_content_input(c);
    if (read(var, *ci)) return true;
  }
  return in.fail(no_untagged_match(info.name));
}

// ---------------------------------------------------------------------------------------

std::expected<Value, std::string> parse(std::string_view text) {
  auto in = make_text_input(text);
  Value v;
  // finish() runs only after a successful capture and refuses leftovers: in "1 2" the 1 is
  // captured and the 2 makes the parse fail.
  if (!in->capture_value(v) || !in->finish()) return std::unexpected(std::move(in->error));
  return v;
}

std::expected<Content, std::string> parse_content(std::string_view text) {
  auto in = make_text_input(text);
  Content c;
  if (!in->capture(c) || !in->finish()) return std::unexpected(std::move(in->error));
  return c;
}

// Being no template, this overload is preferred over the generic to_text when the argument is a
// Value.
std::string to_text(const Value& v, Layout layout) {
  std::string s;
  TextOutput out(s, layout);
  out.value(v);
  return s;
}

std::string bytes_payload_arg_error(std::string_view command, std::string_view key) {
  // Note the order: invalid_args takes the key before the command, the reverse of this function's
  // own parameters.
  return invalid_args(key, command,
                      "command " + std::string(command) + " expected a value for key " +
                          std::string(key) + " but the IPC call used a bytes payload");
}

}  // namespace quorvane::json
