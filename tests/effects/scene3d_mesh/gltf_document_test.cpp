/*
 * Checks the glTF reading layers from the outside in: splitting a GLB container into JSON and
 * binary data, decoding embedded buffer URIs, turning accessors into float or index lists, and
 * expanding strips and fans into triangles. Container tests build raw bytes by hand, while
 * accessor tests let GltfFixture append views and accessors to a JSON root and a byte buffer, then
 * pass both to a reader. Failures come back as values whose text is compared, so a reworded
 * message breaks a test. Two further tests cover cache sharing and eviction.
 */
#include "effects/scene3d/mesh/gltf_document.h"

#include <cmath>

#include <gtest/gtest.h>

#include "effects/scene3d/mesh/gltf_model.h"
#include "gltf_fixture.h"

namespace quorvane::effects::scene3d {
namespace {

using testing::GltfFixture;

// A string literal passed here ends at its first zero byte, because string_view measures it as a C
// string. Data with embedded zeros needs an explicit length.
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The length field is written little-endian from its own argument, not from data.size(), so a test
// can declare a size that its payload does not have. No padding is added: the caller supplies it
// inside data.
void put_chunk(std::vector<uint8_t>& out, std::string_view data, const char type[4], uint32_t length) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(length >> (8 * i)));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
}

TEST(GlbContainer, HeaderAndChunkErrors) {
  const std::vector<uint8_t> header = {'g', 'l', 'T', 'F', 2, 0, 0, 0, 99, 0, 0, 0};
  std::vector<uint8_t> json_only = header;
  put_chunk(json_only, "{}  ", "JSON", 4);
  std::vector<uint8_t> truncated = header;
  put_chunk(truncated, "{}", "JSON", 40);
  std::vector<uint8_t> bad_json = header;
  put_chunk(bad_json, "{x} ", "JSON", 4);
  struct Case {
    std::vector<uint8_t> data;
    const char* error;
  } cases[] = {
      {bytes("glTF"), "invalid GLB header"},
      {bytes("gltf\2\0\0\0\0\0\0\0"), "invalid GLB header"},
      {header, "GLB missing JSON chunk"},
      {json_only, "GLB missing BIN chunk"},
      {truncated, "truncated GLB chunk"},
  };
  for (const Case& c : cases) {
    auto doc = parse_glb_container(c.data);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), c.error);
  }
  // This input has no BIN chunk either, yet the JSON error is the one reported.
  auto bad = parse_glb_container(bad_json);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("glb json: ")) << bad.error();

  // A chunk of length 5 is padded to 8: the next chunk starts 16 bytes later. The header's
  // length field (99) is not read.
  std::vector<uint8_t> padded = header;
  // The explicit length 8 keeps the zero bytes in the string. The declared 5 bytes are "ab" and
  // three zeros; a reader that advanced by only 5 would look for the next header inside the
  // padding. The unknown type XTRA is skipped, not refused.
  put_chunk(padded, std::string("ab\0\0\0\0\0\0", 8), "XTRA", 5);
  put_chunk(padded, "{\"a\":1} ", "JSON", 8);
  put_chunk(padded, "wxyz", "BIN\0", 4);
  auto doc = parse_glb_container(padded);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->json["a"], 1);
  EXPECT_EQ(doc->buffer, bytes("wxyz"));
}

TEST(GltfBuffers, DataUris) {
  auto with_uri = [](qj::Value uri) { return qj::Value{{"buffers", {{{"uri", uri}}}}}; };
  auto zeros = resolve_gltf_buffer_uris(with_uri("data:application/octet-stream;base64,AAAA"));
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(*zeros, std::vector<uint8_t>(3, 0));
  // The text is decoded as base64 even though the URI names neither a media type nor the base64
  // marker.
  EXPECT_EQ(*resolve_gltf_buffer_uris(with_uri("data:,aGk=")), bytes("hi"));
  const char* external = "GLTF external buffers are not supported in this build";
  for (const qj::Value& root : {with_uri("model.bin"), with_uri(3), qj::Value{{"buffers", qj::Value::array()}},
                                qj::Value::object()}) {
    EXPECT_EQ(resolve_gltf_buffer_uris(root).error(), external);
  }
  // In order: missing padding, nonzero bits left over in the last symbol (l is 37, binary 100101,
  // whose two final bits must be 0 here), a space inside the data, and data after the padding.
  for (const char* bad : {"data:,aGk", "data:,aGl=", "data:,a Gk=", "data:,aG==aGk="}) {
    auto r = resolve_gltf_buffer_uris(with_uri(bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().starts_with("GLTF embedded buffer decode: ")) << r.error();
  }
}

TEST(GltfAccessors, StridedNormalisedAndZeroFilled) {
  GltfFixture f;
  // Two VEC3 floats 16 bytes apart: the gap of 4 bytes is skipped.
  const uint64_t strided_view = f.view(std::vector<float>{1, 2, 3, 99, 4, 5, 6, 99}, 16);
  const uint64_t strided = f.accessor({{"bufferView", strided_view}, {"componentType", 5126}, {"type", "VEC3"}, {"count", 2}});
  const uint64_t ubytes_view = f.view(std::vector<uint8_t>{0, 255, 51, 0});
  // Offset 1 skips the leading 0, leaving 255 / 255 = 1.0 and 51 / 255 = 0.2.
  const uint64_t ubytes = f.accessor({{"bufferView", ubytes_view}, {"componentType", 5121}, {"type", "VEC2"},
                                      {"count", 1}, {"byteOffset", 1}, {"normalized", true}});
  // -128 / 127 is slightly below -1, so the expected -1.0 shows that signed normalised values are
  // clamped.
  const uint64_t sbytes_view = f.view(std::vector<int8_t>{-128, 127, 0, 0});
  const uint64_t sbytes = f.accessor({{"bufferView", sbytes_view}, {"componentType", 5120}, {"type", "VEC2"},
                                      {"count", 1}, {"normalized", true}});
  const uint64_t u32_view = f.view(std::vector<uint32_t>{4294967295u});
  const uint64_t u32 = f.accessor({{"bufferView", u32_view}, {"componentType", 5125}, {"type", "SCALAR"},
                                   {"count", 1}, {"normalized", true}});
  const uint64_t shorts_view = f.view(std::vector<int16_t>{-32768, 300});
  const uint64_t shorts = f.accessor({{"bufferView", shorts_view}, {"componentType", 5122}, {"type", "VEC2"}, {"count", 1}});
  const uint64_t empty = f.accessor({{"componentType", 5126}, {"type", "MAT2"}, {"count", 2}});

  EXPECT_EQ(*decode_gltf_accessor(f.json, f.bin, strided), (FloatList{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(*decode_gltf_accessor(f.json, f.bin, ubytes), (FloatList{1.0f, 0.2f}));
  EXPECT_EQ(*decode_gltf_accessor(f.json, f.bin, sbytes), (FloatList{-1.0f, 1.0f}));
  // The largest uint32 has no exact float form, so a range is checked instead of equality; the
  // result must still not exceed 1.
  const float u = (*decode_gltf_accessor(f.json, f.bin, u32))[0];
  EXPECT_GT(u, 0.99999f);
  EXPECT_LE(u, 1.0f);
  EXPECT_EQ(*decode_gltf_accessor(f.json, f.bin, shorts), (FloatList{-32768, 300}));
  EXPECT_EQ(*decode_gltf_accessor(f.json, f.bin, empty), FloatList(8, 0.0f));
  // VEC3 reader over a strided view, and its type check.
  auto vec3 = read_gltf_vec3_accessor(f.json, f.bin, strided, "POSITION", std::nullopt);
  ASSERT_TRUE(vec3.has_value());
  EXPECT_EQ((*vec3)[1], (Vec3{4, 5, 6}));
  EXPECT_EQ(read_gltf_vec3_accessor(f.json, f.bin, ubytes, "NORMAL", std::nullopt).error(), "GLTF NORMAL must be VEC3");
}

TEST(GltfAccessors, Sparse) {
  GltfFixture f;
  const uint64_t base = f.view(std::vector<float>{1, 1, 2, 2, 3, 3});
  // Paired with the VEC2 values below, these indices mean 2 -> (7, 8), 0 -> (9, 10), 2 -> (11,
  // 12).
  const uint64_t idx = f.view(std::vector<uint16_t>{2, 0, 2, 0});
  const uint64_t vals = f.view(std::vector<float>{7, 8, 9, 10, 11, 12});
  auto sparse = [&](uint64_t count) {
    return qj::Value{{"count", count},
                     {"indices", {{"bufferView", idx}, {"componentType", 5123}}},
                     {"values", {{"bufferView", vals}}}};
  };
  const uint64_t over_base = f.accessor({{"bufferView", base}, {"componentType", 5126}, {"type", "VEC2"},
                                         {"count", 3}, {"sparse", sparse(3)}});
  const uint64_t zeros = f.accessor({{"componentType", 5126}, {"type", "VEC2"}, {"count", 3}, {"sparse", sparse(2)}});
  // Repeated index 2: the later value wins.
  EXPECT_EQ(*decode_gltf_accessor(f.json, f.bin, over_base), (FloatList{9, 10, 2, 2, 11, 12}));
  EXPECT_EQ(*decode_gltf_accessor(f.json, f.bin, zeros), (FloatList{9, 10, 0, 0, 7, 8}));

  // The count field is the accessor's own element count, apart from the one inside sparse. For
  // example, sparse(1) with count 2 fails because its single index is 2 and only elements 0 and 1
  // exist. In the last case three VEC2 values need 24 bytes, but offset 8 leaves 16.
  struct Case {
    qj::Value sparse;
    uint64_t count;
    const char* error;
  } cases[] = {
      {sparse(4), 3, "GLTF sparse accessor count exceeds accessor count"},
      {sparse(3), 2, "GLTF sparse accessor count exceeds accessor count"},
      {sparse(1), 2, "GLTF sparse accessor index is out of range"},
      {{{"count", 1}, {"values", {{"bufferView", vals}}}}, 3, "GLTF sparse accessor is missing indices"},
      {{{"count", 1}, {"indices", {{"bufferView", idx}, {"componentType", 5123}}}}, 3, "GLTF sparse accessor is missing values"},
      {{{"count", 1}, {"indices", {{"componentType", 5123}}}, {"values", {{"bufferView", vals}}}}, 3,
       "GLTF sparse indices are missing their bufferView"},
      {{{"count", 1}, {"indices", {{"bufferView", idx}, {"componentType", 5122}}}, {"values", {{"bufferView", vals}}}}, 3,
       "GLTF sparse index component type is unsupported"},
      {{{"count", 1}, {"indices", {{"bufferView", idx}, {"componentType", 5123}}}, {"values", qj::Value::object()}}, 3,
       "GLTF sparse values are missing their bufferView"},
      // Values past their view's length are refused.
      {{{"count", 3}, {"indices", {{"bufferView", idx}, {"componentType", 5123}}}, {"values", {{"bufferView", vals}, {"byteOffset", 8}}}}, 3,
       "GLTF sparse accessor values are truncated"},
  };
  for (const Case& c : cases) {
    GltfFixture g = f;
    const uint64_t a = g.accessor({{"componentType", 5126}, {"type", "VEC2"}, {"count", c.count}, {"sparse", c.sparse}});
    auto r = decode_gltf_accessor(g.json, g.bin, a);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // Sparse indices past their view's length but inside the buffer are read.
  GltfFixture g = f;
  // Two bytes hold one uint16 index, while sparse(2) reads two, so the second comes from beyond
  // the view. Values get the stricter check shown in the table above.
  g.json["bufferViews"][idx]["byteLength"] = 2;
  const uint64_t a = g.accessor({{"componentType", 5126}, {"type", "VEC2"}, {"count", 3}, {"sparse", sparse(2)}});
  EXPECT_TRUE(decode_gltf_accessor(g.json, g.bin, a).has_value());
}

TEST(GltfAccessors, StructuralErrors) {
  GltfFixture f;
  const uint64_t v = f.view(std::vector<float>{1, 2, 3, 4});
  // The nonzero start matters: 16 + UINT64_MAX wraps, whereas a view at byte 0 would give a sum
  // that still fits. These 4 bytes also extend the buffer to 20, so the VEC2 at byteOffset 12 ends
  // inside the buffer but past the 16 bytes of v, and is refused.
  const uint64_t later = f.view(std::vector<float>{5});  // starts at byte 16
  // For the size cases, MAT4 with count 2^62 means 2^66 components, more than 64 bits can hold,
  // and 67108865 floats take 268435460 bytes, 4 more than 256 MiB.
  struct Case {
    qj::Value accessor;
    const char* error;
  } cases[] = {
      {{{"bufferView", v}, {"componentType", 5126}, {"count", 1}}, "GLTF accessor 0 is missing its type"},
      {{{"bufferView", v}, {"componentType", 5126}, {"type", "VEC5"}, {"count", 1}}, "GLTF accessor type VEC5 is unsupported"},
      {{{"bufferView", v}, {"componentType", 5124}, {"type", "SCALAR"}, {"count", 1}}, "GLTF accessor 0 has an unsupported component type"},
      {{{"bufferView", v}, {"componentType", 5126}, {"type", "VEC2"}, {"count", 3}}, "GLTF accessor 0 is truncated"},
      {{{"bufferView", v}, {"byteOffset", 12}, {"componentType", 5126}, {"type", "VEC2"}, {"count", 1}}, "GLTF accessor 0 is truncated"},
      {{{"bufferView", 7}, {"componentType", 5126}, {"type", "SCALAR"}, {"count", 1}}, "GLTF bufferView 7 is missing"},
      {{{"bufferView", later}, {"componentType", 5126}, {"type", "SCALAR"}, {"count", 1}, {"byteOffset", UINT64_MAX}},
       "GLTF accessor 0 offset overflowed"},
      {{{"componentType", 5126}, {"type", "MAT4"}, {"count", uint64_t(1) << 62}}, "GLTF accessor 0 element count overflowed"},
      {{{"componentType", 5126}, {"type", "SCALAR"}, {"count", 67108865}},
       "GLTF accessor 0 exceeds the 256 MiB decoded accessor limit"},
  };
  for (const Case& c : cases) {
    GltfFixture g = f;
    g.json["accessors"] = qj::Value::array({c.accessor});
    auto r = decode_gltf_accessor(g.json, g.bin, 0);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(decode_gltf_accessor(f.json, f.bin, 4).error(), "GLTF accessor 4 is missing");
  // Stride below the element size, zero included; a second buffer.
  GltfFixture g = f;
  g.json["accessors"] = qj::Value::array({{{"bufferView", 0}, {"componentType", 5126}, {"type", "VEC2"}, {"count", 1}}});
  // An explicit 0 is not read as tightly packed: it is a stride smaller than the 8 bytes of a VEC2
  // float and is refused. Leaving byteStride out is what selects tight packing.
  g.json["bufferViews"][0]["byteStride"] = 0;
  EXPECT_EQ(decode_gltf_accessor(g.json, g.bin, 0).error(), "GLTF accessor 0 has an invalid stride");
  g.json["bufferViews"][0].erase("byteStride");
  g.json["bufferViews"][0]["buffer"] = 1;
  EXPECT_EQ(decode_gltf_accessor(g.json, g.bin, 0).error(), "GLTF model was not bundled to a single runtime buffer");
  // Exactly 256 MiB of floats passes the size check; one more float does not.
  EXPECT_TRUE(checked_gltf_accessor_len(67108864, 1, 4, "x").has_value());
  EXPECT_FALSE(checked_gltf_accessor_len(67108865, 1, 4, "x").has_value());
  EXPECT_EQ(gltf_accessor_byte_range(10, 0, 4, 4, "x"), 10u);
}

TEST(GltfAccessors, CacheSharesByContentHash) {
  GltfFixture f;
  const uint64_t a = f.floats({1, 2, 3}, "VEC3", 1);
  ContentHash hash{};
  hash[0] = 0x5A;
  auto first = load_gltf_accessor_cached(f.json, f.bin, a, hash);
  auto second = load_gltf_accessor_cached(f.json, f.bin, a, hash);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  // Without a hash there is no cache key, so the accessor is decoded again. The first result is
  // still alive here, so a different address does mean a different object.
  auto uncached = load_gltf_accessor_cached(f.json, f.bin, a, std::nullopt);
  EXPECT_NE(uncached->get(), first->get());
}

TEST(BudgetLruCache, EvictsLeastRecentlyUsedUntilTheValueFits) {
  BudgetLruCache<int> cache;
  constexpr uint64_t MiB = 1 << 20;
  cache.insert(1, std::make_shared<const int>(1), 100 * MiB);
  cache.insert(2, std::make_shared<const int>(2), 100 * MiB);
  // A lookup also marks the entry as used, so this line is a step of the test: without it entry 1
  // would be the one evicted below.
  ASSERT_NE(cache.lookup(1), nullptr);  // 2 is now the least recently used
  cache.insert(3, std::make_shared<const int>(3), 100 * MiB);
  EXPECT_EQ(cache.lookup(2), nullptr);
  EXPECT_NE(cache.lookup(1), nullptr);
  EXPECT_EQ(cache.total_cost(), 200 * MiB);
  cache.insert(4, std::make_shared<const int>(4), 257 * MiB);  // above the budget: not kept
  EXPECT_EQ(cache.lookup(4), nullptr);
  cache.insert(1, std::make_shared<const int>(5), 10 * MiB);  // replaces, cost leaves the total
  EXPECT_EQ(*cache.lookup(1), 5);
  // The refused insert must not have evicted entry 3 to make room: the total is its 100 MiB plus
  // the replacement's 10.
  EXPECT_EQ(cache.total_cost(), 110 * MiB);
}

TEST(GltfIndices, ListsStridesAndModes) {
  GltfFixture f;
  // The same uint16 data is read both ways: packed, the 9s are indices; with a stride of 4 bytes
  // they are the gap after each index.
  const uint64_t v = f.view(std::vector<uint16_t>{0, 9, 1, 9, 2, 9});
  const uint64_t tight = f.accessor({{"bufferView", v}, {"componentType", 5123}, {"type", "SCALAR"}, {"count", 6}});
  const uint64_t strided_view = f.view(std::vector<uint16_t>{0, 9, 1, 9, 2, 9}, 4);
  const uint64_t strided = f.accessor({{"bufferView", strided_view}, {"componentType", 5123}, {"type", "SCALAR"}, {"count", 3}});
  EXPECT_EQ(*read_gltf_index_accessor(f.json, f.bin, tight), (IndexList{0, 9, 1, 9, 2, 9}));
  EXPECT_EQ(*read_gltf_index_accessor(f.json, f.bin, strided), (IndexList{0, 1, 2}));
  const uint64_t vec2 = f.accessor({{"bufferView", v}, {"componentType", 5123}, {"type", "VEC2"}, {"count", 1}});
  EXPECT_EQ(read_gltf_index_accessor(f.json, f.bin, vec2).error(), "GLTF indices must use a SCALAR accessor");
  const uint64_t signed_bytes = f.accessor({{"bufferView", v}, {"componentType", 5120}, {"type", "SCALAR"}, {"count", 1}});
  EXPECT_EQ(read_gltf_index_accessor(f.json, f.bin, signed_bytes).error(), "GLTF index component type is unsupported");
  const uint64_t odd_view = f.view(std::vector<uint16_t>{0, 1}, 1);
  // This is the fifth accessor added, hence number 4 in the message; adding another before it
  // would change the expected text.
  const uint64_t odd = f.accessor({{"bufferView", odd_view}, {"componentType", 5123}, {"type", "SCALAR"}, {"count", 1}});
  EXPECT_EQ(read_gltf_index_accessor(f.json, f.bin, odd).error(), "GLTF accessor 4 has an invalid stride");
  const uint64_t none = f.accessor({{"bufferView", v}, {"componentType", 5125}, {"type", "SCALAR"}, {"count", 0}});
  EXPECT_TRUE(read_gltf_index_accessor(f.json, f.bin, none)->empty());

  const std::vector<uint64_t> strip{0, 1, 2, 3, 4};
  // Each odd triangle swaps its first two indices, (1, 2, 3) becoming (2, 1, 3), which keeps the
  // winding the same along the strip.
  EXPECT_EQ(triangle_strip_triangles(strip), (std::vector<Triangle>{{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}));
  // Both candidate triangles repeat index 1, so they have no area and are dropped.
  EXPECT_TRUE(triangle_strip_triangles(std::vector<uint64_t>{0, 1, 1, 2}).empty());
  EXPECT_EQ(triangle_fan_triangles(std::vector<uint64_t>{0, 1, 2, 3}), (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
}

}  // namespace
}  // namespace quorvane::effects::scene3d
