// JSON record engine: describe a record once, read it from JSON text, from a JSON value
// (owned or borrowed) or from buffered content, and write it as JSON text or a JSON value.
//
// ---------------------------------------------------------------------------------------
// Usage guide
//
//   #include "json/record.h"
//   namespace qj = quorvane::json;
//
//   enum class BlendOp { add, subtract };            // enumerators 0..n-1, in name order
//   struct InputLevel {
//     std::string id;                                 // required (no default)
//     float gain = 1.0f;                              // default = the member initialiser
//     std::optional<uint32_t> texture;                // absent or null -> none
//     uint8_t level = 0;                              // read leniently
//     BlendOp op = BlendOp::add;
//     std::string unit = qj::default_unit_px();       // shared string default
//   };
//
//   // Described next to the type (found by argument-dependent lookup), declared before
//   // any record that holds it:
//   inline const auto& describe(qj::tag<BlendOp>) {
//     static const auto desc = qj::enumeration<BlendOp>({"add", "subtract"});
//     return desc;
//   }
//   inline const auto& describe(qj::tag<InputLevel>) {
//     static const auto desc = qj::record<InputLevel>("InputLevel")
//         .field("id", &InputLevel::id).required()
//         .field("gain", &InputLevel::gain).alias("volume")   // second key, same member
//         .field("texture", &InputLevel::texture).with(qj::read_lenient_number_texture)
//         .field("level", &InputLevel::level).with(qj::read_lenient_u8)
//         .field("op", &InputLevel::op)
//         .field("unit", &InputLevel::unit);
//     return desc;
//   }
//
//   // Errors from text end with " at line L column C":
//   auto a = qj::from_text<InputLevel>(R"({"id":"x","gain":2})");
//   auto b = qj::from_value<InputLevel>(value);             // borrowed: texts copied
//   auto c = qj::from_value<InputLevel>(std::move(value));  // owned: texts moved
//   auto d = qj::from_content<InputLevel>(content);  // buffered content
//   // Declaration order, shortest floats: {"id":"x","gain":2.0,...}
//   std::string text = qj::to_text(*a);
//   qj::Value v = qj::to_value(*a);  // objects sorted by key
//
// Tagged union (told by a member such as "kind"; variant records are described records,
// declared before the union):
//
//   struct ParameterTarget { std::string layerId; std::string parameter; };
//   struct TransportTarget { std::string action; };
//   struct ControlTarget { std::variant<ParameterTarget, TransportTarget> value; };
//   inline const auto& describe(qj::tag<ControlTarget>) {
//     static const auto desc =
//         qj::tagged<ControlTarget>("ControlTarget", "kind", &ControlTarget::value)
//             // errors name it "struct variant ControlTarget::Parameter"
//             .variant<ParameterTarget>("parameter", "Parameter")
//             .variant<TransportTarget>("transport", "Transport");
//     return desc;
//   }
//   // Untagged, alternatives tried in order:
//   //   qj::untagged<Choice>("ControlChoiceValue", &Choice::value)
//   //       .alt<double>().alt<std::string>()
//   // (a std::variant itself may be the described type: qj::tagged<V>("Name", "kind"), with
//   // describe() in the namespace of its alternatives; a wrapping struct is easier to find).
//   // Tagged unions also read the array form ["parameter", "l1", "gain"]; a missing tag fails
//   // with "missing field `kind`", a non-string tag with "... expected variant identifier".
//   // `.numbered_in_content()` also takes the variant's number as the tag in buffered
//   // content (the body of an enclosing union), as the layer stack's "kind" does.
//
// Enumeration whose names may carry content (externally tagged): a std::variant with one
// alternative per name, in declaration order (plain names hold empty types of their own):
//
//   struct AutoSize {};  struct NoSize {};
//   struct FillSize { std::variant<AutoSize, double, NoSize, InputLevel> value; };
//   inline const auto& describe(qj::tag<FillSize>) {
//     static const auto desc = qj::enumeration_with_content<FillSize>("FillSize", &FillSize::value)
//         .plain("auto")                       // "auto" or {"auto": null}
//         .with_content<double>("fixed")       // {"fixed": 2.5}
//         .plain("off")
//         .with_content<InputLevel>("level");  // {"level": {...}} or {"level": [...]}
//     return desc;
//   }
//   // (or qj::enumeration_with_content<V>("Name") with the variant itself described)
//   // Writers give "auto" and {"fixed":2.5}. A plain name given any value but null fails with
//   // "invalid type: integer `1`, expected unit"; a content name given as a string with
//   // "invalid type: unit variant, expected newtype variant"; unknown names, no key and
//   // several keys fail as for plain enumerations. `desc.name(value)` gives the name.
//
// Size members: `qj::usize` (converts to and from std::size_t) reads like an unsigned integer
// whose errors name "usize" ("invalid value: integer `-1`, expected usize"); a plain size_t
// member is uint64_t here and its errors name "u64".
//
// A type with rules of its own can define its own `qj::Codec<T>` with
//   static bool read(T&, qj::Input&);  static void write(const T&, qj::Output&);
// (see the Codecs below; fail with `in.fail(text)`, which adds the text position), and a
// record inside a hand-written reader is read with `qj::read_from<T>(input)`.
// Command arguments: `qj::read_arg<T>(args, "command", "key")` fails with
// "invalid args `key` for command `command`: <reader text>".
//
// Field kinds: bool, std::string, float (f32), double (f64), uint8_t..uint64_t, int16_t..int64_t,
// qj::usize, std::optional<T>, std::vector<T>, std::array<T, N> ("an array of length N"),
// std::tuple<T...> ("a tuple of size N"), std::map<std::string, T>,
// Value (any JSON value, null included), described records, enumerations and unions.
// Presence: every member defaults to its C++ initialiser (absent key or array position
// beyond the end); `.required()` fails with "missing field `k`" / the invalid-length error;
// `.optional()` marks an optional member that the array form must still give.
// `.with(fn)` reads a member through `std::expected<T, std::string> fn(const Value&)` (the
// lenient readers of json/lenient.h or your own; make its errors with json/errors.h).
// `.deny_unknown_fields()` refuses undeclared keys. `.flatten()` on a described record member
// reads that record's keys from the enclosing object itself: keys the enclosing record does
// not declare are set aside in the order met and read as the member once the enclosing
// record's own members are settled (its missing-field checks first); such a record has no
// array form, and its writer writes the member's members in place. Writers: optional none is
// written as null unless `.omit_none()`; `.omit_empty()` and `.omit_false()` leave members out, and
// `.omit_default()` leaves out an enumeration, number or text that equals its default;
// `.never_written()` marks a member that is read but never written.
//
// Sampling: `qj::sample<T>(seed)` builds a valid instance from the description (random texts,
// finite numbers, short lists, every variant reachable), the same for the same seed; tests
// and benchmarks generate their records with it.
//
// Reading rules (all inputs): object members by key (exact, case-sensitive), array members
// by position; undeclared keys are skipped (from text their values are still parsed);
// a member given twice (or by its main key and its alias) fails with "duplicate field";
// an integer member refuses floats ("5.0") and out-of-range integers; float members take
// any number; null is accepted only by optional members and Value members. The first
// failure ends the read and no partial record is returned. From text, members are met in
// document order and nesting beyond 127 levels fails with "recursion limit exceeded"; from
// a JSON value, in ascending byte order of the keys.
// ---------------------------------------------------------------------------------------
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/defaults.h"
#include "json/errors.h"
#include "json/input.h"
#include "json/lenient.h"
#include "json/output.h"
#include "json/value.h"

namespace quorvane::json {

template <class T>
struct tag {};

template <class T>
struct Codec;

class Sampler;
template <class T>
struct Sample;
// A type that `sample` can build (every field kind and described type but custom codecs).
template <class T>
concept Sampleable = requires(T& t, Sampler& s) {
  Sample<T>::fill(t, s);
};

// A size member whose errors name "usize" (std::size_t is uint64_t here, whose errors name
// "u64"). Converts to and from std::size_t.
struct usize {
  std::size_t value = 0;
  constexpr usize() = default;
  constexpr usize(std::size_t v) : value(v) {}  // NOLINT: converts like the integer it holds
  constexpr operator std::size_t() const { return value; }
};

template <class T>
concept Described = requires {
  describe(tag<T>{});
};

// A type that the engine reads and writes (a field kind or a described type).
template <class T>
concept Codable = requires(T& t, Input& in, Output& out) {
  { Codec<T>::read(t, in) } -> std::same_as<bool>;
  Codec<T>::write(t, out);
};

// Source of sampled records (see `sample`): a fixed seed gives the same sequence.
class Sampler {
public:
  explicit Sampler(uint64_t seed) : state_(seed) {}
  uint64_t next();
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
  bool coin() { return (next() >> 17) & 1; }
  double real();       // finite: whole numbers, fractions, tiny and huge magnitudes
  std::string text();  // short texts with escapes and non-ASCII letters now and then
  Value value();       // any JSON value, nested a little
  size_t length();     // a list length: shorter the deeper the sampler is nested
  int depth = 0;

private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------------------
// Type-erased descriptions that the engine walks.

enum class Presence : uint8_t { defaulted, required, optional };
enum OmitFlag : uint8_t {
  omit_none_flag = 1,
  omit_empty_flag = 2,
  omit_false_flag = 4,
  omit_default_flag = 8,
  omit_always_flag = 16
};

using ReadFn = bool (*)(void* member, Input& in);
using WriteFn = void (*)(const void* member, Output& out);
using OmitFn = bool (*)(const void* member, uint8_t flags);
using CustomFn = bool (*)(void (*fn)(), void* member, Input& in);
using SampleFn = void (*)(void* member, Sampler& s);
struct RecordInfo;

struct FieldInfo {
  std::string key;
  std::string alias;
  size_t offset = 0;
  Presence presence = Presence::defaulted;
  uint8_t omit = 0;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  OmitFn omitted = nullptr;
  void (*custom)() = nullptr;
  CustomFn custom_read = nullptr;
  const void* type = nullptr;  // detail::type_id of the member type
  // For omit_default: the member's value in a default-built record, and its comparison.
  const void* dflt = nullptr;
  bool (*is_default)(const void* member, const void* dflt) = nullptr;
  SampleFn sample = nullptr;  // null for member types without a sampler (left at default)
  // The description of a member that is a described record (for `.flatten()`).
  const RecordInfo* (*sub_record)() = nullptr;
  bool flatten = false;
};

struct RecordInfo {
  std::string name;
  std::string expecting;    // "struct Name"
  std::string length_text;  // "struct Name with n elements"
  std::vector<FieldInfo> fields;
  bool deny_unknown = false;
  int flattened = -1;                           // the field read from the keys set aside, or -1
  std::vector<int16_t> slots;                   // key hash table: index into `keys`, -1 empty
  std::vector<std::pair<uint16_t, bool>> keys;  // (field, is alias)
  bool unique_keys = true;  // no key or alias names two fields (the first would win)

  void add(FieldInfo f);
  void reindex();
  // Field index for a key (or -1); `alias` tells whether the alias matched.
  int lookup(std::string_view key) const;
};

struct EnumInfo {
  std::vector<std::string> names;
  int lookup(std::string_view name) const;
  std::string unknown(std::string_view name) const;  // the unknown-variant text
};

struct VariantInfo {
  std::string name;         // tag value
  std::string expecting;    // "struct variant U::V"
  std::string length_text;  // "struct variant U::V with n elements"
  const RecordInfo* record = nullptr;
  void* (*emplace)(void* variant) = nullptr;
  const void* (*get)(const void* variant) = nullptr;
};

struct TaggedInfo {
  std::string name;
  std::string expecting;  // "internally tagged enum U"
  std::string tag_key;
  size_t offset = 0;  // of the std::variant inside the described type
  size_t (*index)(const void* variant) = nullptr;
  std::vector<VariantInfo> variants;
  // In buffered content the tag may also be the variant's number (an unsigned integer).
  bool index_in_content = false;
};

struct UntaggedInfo {
  std::string name;
  size_t offset = 0;
  size_t (*index)(const void* variant) = nullptr;
  std::vector<ReadFn> read;    // reads alternative i and stores it in the variant
  std::vector<WriteFn> write;  // writes alternative i of the variant
};

// Engine (record.cpp).
bool read_record(const RecordInfo& info, void* rec, Input& in, std::string_view expecting,
                 std::string_view length_text);
void write_record_members(const RecordInfo& info, const void* rec, Output& out);
void write_record(const RecordInfo& info, const void* rec, Output& out);
void sample_record(const RecordInfo& info, void* rec, Sampler& s);
bool read_enum(const EnumInfo& info, size_t& index, Input& in);
// An enumeration whose names may carry content: `content[i]` reads the content of name i
// into `target` (null for a plain name, which takes only null). A content name given as a
// plain string fails with "invalid type: unit variant, expected newtype variant".
bool read_enum_with_content(const EnumInfo& info, const ReadFn* content, void* target,
                            size_t& index, Input& in);
bool read_tagged(const TaggedInfo& info, void* obj, Input& in);
void write_tagged(const TaggedInfo& info, const void* obj, Output& out);
bool read_untagged(const UntaggedInfo& info, void* obj, Input& in);
// The name of a variant on its own (the value of a tag member): a JSON string naming one of
// `info`'s names; any other JSON type fails with "invalid type: ..., expected variant
// identifier" (a number never stands for a variant's position).
bool read_variant_identifier(const EnumInfo& info, size_t& index, Input& in);
// "invalid type: {found}, expected {expected}" for the value at the cursor.
bool fail_type(Input& in, Kind k, std::string_view expected);
bool read_number(Input& in, std::string_view expected, Number& out);
bool read_integer(Input& in, int64_t lo, uint64_t hi, std::string_view expected, Number& out);

// ---------------------------------------------------------------------------------------
// Descriptions.

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
bool read_member(void* m, Input& in) {
  return Codec<T>::read(*static_cast<T*>(m), in);
}
template <class T>
void write_member(const void* m, Output& out) {
  Codec<T>::write(*static_cast<const T*>(m), out);
}
template <class T>
bool omitted(const void* m, uint8_t flags) {
  const T& v = *static_cast<const T*>(m);
  if constexpr (is_optional<T>::value) {
    return (flags & omit_none_flag) && !v.has_value();
  } else if constexpr (std::is_same_v<T, bool>) {
    return (flags & omit_false_flag) && !v;
  } else if constexpr (requires { v.empty(); }) {
    return (flags & omit_empty_flag) && v.empty();
  } else {
    return false;
  }
}
template <class T>
void sample_member(void* m, Sampler& s) {
  Sample<T>::fill(*static_cast<T*>(m), s);
}
template <class T>
const RecordInfo* record_info() {
  return &describe(tag<T>{}).info();
}
template <class T>
bool equals_default(const void* m, const void* d) {
  return *static_cast<const T*>(m) == *static_cast<const T*>(d);
}
template <class M, class T>
bool call_custom(void (*fn)(), void* m, Input& in) {
  Value v;
  if (!in.capture_value(v)) return false;
  auto r = reinterpret_cast<std::expected<T, std::string> (*)(const Value&)>(fn)(v);
  if (!r) return in.fail(std::move(r.error()));
  *static_cast<M*>(m) = std::move(*r);
  return true;
}
// An address per member type, to check that a custom reader gives the member's type.
template <class T>
inline constexpr char type_id = 0;

template <class R>
const R& probe() {
  static const R r{};
  return r;
}
template <class V, class Alt>
void* emplace_alt(void* v) {
  return &static_cast<V*>(v)->template emplace<Alt>();
}
template <class V, class Alt>
const void* get_alt(const void* v) {
  return std::get_if<Alt>(static_cast<const V*>(v));
}
template <class V>
size_t variant_index(const void* v) {
  return static_cast<const V*>(v)->index();
}
template <class V, class Alt>
bool read_alt(void* v, Input& in) {
  Alt a{};
  if (!Codec<Alt>::read(a, in)) return false;
  static_cast<V*>(v)->template emplace<Alt>(std::move(a));
  return true;
}
template <class V, size_t I>
void write_alt(const void* v, Output& out) {
  using Alt = std::variant_alternative_t<I, V>;
  Codec<Alt>::write(std::get<I>(*static_cast<const V*>(v)), out);
}
template <class V, class Alt, size_t I = 0>
constexpr size_t alt_index() {
  static_assert(I < std::variant_size_v<V>, "type is not an alternative of the variant");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, Alt>)
    return I;
  else
    return alt_index<V, Alt, I + 1>();
}
}  // namespace detail

template <class R>
class RecordDesc {
public:
  explicit RecordDesc(std::string_view name) {
    info_.name = name;
    info_.expecting = "struct " + std::string(name);
  }

  template <class T>
  RecordDesc& field(std::string_view key, T R::*member) {
    FieldInfo f;
    f.key = key;
    const R& p = detail::probe<R>();
    f.offset = static_cast<size_t>(reinterpret_cast<const char*>(&(p.*member)) -
                                   reinterpret_cast<const char*>(&p));
    f.read = &detail::read_member<T>;
    f.write = &detail::write_member<T>;
    f.omitted = &detail::omitted<T>;
    f.type = &detail::type_id<T>;
    if constexpr (Sampleable<T>) f.sample = &detail::sample_member<T>;
    if constexpr (requires {
                    { describe(tag<T>{}).info() } -> std::same_as<const RecordInfo&>;
                  })
      f.sub_record = &detail::record_info<T>;
    if constexpr (std::is_enum_v<T> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                  std::is_same_v<T, usize>) {
      f.dflt = &(p.*member);
      f.is_default = &detail::equals_default<T>;
    }
    info_.add(std::move(f));
    return *this;
  }
  RecordDesc& required() { return presence(Presence::required); }
  RecordDesc& optional() { return presence(Presence::optional); }
  RecordDesc& alias(std::string_view key) {
    info_.fields.back().alias = key;
    info_.reindex();
    return *this;
  }
  template <class T>
  RecordDesc& with(std::expected<T, std::string> (*fn)(const Value&)) {
    FieldInfo& f = info_.fields.back();
    f.custom = reinterpret_cast<void (*)()>(fn);
    f.custom_read = custom_for<T>(f.type);
    return *this;
  }
  RecordDesc& omit_none() { return omit(omit_none_flag); }
  RecordDesc& omit_empty() { return omit(omit_empty_flag); }
  RecordDesc& omit_false() { return omit(omit_false_flag); }
  // Leaves the member out while it equals its default (the member initialiser); for
  // enumerations, numbers and texts.
  RecordDesc& omit_default() { return omit(omit_default_flag); }
  // Reads the member but never writes it.
  RecordDesc& never_written() { return omit(omit_always_flag); }
  RecordDesc& deny_unknown_fields() {
    info_.deny_unknown = true;
    return *this;
  }
  // The member (a described record) takes its keys from the enclosing object; see the guide.
  RecordDesc& flatten() {
    FieldInfo& f = info_.fields.back();
    if (!f.sub_record || info_.flattened >= 0)
      throw std::logic_error("only one described record member can be flattened: " + f.key);
    f.flatten = true;
    info_.flattened = static_cast<int>(info_.fields.size() - 1);
    return *this;
  }

  const RecordInfo& info() const { return info_; }
  bool read(void* p, Input& in) const {
    return read_record(info_, p, in, info_.expecting, info_.length_text);
  }
  void write(const void* p, Output& out) const { write_record(info_, p, out); }
  void sample(void* p, Sampler& s) const { sample_record(info_, p, s); }

private:
  RecordDesc& presence(Presence p) {
    info_.fields.back().presence = p;
    return *this;
  }
  RecordDesc& omit(uint8_t flag) {
    info_.fields.back().omit |= flag;
    return *this;
  }
  // A reader of T serves a member of type T or std::optional<T>.
  template <class T>
  CustomFn custom_for(const void* member_type) {
    if (member_type == &detail::type_id<T>) return &detail::call_custom<T, T>;
    if (member_type == &detail::type_id<std::optional<T>>)
      return &detail::call_custom<std::optional<T>, T>;
    throw std::logic_error("custom reader type does not match member " + info_.fields.back().key);
  }

  RecordInfo info_;
};

template <class R>
RecordDesc<R> record(std::string_view name) {
  return RecordDesc<R>(name);
}

template <class E>
class EnumDesc {
public:
  EnumDesc(std::initializer_list<std::string_view> names) {
    for (auto n : names) info_.names.emplace_back(n);
  }
  const EnumInfo& info() const { return info_; }
  std::string_view name(E e) const { return info_.names[static_cast<size_t>(e)]; }
  std::optional<E> parse(std::string_view name) const {
    int i = info_.lookup(name);
    if (i < 0) return std::nullopt;
    return static_cast<E>(i);
  }
  bool read(void* p, Input& in) const {
    size_t i;
    if (!read_enum(info_, i, in)) return false;
    *static_cast<E*>(p) = static_cast<E>(i);
    return true;
  }
  void write(const void* p, Output& out) const { out.string(name(*static_cast<const E*>(p))); }
  void sample(void* p, Sampler& s) const {
    *static_cast<E*>(p) = static_cast<E>(s.below(info_.names.size()));
  }

private:
  EnumInfo info_;
};

template <class E>
EnumDesc<E> enumeration(std::initializer_list<std::string_view> names) {
  return EnumDesc<E>(names);
}

// An enumeration whose names may carry content (externally tagged): the described type holds
// a std::variant whose alternative i belongs to name i, in declaration order. A plain name
// reads from "name" or {"name": null} and default-builds its alternative; a name with content
// reads from {"name": <content>} by the content's type. Writers give "name" and
// {"name": <content>}.
template <class U, class V>
class ContentEnumDesc {
public:
  ContentEnumDesc(std::string_view name, size_t offset) : name_(name), offset_(offset) {
    fill(std::make_index_sequence<std::variant_size_v<V>>{});
  }
  // The next name carries nothing; its alternative is default-built.
  ContentEnumDesc& plain(std::string_view name) {
    check_next(name, nullptr);
    info_.names.emplace_back(name);
    content_.push_back(nullptr);
    return *this;
  }
  // The next name carries a T, which its alternative must be.
  template <class T>
  ContentEnumDesc& with_content(std::string_view name) {
    static_assert(Codable<T>, "the content of a name must be a readable type");
    check_next(name, &detail::type_id<T>);
    content_.push_back(read_content_[info_.names.size()]);
    info_.names.emplace_back(name);
    return *this;
  }
  const EnumInfo& info() const { return info_; }
  // The name that a value gives.
  std::string_view name(const U& u) const { return info_.names[variant_of(&u).index()]; }
  bool read(void* p, Input& in) const {
    check_complete();
    V& v = variant_of(p);
    size_t i;
    if (!read_enum_with_content(info_, content_.data(), &v, i, in)) return false;
    if (!content_[i]) plain_[i](&v);
    return true;
  }
  void write(const void* p, Output& out) const {
    check_complete();
    const V& v = variant_of(p);
    size_t i = v.index();
    if (!content_[i]) {
      out.string(info_.names[i]);
      return;
    }
    out.begin_object();
    out.key(info_.names[i]);
    write_content_[i](&v, out);
    out.end_object();
  }

private:
  template <size_t I>
  static bool read_alt(void* v, Input& in) {
    auto& alt = static_cast<V*>(v)->template emplace<I>();
    return Codec<std::variant_alternative_t<I, V>>::read(alt, in);
  }
  template <size_t I>
  static constexpr ReadFn reader() {
    if constexpr (Codable<std::variant_alternative_t<I, V>>)
      return &read_alt<I>;
    else
      return nullptr;
  }
  template <size_t I>
  static constexpr WriteFn writer() {
    if constexpr (Codable<std::variant_alternative_t<I, V>>)
      return &detail::write_alt<V, I>;
    else
      return nullptr;
  }
  template <size_t I>
  static void emplace_plain(void* v) {
    static_cast<V*>(v)->template emplace<I>();
  }
  template <size_t... I>
  void fill(std::index_sequence<I...>) {
    read_content_ = {reader<I>()...};
    write_content_ = {writer<I>()...};
    plain_ = {&emplace_plain<I>...};
    types_ = {&detail::type_id<std::variant_alternative_t<I, V>>...};
  }
  void check_next(std::string_view name, const void* type) const {
    size_t i = info_.names.size();
    if (i >= types_.size())
      throw std::logic_error("enumeration " + name_ + ": no alternative left for " +
                             std::string(name));
    if (type && type != types_[i])
      throw std::logic_error("enumeration " + name_ + ": content of " + std::string(name) +
                             " is not the type of its alternative");
  }
  void check_complete() const {
    if (info_.names.size() != types_.size())
      throw std::logic_error("enumeration " + name_ + " names fewer names than alternatives");
  }
  V& variant_of(void* p) const { return *reinterpret_cast<V*>(static_cast<char*>(p) + offset_); }
  const V& variant_of(const void* p) const {
    return *reinterpret_cast<const V*>(static_cast<const char*>(p) + offset_);
  }

  std::string name_;
  size_t offset_ = 0;
  EnumInfo info_;
  std::vector<ReadFn> content_;  // per name: the content reader, or null for a plain name
  std::vector<ReadFn> read_content_;
  std::vector<WriteFn> write_content_;
  std::vector<void (*)(void*)> plain_;
  std::vector<const void*> types_;
};

// The described type is the std::variant itself (describe() in the namespace of its
// alternatives) ...
template <class V>
ContentEnumDesc<V, V> enumeration_with_content(std::string_view name) {
  return ContentEnumDesc<V, V>(name, 0);
}
// ... or a struct that holds it.
template <class U, class V>
ContentEnumDesc<U, V> enumeration_with_content(std::string_view name, V U::*member) {
  const U& p = detail::probe<U>();
  return ContentEnumDesc<U, V>(name,
                               static_cast<size_t>(reinterpret_cast<const char*>(&(p.*member)) -
                                                   reinterpret_cast<const char*>(&p)));
}

// The name of an enumerator, and the enumerator of a name (none if it names none).
template <class E>
requires std::is_enum_v<E> std::string_view enum_name(E e) {
  return describe(tag<E>{}).name(e);
}
template <class E>
requires std::is_enum_v<E> std::optional<E> enum_from_name(std::string_view name) {
  return describe(tag<E>{}).parse(name);
}

template <class U, class V>
class TaggedDesc {
public:
  TaggedDesc(std::string_view name, std::string_view tag_key, size_t offset) {
    info_.name = name;
    info_.expecting = "internally tagged enum " + std::string(name);
    info_.tag_key = tag_key;
    info_.offset = offset;
    info_.index = &detail::variant_index<V>;
    info_.variants.resize(std::variant_size_v<V>);
  }
  // `tag_value` is the JSON tag; `variant_name` the name in error texts ("Parameter").
  template <class Alt>
  TaggedDesc& variant(std::string_view tag_value, std::string_view variant_name) {
    constexpr size_t i = detail::alt_index<V, Alt>();
    VariantInfo& vi = info_.variants[i];
    vi.name = tag_value;
    vi.expecting = "struct variant " + info_.name + "::" + std::string(variant_name);
    vi.record = &describe(tag<Alt>{}).info();
    size_t n = vi.record->fields.size();
    vi.length_text =
        vi.expecting + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
    vi.emplace = &detail::emplace_alt<V, Alt>;
    vi.get = &detail::get_alt<V, Alt>;
    return *this;
  }
  // A variant that is a described record of its own: its errors name that record
  // ("struct EffectDescriptor with 11 elements") rather than "struct variant U::V".
  template <class Alt>
  TaggedDesc& record_variant(std::string_view tag_value) {
    constexpr size_t i = detail::alt_index<V, Alt>();
    VariantInfo& vi = info_.variants[i];
    vi.name = tag_value;
    vi.record = &describe(tag<Alt>{}).info();
    vi.expecting = vi.record->expecting;
    vi.length_text = vi.record->length_text;
    vi.emplace = &detail::emplace_alt<V, Alt>;
    vi.get = &detail::get_alt<V, Alt>;
    return *this;
  }
  // In buffered content also take the variant's number as the tag: 0 for the first variant;
  // a larger number fails with "invalid value: integer `7`, expected variant index 0 <= i < n".
  TaggedDesc& numbered_in_content() {
    info_.index_in_content = true;
    return *this;
  }
  const TaggedInfo& info() const { return info_; }
  bool read(void* p, Input& in) const { return read_tagged(info_, p, in); }
  void write(const void* p, Output& out) const { write_tagged(info_, p, out); }
  void sample(void* p, Sampler& s) const {
    const VariantInfo& v = info_.variants[s.below(info_.variants.size())];
    sample_record(*v.record, v.emplace(static_cast<char*>(p) + info_.offset), s);
  }

private:
  TaggedInfo info_;
};

template <class U>
TaggedDesc<U, U> tagged(std::string_view name, std::string_view tag_key) {
  return TaggedDesc<U, U>(name, tag_key, 0);
}
template <class U, class V>
TaggedDesc<U, V> tagged(std::string_view name, std::string_view tag_key, V U::*member) {
  const U& p = detail::probe<U>();
  return TaggedDesc<U, V>(name, tag_key,
                          static_cast<size_t>(reinterpret_cast<const char*>(&(p.*member)) -
                                              reinterpret_cast<const char*>(&p)));
}

template <class U, class V>
class UntaggedDesc {
public:
  UntaggedDesc(std::string_view name, size_t offset) {
    info_.name = name;
    info_.offset = offset;
    info_.index = &detail::variant_index<V>;
    info_.write.resize(std::variant_size_v<V>);
    fill_writers(std::make_index_sequence<std::variant_size_v<V>>{});
  }
  // Alternatives are tried in the order they are added.
  template <class Alt>
  UntaggedDesc& alt() {
    info_.read.push_back(&detail::read_alt<V, Alt>);
    return *this;
  }
  const UntaggedInfo& info() const { return info_; }
  bool read(void* p, Input& in) const { return read_untagged(info_, p, in); }
  void write(const void* p, Output& out) const {
    const void* v = static_cast<const char*>(p) + info_.offset;
    info_.write[info_.index(v)](v, out);
  }
  void sample(void* p, Sampler& s) const {
    samplers_[s.below(samplers_.size())](static_cast<char*>(p) + info_.offset, s);
  }

private:
  template <size_t I>
  static void sample_alt(void* v, Sampler& s) {
    using Alt = std::variant_alternative_t<I, V>;
    auto& alt = static_cast<V*>(v)->template emplace<I>();
    if constexpr (requires { Sample<Alt>::fill(alt, s); }) Sample<Alt>::fill(alt, s);
  }
  template <size_t... I>
  void fill_writers(std::index_sequence<I...>) {
    ((info_.write[I] = &detail::write_alt<V, I>), ...);
    samplers_ = {&sample_alt<I>...};
  }
  std::vector<void (*)(void*, Sampler&)> samplers_;
  UntaggedInfo info_;
};

template <class U>
UntaggedDesc<U, U> untagged(std::string_view name) {
  return UntaggedDesc<U, U>(name, 0);
}
template <class U, class V>
UntaggedDesc<U, V> untagged(std::string_view name, V U::*member) {
  const U& p = detail::probe<U>();
  return UntaggedDesc<U, V>(name, static_cast<size_t>(reinterpret_cast<const char*>(&(p.*member)) -
                                                      reinterpret_cast<const char*>(&p)));
}

// ---------------------------------------------------------------------------------------
// Codecs of the field kinds.

template <>
struct Codec<bool> {
  static bool read(bool& v, Input& in);
  static void write(const bool& v, Output& out) { out.boolean(v); }
};
template <>
struct Codec<std::string> {
  static bool read(std::string& v, Input& in);
  static void write(const std::string& v, Output& out) { out.string(v); }
};
template <>
struct Codec<double> {
  static bool read(double& v, Input& in);
  static void write(const double& v, Output& out) { out.f64(v); }
};
template <>
struct Codec<float> {
  static bool read(float& v, Input& in);
  static void write(const float& v, Output& out) { out.f32(v); }
};
template <>
struct Codec<Value> {
  static bool read(Value& v, Input& in) { return in.capture_value(v); }
  static void write(const Value& v, Output& out) { out.value(v); }
};

namespace detail {
template <class T>
constexpr const char* int_name() {
  if constexpr (std::is_same_v<T, uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, unsigned long long>)
    return "u64";
  else if constexpr (std::is_same_v<T, long long>)
    return "i64";
  else
    return "integer";
}
}  // namespace detail

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct Codec<T> {
  static bool read(T& v, Input& in) {
    Number n;
    if (!read_integer(in, static_cast<int64_t>(std::numeric_limits<T>::min()),
                      static_cast<uint64_t>(std::numeric_limits<T>::max()), detail::int_name<T>(),
                      n)) {
      return false;
    }
    v = n.kind == NumKind::unsigned_int ? static_cast<T>(n.u) : static_cast<T>(n.i);
    return true;
  }
  static void write(const T& v, Output& out) {
    if constexpr (std::is_signed_v<T>)
      out.i64(v);
    else
      out.u64(v);
  }
};

template <>
struct Codec<usize> {
  static bool read(usize& v, Input& in) {
    Number n;
    if (!read_integer(in, 0, std::numeric_limits<std::size_t>::max(), "usize", n)) return false;
    v.value = static_cast<std::size_t>(n.u);
    return true;
  }
  static void write(const usize& v, Output& out) { out.u64(v.value); }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(std::optional<T>& v, Input& in) {
    Kind k;
    if (!in.peek(k)) return false;
    if (k == Kind::null) {
      Scalar s;
      if (!in.scalar(s)) return false;
      v.reset();
      return true;
    }
    v.emplace();
    return Codec<T>::read(*v, in);
  }
  static void write(const std::optional<T>& v, Output& out) {
    if (v)
      Codec<T>::write(*v, out);
    else
      out.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(std::vector<T>& v, Input& in) {
    Kind k;
    if (!in.peek(k)) return false;
    if (k != Kind::array) return fail_type(in, k, "a sequence");
    const size_t size = in.array_size();  // 0 when unknown (text)
    if (!in.begin_array()) return false;
    v.clear();
    for (;;) {
      bool more;
      if (!in.next_element(more)) return false;
      if (!more) return true;
      if (v.capacity() == 0) v.reserve(size ? size : 4);  // a few at once rather than 1, 2, 4
      v.emplace_back();
      if (!Codec<T>::read(v.back(), in)) return false;
    }
  }
  static void write(const std::vector<T>& v, Output& out) {
    out.begin_array();
    for (const auto& e : v) Codec<T>::write(e, out);
    out.end_array();
  }
};

// A fixed-length array, such as the four channels of an rgba8 colour.
template <class T, size_t N>
struct Codec<std::array<T, N>> {
  static bool read(std::array<T, N>& v, Input& in) {
    Kind k;
    if (!in.peek(k)) return false;
    if (k != Kind::array) return fail_type(in, k, "an array of length " + std::to_string(N));
    if (!in.begin_array()) return false;
    for (size_t i = 0; i < N; ++i) {
      bool more;
      if (!in.next_element(more)) return false;
      if (!more) return in.fail(invalid_length(i, "an array of length " + std::to_string(N)));
      if (!Codec<T>::read(v[i], in)) return false;
    }
    return in.end_record_array(N);
  }
  static void write(const std::array<T, N>& v, Output& out) {
    out.begin_array();
    for (const auto& e : v) Codec<T>::write(e, out);
    out.end_array();
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static bool read(std::map<std::string, T>& v, Input& in) {
    Kind k;
    if (!in.peek(k)) return false;
    if (k != Kind::object) return fail_type(in, k, "a map");
    if (!in.begin_object()) return false;
    v.clear();
    for (;;) {
      bool more;
      std::string_view key;
      if (!in.next_key(more, key)) return false;
      if (!more) return true;
      T& slot = v[std::string(key)];  // a repeated key replaces the earlier value
      slot = T{};
      if (!Codec<T>::read(slot, in)) return false;
    }
  }
  static void write(const std::map<std::string, T>& v, Output& out) {
    out.begin_object();
    for (const auto& [k, e] : v) {
      out.key(k);
      Codec<T>::write(e, out);
    }
    out.end_object();
  }
};

template <Described T>
struct Codec<T> {
  static bool read(T& v, Input& in) { return describe(tag<T>{}).read(&v, in); }
  static void write(const T& v, Output& out) { describe(tag<T>{}).write(&v, out); }
};

// A fixed number of members of their own kinds, given as an array: a width and a height.
// Short arrays fail with "invalid length 1, expected a tuple of size 2"; each element is read
// before the length is looked at; surplus elements fail once the last member is read.
template <class... T>
struct Codec<std::tuple<T...>> {
  static bool read(std::tuple<T...>& v, Input& in) {
    constexpr size_t n = sizeof...(T);
    Kind k;
    if (!in.peek(k)) return false;
    const std::string expected = "a tuple of size " + std::to_string(n);
    if (k != Kind::array) return fail_type(in, k, expected);
    if (!in.begin_array()) return false;
    size_t i = 0;
    auto one = [&](auto& e) {
      bool more;
      if (!in.next_element(more)) return false;
      if (!more) return in.fail(invalid_length(i, expected));
      ++i;
      return Codec<std::decay_t<decltype(e)>>::read(e, in);
    };
    bool ok = std::apply([&](auto&... e) { return (one(e) && ...); }, v);
    return ok && in.end_record_array(n);
  }
  static void write(const std::tuple<T...>& v, Output& out) {
    out.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(e, out), ...); },
               v);
    out.end_array();
  }
};

// ---------------------------------------------------------------------------------------
// Samplers of the field kinds (see `sample`).

template <>
struct Sample<bool> {
  static void fill(bool& v, Sampler& s) { v = s.coin(); }
};
template <>
struct Sample<std::string> {
  static void fill(std::string& v, Sampler& s) { v = s.text(); }
};
template <>
struct Sample<double> {
  static void fill(double& v, Sampler& s) { v = s.real(); }
};
template <>
struct Sample<float> {
  static void fill(float& v, Sampler& s) {
    do {
      v = static_cast<float>(s.real());
    } while (!std::isfinite(v));
  }
};
template <>
struct Sample<Value> {
  static void fill(Value& v, Sampler& s) { v = s.value(); }
};
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct Sample<T> {
  static void fill(T& v, Sampler& s) {
    const uint64_t r = s.next();
    // Small values mostly, the type's bounds now and then.
    switch (r % 8) {
      case 0:
        v = std::numeric_limits<T>::min();
        break;
      case 1:
        v = std::numeric_limits<T>::max();
        break;
      default:
        v = static_cast<T>(r >> 8 & 0xff);
    }
  }
};
template <>
struct Sample<usize> {
  static void fill(usize& v, Sampler& s) { v.value = s.below(1000); }
};
template <Sampleable T>
struct Sample<std::optional<T>> {
  static void fill(std::optional<T>& v, Sampler& s) {
    if (s.coin()) {
      v.reset();
      return;
    }
    Sample<T>::fill(v.emplace(), s);
  }
};
template <Sampleable T>
struct Sample<std::vector<T>> {
  static void fill(std::vector<T>& v, Sampler& s) {
    v.assign(s.length(), T{});
    ++s.depth;
    for (T& e : v) Sample<T>::fill(e, s);
    --s.depth;
  }
};
template <Sampleable T, size_t N>
struct Sample<std::array<T, N>> {
  static void fill(std::array<T, N>& v, Sampler& s) {
    for (T& e : v) Sample<T>::fill(e, s);
  }
};
template <class... T>
requires(requires(T& t, Sampler& s) { Sample<T>::fill(t, s); } &&
         ...) struct Sample<std::tuple<T...>> {
  static void fill(std::tuple<T...>& v, Sampler& s) {
    std::apply([&](auto&... e) { (Sample<std::decay_t<decltype(e)>>::fill(e, s), ...); }, v);
  }
};
template <Sampleable T>
struct Sample<std::map<std::string, T>> {
  static void fill(std::map<std::string, T>& v, Sampler& s) {
    v.clear();
    ++s.depth;
    for (size_t n = s.length(); n > 0; --n) Sample<T>::fill(v[s.text()], s);
    --s.depth;
  }
};
template <Described T>
requires requires(T& t, Sampler& s) {
  describe(tag<T>{}).sample(&t, s);
}
struct Sample<T> {
  static void fill(T& v, Sampler& s) {
    ++s.depth;
    describe(tag<T>{}).sample(&v, s);
    --s.depth;
  }
};

// A valid instance built from the description; the same seed gives the same instance.
template <class T>
T sample(uint64_t seed) {
  Sampler s(seed);
  T v{};
  Sample<T>::fill(v, s);
  return v;
}

// ---------------------------------------------------------------------------------------
// Entry points.

template <class T>
std::expected<T, std::string> read_from(Input& in) {
  T v{};
  if (!Codec<T>::read(v, in)) return std::unexpected(std::move(in.error));
  return v;
}

// Reads a whole document: one value, then only whitespace (a byte-order mark is no
// whitespace and fails with "expected value").
template <class T>
std::expected<T, std::string> from_text(std::string_view text) {
  auto in = make_text_input(text);
  T v{};
  if (!Codec<T>::read(v, *in) || !in->finish()) return std::unexpected(std::move(in->error));
  return v;
}
template <class T>
std::expected<T, std::string> from_value(const Value& value) {
  auto in = make_value_input(value);
  return read_from<T>(*in);
}
template <class T>
std::expected<T, std::string> from_value(Value&& value) {
  auto in = make_owned_value_input(value);
  return read_from<T>(*in);
}
template <class T>
std::expected<T, std::string> from_content(const Content& content) {
  auto in = make_content_input(content);
  return read_from<T>(*in);
}

// Parses JSON text into a JSON value with the reader's texts and limits.
std::expected<Value, std::string> parse(std::string_view text);
// Parses JSON text into buffered content.
std::expected<Content, std::string> parse_content(std::string_view text);

template <class T>
void write_to(const T& v, Output& out) {
  Codec<T>::write(v, out);
}
template <class T>
std::string to_text(const T& v, Layout layout = Layout::compact) {
  std::string s;
  TextOutput out(s, layout);
  Codec<T>::write(v, out);
  return s;
}
template <class T>
Value to_value(const T& v) {
  ValueOutput out;
  Codec<T>::write(v, out);
  return out.take();
}
std::string to_text(const Value& v, Layout layout = Layout::compact);

// Command arguments: reads `key` of the argument object of `command`. Failures read
// "invalid args `key` for command `command`: " and the reader's text; an absent key gives
// "command <command> missing required key <key>" after that prefix.
template <class T>
std::expected<T, std::string> read_arg(const Value& args, std::string_view command,
                                       std::string_view key) {
  const Value* v = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) v = &*it;
  }
  if (!v) {
    return std::unexpected(invalid_args(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto r = from_value<T>(*v);
  if (!r) return std::unexpected(invalid_args(key, command, r.error()));
  return r;
}
// An optional argument: absent or null gives none.
template <class T>
std::expected<std::optional<T>, std::string> read_optional_arg(const Value& args,
                                                               std::string_view command,
                                                               std::string_view key) {
  if (!args.is_object()) return std::optional<T>{};
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto r = from_value<T>(*it);
  if (!r) return std::unexpected(invalid_args(key, command, r.error()));
  return std::optional<T>(std::move(*r));
}
// The text for an invocation that carried raw bytes where `key` was due.
std::string bytes_payload_arg_error(std::string_view command, std::string_view key);

}  // namespace quorvane::json
