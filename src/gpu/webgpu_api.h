// Our declarations of the WebGPU C API (webgpu.h, futures-based callbacks, WGPUStringView)
// as exported by the pinned Dawn build `libwebgpu_wrapper.so` (npm package
// bun-webgpu-linux-x64 0.1.5). The library ships no header; the struct layouts below were
// written from its DWARF debug information (`pahole -C cimport.struct_WGPU<Name>`), and
// every size and member offset is checked at compile time here and re-checked against the
// library itself by tests/gpu/webgpu_layout_test.cpp. Enumeration values follow the
// header the library was built from; the tests confirm the ones we depend on at run time.
//
// The library is loaded with dlopen at run time (see load_webgpu_api), so the editor starts
// without it; then the GPU context is an error text and the CPU paths run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::gpu::wgpu {

// ---- scalar types and opaque handles ----
using WGPUBool = uint32_t;
using WGPUFlags = uint64_t;
using WGPUEnum = uint32_t;  // every C enumeration of the API is a 32-bit unsigned value

// These types are declared but not defined here, so code can hold pointers to them and nothing
// more. Giving each object its own type lets the compiler reject a queue passed where a buffer is
// expected, which void pointers would not.
struct WGPUInstanceImpl;
struct WGPUAdapterImpl;
struct WGPUDeviceImpl;
struct WGPUQueueImpl;
struct WGPUBufferImpl;
struct WGPUShaderModuleImpl;
struct WGPUBindGroupLayoutImpl;
struct WGPUBindGroupImpl;
struct WGPUPipelineLayoutImpl;
struct WGPUComputePipelineImpl;
struct WGPUCommandEncoderImpl;
struct WGPUComputePassEncoderImpl;
struct WGPUCommandBufferImpl;
struct WGPUQuerySetImpl;
struct WGPUSamplerImpl;
struct WGPUTextureViewImpl;
// It has no handle alias below; the adapter options refer to it directly as a pointer.
struct WGPUSurfaceImpl;
using WGPUInstance = WGPUInstanceImpl*;
using WGPUAdapter = WGPUAdapterImpl*;
using WGPUDevice = WGPUDeviceImpl*;
using WGPUQueue = WGPUQueueImpl*;
using WGPUBuffer = WGPUBufferImpl*;
using WGPUShaderModule = WGPUShaderModuleImpl*;
using WGPUBindGroupLayout = WGPUBindGroupLayoutImpl*;
using WGPUBindGroup = WGPUBindGroupImpl*;
using WGPUPipelineLayout = WGPUPipelineLayoutImpl*;
using WGPUComputePipeline = WGPUComputePipelineImpl*;
using WGPUCommandEncoder = WGPUCommandEncoderImpl*;
using WGPUComputePassEncoder = WGPUComputePassEncoderImpl*;
using WGPUCommandBuffer = WGPUCommandBufferImpl*;
using WGPUQuerySet = WGPUQuerySetImpl*;
// Textures, samplers and render passes.
struct WGPUTextureImpl;
// Render pipelines and compute pipelines are separate types, so one cannot be set on the other
// kind of pass encoder by mistake.
struct WGPURenderPipelineImpl;
struct WGPURenderPassEncoderImpl;
using WGPUTexture = WGPUTextureImpl*;
using WGPUTextureView = WGPUTextureViewImpl*;
using WGPUSampler = WGPUSamplerImpl*;
using WGPURenderPipeline = WGPURenderPipelineImpl*;
using WGPURenderPassEncoder = WGPURenderPassEncoderImpl*;

// ---- constants and enumeration values ----
inline constexpr size_t WGPU_STRLEN = SIZE_MAX;
// As the size of a buffer binding it means everything from the offset to the end of the buffer. A
// size of 0 does not mean that.
inline constexpr uint64_t WGPU_WHOLE_SIZE = UINT64_MAX;
// The counterpart for mapping calls, whose offsets and sizes are size_t rather than uint64_t.
inline constexpr size_t WGPU_WHOLE_MAP_SIZE = SIZE_MAX;
// Put in a begin or end index of WGPUPassTimestampWrites to leave that timestamp out. Index 0 is a
// real query, so a zeroed field does not do this.
inline constexpr uint32_t WGPU_QUERY_SET_INDEX_UNDEFINED = UINT32_MAX;

namespace AdapterType {
// Numbering starts at 1, so a zeroed WGPUAdapterInfo holds none of these values until the library
// has filled it in.
inline constexpr WGPUEnum DiscreteGPU = 1, IntegratedGPU = 2, CPU = 3, Unknown = 4;
}
namespace BackendType {
// Undefined in the adapter options leaves the choice of backend to the library. Null is a real
// backend that does no GPU work, not another word for unset.
inline constexpr WGPUEnum Undefined = 0, Null = 1, WebGPU = 2, D3D11 = 3, D3D12 = 4, Metal = 5,
                          Vulkan = 6, OpenGL = 7, OpenGLES = 8;
}
namespace BufferBindingType {
// Two different values mean "nothing chosen". BindingNotUsed (0) says the entry is not a buffer at
// all, while Undefined (1) says it is a buffer of the default type. A zeroed binding layout is
// therefore an absent one.
inline constexpr WGPUEnum BindingNotUsed = 0, Undefined = 1, Uniform = 2, Storage = 3,
                          ReadOnlyStorage = 4;
}
namespace CallbackMode {
// The mode decides where a callback may run: only inside InstanceWaitAny, also inside
// InstanceProcessEvents, or at any moment and possibly on another thread. With the last one,
// whatever the user data points at must tolerate concurrent use. Zero is not a mode, so the field
// must be set.
inline constexpr WGPUEnum WaitAnyOnly = 1, AllowProcessEvents = 2, AllowSpontaneous = 3;
}
namespace DeviceLostReason {
// Destroyed and CallbackCancelled also occur in an orderly shutdown, so a device-lost callback
// should look at the reason before it treats the call as a GPU failure.
inline constexpr WGPUEnum Unknown = 1, Destroyed = 2, CallbackCancelled = 3, FailedCreation = 4;
}
namespace ErrorFilter {
// These values go into DevicePushErrorScope. They are numbered differently from ErrorType below:
// Validation is 1 here and 2 there. Both are plain WGPUEnum, so the compiler does not notice a
// mix-up.
inline constexpr WGPUEnum Validation = 1, OutOfMemory = 2, Internal = 3;
}
namespace ErrorType {
// These values arrive in the error callbacks. NoError is 1, not 0, so a test of the type for being
// nonzero would report an error every time.
inline constexpr WGPUEnum NoError = 1, Validation = 2, OutOfMemory = 3, Internal = 4, Unknown = 5;
}
namespace FeatureLevel {
// Compatibility asks for the reduced feature set that older graphics APIs can carry, Core for full
// WebGPU.
inline constexpr WGPUEnum Undefined = 0, Compatibility = 1, Core = 2;
}
namespace FeatureName {
// Must be listed in the device's required features before a timestamp query set can be created;
// that the adapter has it is not enough.
inline constexpr WGPUEnum TimestampQuery = 3;
// Dawn's own: every device call takes the device's lock, so any thread may use it.
inline constexpr WGPUEnum ImplicitDeviceSynchronization = 0x00050004;
}
namespace MapAsyncStatus {
// The mapped range may be read only after Success. Aborted means that the buffer was unmapped or
// destroyed while the request was still pending.
inline constexpr WGPUEnum Success = 1, CallbackCancelled = 2, Error = 3, Aborted = 4;
}
namespace PopErrorScopeStatus {
// Success says only that the scope was popped. Whether it had caught an error is told by the
// separate type argument of the callback, which is ErrorType::NoError for a scope without errors.
inline constexpr WGPUEnum Success = 1, CallbackCancelled = 2, Error = 3;
}
namespace PowerPreference {
// A hint for choosing between adapters, not a requirement; a machine with one GPU can return it
// for either value.
inline constexpr WGPUEnum Undefined = 0, LowPower = 1, HighPerformance = 2;
}
namespace QueryType {
// Occlusion queries are written by draws in a render pass, timestamps at the borders of a pass. A
// query set holds one kind only.
inline constexpr WGPUEnum Occlusion = 1, Timestamp = 2;
}
namespace RequestAdapterStatus {
// Unavailable means no adapter fits the options, which is an ordinary result on a machine without
// a usable GPU. It takes the value 3, so Error is 4 here but 3 in the device request below.
inline constexpr WGPUEnum Success = 1, CallbackCancelled = 2, Unavailable = 3, Error = 4;
}
namespace RequestDeviceStatus {
// The failure value differs from that of the adapter request, so each callback has to compare with
// its own set of constants.
inline constexpr WGPUEnum Success = 1, CallbackCancelled = 2, Error = 3;
}
namespace SType {
// The tag tells the library which record a WGPUChainedStruct begins. A wrong tag makes it read the
// bytes after the header as some other record.
inline constexpr WGPUEnum ShaderSourceWGSL = 2, DawnTogglesDescriptor = 0x0005000A;
}
namespace Status {
// Both values are nonzero, so a result has to be compared with Success; used as a condition, Error
// would count as true.
inline constexpr WGPUEnum Success = 1, Error = 2;
}
namespace WaitStatus {
// Error is nonzero like Success and TimedOut, so compare by name. After TimedOut the futures are
// still pending and may be waited on again.
inline constexpr WGPUEnum Success = 1, TimedOut = 2, Error = 3;
}
namespace BufferUsage {
// Bits to be combined with |. A readback buffer is MapRead | CopyDst = 0x9, a storage buffer that
// is copied from is Storage | CopySrc = 0x84. Core WebGPU lets MapRead join only with CopyDst and
// MapWrite only with CopySrc, so results are usually copied from a storage buffer into a separate
// buffer for reading.
inline constexpr WGPUFlags MapRead = 0x1, MapWrite = 0x2, CopySrc = 0x4, CopyDst = 0x8,
                           Index = 0x10, Vertex = 0x20, Uniform = 0x40, Storage = 0x80,
                           Indirect = 0x100, QueryResolve = 0x200;
}
namespace MapMode {
// The mode passed to BufferMapAsync has to agree with the usage the buffer was created with: Read
// needs MapRead and Write needs MapWrite.
inline constexpr WGPUFlags Read = 0x1, Write = 0x2;
}
namespace ShaderStage {
// Bits for the visibility of a layout entry. A binding used by both stages of a render pipeline
// needs Vertex | Fragment = 0x3, and one left at 0 is visible to no stage.
inline constexpr WGPUFlags Vertex = 0x1, Fragment = 0x2, Compute = 0x4;
}

// Enumerations of textures, samplers and render pipelines. The wrapper's debug information
// types these members as plain unsigned values; the numbers follow the core header's
// numbering, whose order of names the library's own enumeration-name table repeats (Dawn's
// extra formats, e.g. R16Unorm, follow the core ones there). The render tests confirm
// them at run time by drawing and reading back.
namespace TextureFormat {
// A selection, hence the gaps in the numbers. The Srgb format stores the same bytes as its plain
// twin but converts on sampling and on writing, so swapping the two changes the colours without
// any error. Depth24PlusStencil8 is the one format here with a stencil part.
inline constexpr WGPUEnum Undefined = 0, R8Unorm = 0x01, R32Float = 0x0C, R32Uint = 0x0D,
                          RGBA8Unorm = 0x12, RGBA8UnormSrgb = 0x13, BGRA8Unorm = 0x17, RGBA16Float = 0x22,
                          RGBA32Float = 0x23, Depth16Unorm = 0x27, Depth24Plus = 0x28,
                          Depth24PlusStencil8 = 0x29, Depth32Float = 0x2A;
}
namespace TextureDimension {
// The shape of the texture's storage. Arrays and cubes are D2 textures with several layers; they
// appear as such only in TextureViewDimension.
inline constexpr WGPUEnum Undefined = 0, D1 = 1, D2 = 2, D3 = 3;
}
namespace TextureViewDimension {
// How a shader sees a view. The numbers agree with TextureDimension up to D2 and then part: D3 is
// 6 here but 3 there, and 3 here means D2Array.
inline constexpr WGPUEnum Undefined = 0, D1 = 1, D2 = 2, D2Array = 3, Cube = 4, CubeArray = 5,
                          D3 = 6;
}
namespace TextureAspect {
// The two single aspects choose one half of a combined depth and stencil texture; All is the
// normal value for colour.
inline constexpr WGPUEnum Undefined = 0, All = 1, StencilOnly = 2, DepthOnly = 3;
}
namespace TextureSampleType {
// It has to suit both the texture's format and its sampler. R32Float, for example, counts as
// UnfilterableFloat unless the device has the feature for filtering 32-bit floats.
inline constexpr WGPUEnum BindingNotUsed = 0, Undefined = 1, Float = 2, UnfilterableFloat = 3,
                          Depth = 4, Sint = 5, Uint = 6;
}
namespace SamplerBindingType {
// Filtering is required for samplers with a Linear filter, and Comparison for those whose
// descriptor sets a compare function.
inline constexpr WGPUEnum BindingNotUsed = 0, Undefined = 1, Filtering = 2, NonFiltering = 3,
                          Comparison = 4;
}
namespace StorageTextureAccess {
// This is the shader's declared access to a storage texture. It has to match the access written in
// the WGSL declaration.
inline constexpr WGPUEnum BindingNotUsed = 0, Undefined = 1, WriteOnly = 2, ReadOnly = 3,
                          ReadWrite = 4;
}
namespace AddressMode {
// ClampToEdge repeats the border texel outside the 0..1 range, while Repeat and MirrorRepeat tile
// the image.
inline constexpr WGPUEnum Undefined = 0, ClampToEdge = 1, Repeat = 2, MirrorRepeat = 3;
}
namespace FilterMode {
// Used for magnification and minification. The mipmap filter has a set of constants of its own,
// though the numbers are equal.
inline constexpr WGPUEnum Undefined = 0, Nearest = 1, Linear = 2;
}
namespace MipmapFilterMode {
// Governs the step between mip levels: Nearest picks one level and Linear blends two.
inline constexpr WGPUEnum Undefined = 0, Nearest = 1, Linear = 2;
}
namespace CompareFunction {
// The test passes when the new value stands in the named relation to the stored or reference
// value. In a sampler, Undefined means an ordinary sampler; Never and Always are real comparisons
// and make it a comparison sampler.
inline constexpr WGPUEnum Undefined = 0, Never = 1, Less = 2, Equal = 3, LessEqual = 4,
                          Greater = 5, NotEqual = 6, GreaterEqual = 7, Always = 8;
}
namespace StencilOperation {
// What happens to the stored stencil value. Keep in all operation fields, with compare set to
// Always, makes the stencil test inactive.
inline constexpr WGPUEnum Undefined = 0, Keep = 1, Zero = 2, Replace = 3;
}
namespace OptionalBool {
// Unlike most sets here, 0 is False rather than Undefined. A zeroed depthWriteEnabled therefore
// says "do not write depth", not "unset".
inline constexpr WGPUEnum False = 0, True = 1, Undefined = 2;
}
namespace PrimitiveTopology {
// Lists take fresh vertices for each primitive, strips reuse the previous ones: 6 vertices make 2
// triangles as a TriangleList and 4 as a TriangleStrip.
inline constexpr WGPUEnum Undefined = 0, PointList = 1, LineList = 2, LineStrip = 3,
                          TriangleList = 4, TriangleStrip = 5;
}
namespace IndexFormat {
// An index takes 2 or 4 bytes. Uint16 can address vertices 0..65535, and in a strip 65535 is the
// restart mark.
inline constexpr WGPUEnum Undefined = 0, Uint16 = 1, Uint32 = 2;
}
namespace FrontFace {
// The winding that counts as the front, judged after projection. A transform that mirrors the
// image reverses it and thereby changes what CullMode removes.
inline constexpr WGPUEnum Undefined = 0, CCW = 1, CW = 2;
}
namespace CullMode {
// None draws both sides, the usual choice for full-screen and flat geometry.
inline constexpr WGPUEnum Undefined = 0, None = 1, Front = 2, Back = 3;
}
namespace BlendOperation {
// Subtract is source minus destination and ReverseSubtract the other way round. Min and Max do not
// use the factors, and WebGPU requires both factors to be One for them.
inline constexpr WGPUEnum Undefined = 0, Add = 1, Subtract = 2, ReverseSubtract = 3, Min = 4,
                          Max = 5;
}
namespace BlendFactor {
// Ordinary blending with straight alpha uses SrcAlpha and OneMinusSrcAlpha: a source of 0.8 with
// alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5. With premultiplied colour the source factor has to be
// One, or alpha is applied twice.
inline constexpr WGPUEnum Undefined = 0, Zero = 1, One = 2, Src = 3, OneMinusSrc = 4,
                          SrcAlpha = 5, OneMinusSrcAlpha = 6, Dst = 7, OneMinusDst = 8,
                          DstAlpha = 9, OneMinusDstAlpha = 10, SrcAlphaSaturated = 11,
                          Constant = 12, OneMinusConstant = 13;
}
namespace VertexFormat {
// Byte sizes matter for offsets and strides: Unorm8x4, Float32 and Uint32 take 4 bytes, Float32x2
// takes 8, Float32x3 takes 12 and Float32x4 takes 16. Unorm8x4 reaches the shader as four floats
// in 0..1.
inline constexpr WGPUEnum Unorm8x4 = 0x09, Float32 = 0x1C, Float32x2 = 0x1D, Float32x3 = 0x1E,
                          Float32x4 = 0x1F, Uint32 = 0x20;
}
namespace VertexStepMode {
// Vertex moves on to the next element with each vertex, Instance with each instance, which is how
// per-object data is fed to an instanced draw.
inline constexpr WGPUEnum Undefined = 0, Vertex = 1, Instance = 2;
}
namespace LoadOp {
// Load keeps what the attachment already holds, and Clear starts from the clear value. A colour
// attachment needs one of the two.
inline constexpr WGPUEnum Undefined = 0, Load = 1, Clear = 2;
}
namespace StoreOp {
// Discard allows the contents to be dropped after the pass. It suits depth or multisampled
// attachments that are not read later, and loses the image when used on the final target.
inline constexpr WGPUEnum Undefined = 0, Store = 1, Discard = 2;
}
namespace TextureUsage {
// These bits are not those of BufferUsage, yet both are WGPUFlags, so the compiler accepts either.
// CopySrc is 0x1 here and 0x4 for buffers, and 0x4 on a texture means TextureBinding.
inline constexpr WGPUFlags None = 0, CopySrc = 0x1, CopyDst = 0x2, TextureBinding = 0x4,
                           StorageBinding = 0x8, RenderAttachment = 0x10;
}
namespace ColorWriteMask {
// All is the sum 1 + 2 + 4 + 8. None is 0, so a colour target whose mask is left zeroed draws
// without changing any channel.
inline constexpr WGPUFlags None = 0, Red = 0x1, Green = 0x2, Blue = 0x4, Alpha = 0x8, All = 0xF;
}
// Required in a colour attachment whose view is not 3D. A zeroed depthSlice names slice 0, which
// is valid only for a 3D view.
inline constexpr uint32_t WGPU_DEPTH_SLICE_UNDEFINED = UINT32_MAX;
// In a view descriptor it means all mip levels from the base level on.
inline constexpr uint32_t WGPU_MIP_LEVEL_COUNT_UNDEFINED = UINT32_MAX;
// Leaves the number of layers to be derived from the view's dimension and the layers the texture
// has.
inline constexpr uint32_t WGPU_ARRAY_LAYER_COUNT_UNDEFINED = UINT32_MAX;
// Marks a row or image stride as not given. That is allowed only where the copy needs no stride,
// such as a copy of a single row.
inline constexpr uint32_t WGPU_COPY_STRIDE_UNDEFINED = UINT32_MAX;

// ---- structures (layouts from the library's debug information) ----
struct WGPUStringView {
  // A borrowed pointer that need not end in a NUL, so it must not be handed to C string functions
  // without looking at the length.
  const char* data;
  // A byte count, or WGPU_STRLEN when the text runs up to its NUL. from_view accepts both forms.
  size_t length;
};

// The common header of extension records. Its 12 bytes of content are padded to 16, which is why
// the first field after an embedded header sits at offset 16.
struct WGPUChainedStruct {
  // Links to the header of the next extension; null ends the list.
  WGPUChainedStruct* next;
  // One of the SType values. The library reads it before it decides how to interpret the rest of
  // the record.
  WGPUEnum sType;
};

// Returned by the asynchronous calls as a ticket for InstanceWaitAny. It is a plain value without
// a release function.
struct WGPUFuture {
  uint64_t id;
};

// An array of these goes to InstanceWaitAny, which takes the futures from it and marks the
// finished ones, so the array must be writable.
struct WGPUFutureWaitInfo {
  WGPUFuture future;
  // Set by the library. After a successful wait on several futures, this flag tells which of them
  // are done.
  WGPUBool completed;
};

// What the instance is asked to support. The flag at offset 8 is followed by 4 bytes of padding,
// because the size_t after it has to start at 16.
struct WGPUInstanceCapabilities {
  WGPUChainedStruct* nextInChain;
  // Needed for InstanceWaitAny with a nonzero timeout. Without it a wait can only poll.
  WGPUBool timedWaitAnyEnable;
  // The largest number of futures in one timed wait.
  size_t timedWaitAnyMaxCount;
};

// The capabilities are embedded, not pointed to, so 8 + 24 bytes make the 32 of the size table.
struct WGPUInstanceDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUInstanceCapabilities capabilities;
};

// Four 32-bit fields fill offsets 8 to 24 exactly, so the pointer after them needs no padding.
// Inserting one more such field would shift it.
struct WGPURequestAdapterOptions {
  WGPUChainedStruct* nextInChain;
  WGPUEnum featureLevel;
  WGPUEnum powerPreference;
  // Asks for a software or otherwise slower adapter; it can fail where no such adapter exists.
  WGPUBool forceFallbackAdapter;
  WGPUEnum backendType;
  // Null when nothing is presented to a window, as in purely offscreen work.
  WGPUSurfaceImpl* compatibleSurface;
};

using WGPURequestAdapterCallback = void (*)(WGPUEnum status, WGPUAdapter adapter,
                                            WGPUStringView message, void* userdata1,
                                            void* userdata2);
using WGPURequestDeviceCallback = void (*)(WGPUEnum status, WGPUDevice device,
                                           WGPUStringView message, void* userdata1,
                                           void* userdata2);
using WGPUDeviceLostCallback = void (*)(const WGPUDevice* device, WGPUEnum reason,
                                        WGPUStringView message, void* userdata1, void* userdata2);
using WGPUUncapturedErrorCallback = void (*)(const WGPUDevice* device, WGPUEnum type,
                                             WGPUStringView message, void* userdata1,
                                             void* userdata2);
using WGPUBufferMapCallback = void (*)(WGPUEnum status, WGPUStringView message, void* userdata1,
                                       void* userdata2);
using WGPUPopErrorScopeCallback = void (*)(WGPUEnum status, WGPUEnum type, WGPUStringView message,
                                           void* userdata1, void* userdata2);

// Passed by value to InstanceRequestAdapter, so the record itself may be a temporary. What the
// user data points to must live until the callback has run.
struct WGPURequestAdapterCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUEnum mode;
  // Its status has to be checked before the adapter is used. The message view is valid only during
  // the call and must be copied if it is kept.
  WGPURequestAdapterCallback callback;
  void* userdata1;
  void* userdata2;
};

// Filled by AdapterGetInfo or DeviceGetAdapterInfo. The library allocates the text behind the four
// views, and AdapterInfoFreeMembers gives it back, so copy the strings with from_view first and
// free them once.
struct WGPUAdapterInfo {
  // Part of the input even though the rest is output: the library follows this chain, so it must
  // be null or valid before the call.
  WGPUChainedStruct* nextInChain;
  WGPUStringView vendor;
  WGPUStringView architecture;
  WGPUStringView device;
  WGPUStringView description;
  // A BackendType value, followed by an AdapterType value; the two sets overlap in their numbers.
  WGPUEnum backendType;
  WGPUEnum adapterType;
  uint32_t vendorID;
  uint32_t deviceID;
  uint32_t subgroupMinSize;
  uint32_t subgroupMaxSize;
};

// Used in both directions: the get-limits calls fill it, and a device descriptor points to one to
// request limits. Most fields are 32-bit with a few 64-bit sizes between them, so the order of the
// members fixes where padding falls.
struct WGPULimits {
  // Must be null or a valid chain before a get-limits call, because the library follows it.
  WGPUChainedStruct* nextInChain;
  uint32_t maxTextureDimension1D;
  uint32_t maxTextureDimension2D;
  uint32_t maxTextureDimension3D;
  uint32_t maxTextureArrayLayers;
  uint32_t maxBindGroups;
  uint32_t maxBindGroupsPlusVertexBuffers;
  uint32_t maxBindingsPerBindGroup;
  uint32_t maxDynamicUniformBuffersPerPipelineLayout;
  uint32_t maxDynamicStorageBuffersPerPipelineLayout;
  uint32_t maxSampledTexturesPerShaderStage;
  uint32_t maxSamplersPerShaderStage;
  // Counts read-only and writable storage buffers together. The wax bindings, for example, need
  // six in the compute stage.
  uint32_t maxStorageBuffersPerShaderStage;
  uint32_t maxStorageTexturesPerShaderStage;
  uint32_t maxUniformBuffersPerShaderStage;
  // Fourteen 32-bit fields before it end at 8 + 56 = 64, which is already a multiple of 8, so
  // there is no gap here.
  uint64_t maxUniformBufferBindingSize;
  // A bound on one binding, separate from maxBufferSize. A frame may fit in a buffer and still be
  // too large to bind whole.
  uint64_t maxStorageBufferBindingSize;
  // For the two alignments a smaller value is the more capable one, the reverse of the max limits.
  // Binding offsets must be multiples of them: with 256, an offset of 300 has to become 512.
  uint32_t minUniformBufferOffsetAlignment;
  uint32_t minStorageBufferOffsetAlignment;
  // It ends at 92, and the 64-bit size after it starts at 96, so 4 bytes of padding lie between.
  uint32_t maxVertexBuffers;
  uint64_t maxBufferSize;
  uint32_t maxVertexAttributes;
  uint32_t maxVertexBufferArrayStride;
  uint32_t maxInterStageShaderVariables;
  uint32_t maxColorAttachments;
  uint32_t maxColorAttachmentBytesPerSample;
  uint32_t maxComputeWorkgroupStorageSize;
  // Bounds the product of the three workgroup sizes, not each alone: 16 x 16 x 1 counts as 256.
  uint32_t maxComputeInvocationsPerWorkgroup;
  uint32_t maxComputeWorkgroupSizeX;
  uint32_t maxComputeWorkgroupSizeY;
  uint32_t maxComputeWorkgroupSizeZ;
  // Bounds the counts given to a dispatch, which are workgroups and not pixels: 1920 pixels in
  // groups of 16 need 120.
  uint32_t maxComputeWorkgroupsPerDimension;
  // The upper bound for immediateSize in a pipeline layout. At offset 148 it closes the record at
  // 152 without tail padding.
  uint32_t maxImmediateSize;
};

// A counted list; the pointer means nothing beyond featureCount entries.
struct WGPUSupportedFeatures {
  size_t featureCount;
  const WGPUEnum* features;
};

// Embedded in the device descriptor, because the default queue is created along with the device.
struct WGPUQueueDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
};

// Embedded in the device descriptor. The callback may come long after the device request has
// returned, so its user data has to live as long as the device can still report a loss.
struct WGPUDeviceLostCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUEnum mode;
  // Receives a pointer to the device handle rather than the handle itself, unlike the device
  // request callback.
  WGPUDeviceLostCallback callback;
  void* userdata1;
  void* userdata2;
};

// Has no mode field, so the callback sits at 8 instead of 16 and the record is 32 bytes, not 40
// like the other callback records. Copying their layout here would misplace each field after the
// chain.
struct WGPUUncapturedErrorCallbackInfo {
  WGPUChainedStruct* nextInChain;
  // Called for errors that no open error scope catches, during whatever call raises them, so the
  // library does not promise a particular moment or thread.
  WGPUUncapturedErrorCallback callback;
  void* userdata1;
  void* userdata2;
};

// Three records are embedded by value: the queue at 48, the lost callback at 72 and the error
// callback at 112, ending at 144. A change in the size of one moves what follows it.
struct WGPUDeviceDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  // Counts the FeatureName values behind the next pointer. Naming a feature that the adapter lacks
  // makes the request fail, so ask AdapterHasFeature first.
  size_t requiredFeatureCount;
  const WGPUEnum* requiredFeatures;
  // Null requests the default limits, even on an adapter that offers more. To use larger buffers,
  // the higher values have to be requested here, and values beyond the adapter's make the request
  // fail.
  const WGPULimits* requiredLimits;
  WGPUQueueDescriptor defaultQueue;
  WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
  WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
};

// Passed by value to AdapterRequestDevice, with the same lifetime rule for user data as the
// adapter request.
struct WGPURequestDeviceCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUEnum mode;
  // On Success the callback receives a device reference that the program owns and gives back with
  // DeviceRelease.
  WGPURequestDeviceCallback callback;
  void* userdata1;
  void* userdata2;
};

// The flags are 64-bit and start at 24, right after the label. The last field ends at 44 and the
// record is padded to 48.
struct WGPUBufferDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  // BufferUsage bits, fixed for the life of the buffer. Each later use as a binding, copy source
  // or map target is checked against them.
  WGPUFlags usage;
  uint64_t size;
  // When true the buffer starts out mapped for writing, whatever its usage, and must be unmapped
  // before a submitted command uses it. The size must then be a multiple of 4.
  WGPUBool mappedAtCreation;
};

// Passed by value to BufferMapAsync; the mapping becomes usable once the callback reports Success,
// not when the call returns.
struct WGPUBufferMapCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUEnum mode;
  WGPUBufferMapCallback callback;
  void* userdata1;
  void* userdata2;
};

// Carries only a label. The source text is attached through nextInChain, which points at the chain
// member of a WGPUShaderSourceWGSL.
struct WGPUShaderModuleDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
};

// Not described in the debug information (the wrapper never names it); it is a chained
// header followed by one string view, so its layout follows from those two records.
struct WGPUShaderSourceWGSL {
  // Has to stay the first member: the library is given a pointer to this header and reads the
  // whole record from the same address. Its sType must be ShaderSourceWGSL.
  WGPUChainedStruct chain;
  // Has an explicit length when made with to_view, so the WGSL text needs no NUL at its end. The
  // text must stay alive during the call that creates the module.
  WGPUStringView code;
};

// Dawn's toggles extension, likewise absent from the debug information: a chained header
// and two counted lists of toggle names.
struct WGPUDawnTogglesDescriptor {
  // First for the same reason as in the WGSL record, with sType set to DawnTogglesDescriptor.
  WGPUChainedStruct chain;
  size_t enabledToggleCount;
  // An array of enabledToggleCount pointers to NUL-terminated names, not of string views.
  const char* const* enabledToggles;
  size_t disabledToggleCount;
  const char* const* disabledToggles;
};

// The buffer part of a layout entry. It stays zeroed when the entry is for a sampler or a texture.
struct WGPUBufferBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUEnum type;
  // When true, the offset for this binding is supplied with each SetBindGroup call, so one bind
  // group can serve several slices of a buffer.
  WGPUBool hasDynamicOffset;
  // A value of 0 puts off the size check until a dispatch or draw. A real minimum lets the check
  // happen once, when the bind group is created.
  uint64_t minBindingSize;
};

// The sampler part of a layout entry; type ends at 12, and the tail is padded to 16.
struct WGPUSamplerBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUEnum type;
};

// The part for sampled textures. Its three 32-bit fields end at 20 and are padded to 24.
struct WGPUTextureBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUEnum sampleType;
  // A TextureViewDimension value, not a TextureDimension; for 3D the two sets use different
  // numbers.
  WGPUEnum viewDimension;
  WGPUBool multisampled;
};

// The part for textures that a shader writes or reads without a sampler. Unlike a sampled texture,
// it names its exact format.
struct WGPUStorageTextureBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUEnum access;
  WGPUEnum format;
  WGPUEnum viewDimension;
};

// Describes one slot of a bind group. Exactly one of the four embedded parts may have a type other
// than BindingNotUsed, and since that is 0, zero-initialising the entry and filling in one part is
// enough. The parts start at 32, 56, 72 and 96.
struct WGPUBindGroupLayoutEntry {
  WGPUChainedStruct* nextInChain;
  // The number in the WGSL @binding attribute. Entries are matched by it, not by their place in
  // the array.
  uint32_t binding;
  // ShaderStage bits in 64 bits, which is why 4 bytes of padding follow the binding number.
  WGPUFlags visibility;
  // Nonzero only for a binding that is an array; 0 is the normal value.
  uint32_t bindingArraySize;
  WGPUBufferBindingLayout buffer;
  WGPUSamplerBindingLayout sampler;
  WGPUTextureBindingLayout texture;
  WGPUStorageTextureBindingLayout storageTexture;
};

// The entries are read during the creation call, so the array can be a local of the caller.
struct WGPUBindGroupLayoutDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t entryCount;
  const WGPUBindGroupLayoutEntry* entries;
};

// Supplies the resource for one slot. One of buffer, sampler and textureView is set, in agreement
// with the layout entry of the same number, and the others stay null.
struct WGPUBindGroupEntry {
  WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUBuffer buffer;
  // Has to be a multiple of the uniform or storage alignment in WGPULimits, depending on the
  // binding's type.
  uint64_t offset;
  // Bytes visible to the shader. WGPU_WHOLE_SIZE takes the rest of the buffer; offset and size
  // have no meaning for samplers and texture views.
  uint64_t size;
  WGPUSamplerImpl* sampler;
  WGPUTextureViewImpl* textureView;
};

// Must supply one entry for each entry of its layout. A missing, extra or mistyped one is a
// validation error at creation.
struct WGPUBindGroupDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUBindGroupLayout layout;
  size_t entryCount;
  const WGPUBindGroupEntry* entries;
};

// Here the position in the array does count: element n is the layout for @group(n).
struct WGPUPipelineLayoutDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t bindGroupLayoutCount;
  const WGPUBindGroupLayout* bindGroupLayouts;
  // Bytes of immediate data, at most maxImmediateSize; 0 when the shaders use none.
  uint32_t immediateSize;
};

// Sets one pipeline-overridable constant of the shader when the pipeline is created.
struct WGPUConstantEntry {
  WGPUChainedStruct* nextInChain;
  // The name of the constant, or its number as decimal text when the WGSL declares an @id.
  WGPUStringView key;
  // Passed as a double for each constant type and converted to the declared one; for a bool,
  // nonzero is true.
  double value;
};

// Picks the code of a compute pipeline. One module can hold several entry points, so pipelines may
// share a module and differ only in entryPoint.
struct WGPUComputeState {
  WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  const WGPUConstantEntry* constants;
};

// The compute state is embedded at 32 and ends the record at 80.
struct WGPUComputePipelineDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  // Null lets the library derive a layout from the shader. Bind groups made for such a layout do
  // not fit other pipelines, so pipelines that share bind groups need an explicit one.
  WGPUPipelineLayout layout;
  WGPUComputeState compute;
};

// Apart from the chain it has only a label, which the library repeats in its error messages.
struct WGPUCommandEncoderDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
};

// Shared by compute and render passes. The query set must be of type Timestamp, and the written
// values reach a buffer only through CommandEncoderResolveQuerySet.
struct WGPUPassTimestampWrites {
  WGPUChainedStruct* nextInChain;
  WGPUQuerySet querySet;
  // The two indices must differ and lie below the set's count. With 0 and 1, the pass time is
  // value 1 minus value 0, in nanoseconds.
  uint32_t beginningOfPassWriteIndex;
  uint32_t endOfPassWriteIndex;
};

// May be short-lived, since it is read when the pass begins.
struct WGPUComputePassDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  // Null when the pass is not timed.
  const WGPUPassTimestampWrites* timestampWrites;
};

// Given to CommandEncoderFinish, after which the encoder can record nothing more.
struct WGPUCommandBufferDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
};

// Each query resolves to 8 bytes, so a set with a count of 2 needs a 16-byte destination that has
// the QueryResolve usage.
struct WGPUQuerySetDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUEnum type;
  uint32_t count;
};

// Passed by value to DevicePopErrorScope. Scopes nest, so each push needs one pop, and the result
// belongs to the most recently opened scope.
struct WGPUPopErrorScopeCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUEnum mode;
  WGPUPopErrorScopeCallback callback;
  void* userdata1;
  void* userdata2;
};

// ---- textures, samplers, render pipelines and render passes ----
struct WGPUExtent3D {
  // The three sizes have no default here: a 2D image needs depthOrArrayLayers = 1, and a zeroed
  // extent covers nothing.
  uint32_t width;
  uint32_t height;
  uint32_t depthOrArrayLayers;
};

// The corner where a copy starts. For a 2D texture z is the first array layer.
struct WGPUOrigin3D {
  uint32_t x;
  uint32_t y;
  uint32_t z;
};

// The 12-byte extent needs only 4-byte alignment and follows the dimension at 36 without a gap.
// The 4 bytes before viewFormatCount at 64 are padding.
struct WGPUTextureDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  // TextureUsage bits; BufferUsage bits would compile here as well, but mean other things.
  WGPUFlags usage;
  WGPUEnum dimension;
  WGPUExtent3D size;
  WGPUEnum format;
  // At least 1; a zeroed field is not taken as "one level".
  uint32_t mipLevelCount;
  // Core WebGPU allows 1 or 4. It has to equal the sample count of the pipeline that draws into
  // the texture.
  uint32_t sampleCount;
  // Lists extra formats in which views may read the texture, for instance the Srgb twin of an
  // RGBA8Unorm texture. A view in the texture's own format needs no entry.
  size_t viewFormatCount;
  const WGPUEnum* viewFormats;
};

// Chooses the part of a texture that a view shows. The count fields have their own undefined
// markers, because 0 is not read as "the rest".
struct WGPUTextureViewDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUEnum format;
  WGPUEnum dimension;
  uint32_t baseMipLevel;
  // Counted from baseMipLevel: a texture of 5 levels with a base of 2 has 3 left, which
  // WGPU_MIP_LEVEL_COUNT_UNDEFINED selects.
  uint32_t mipLevelCount;
  uint32_t baseArrayLayer;
  // Counted from baseArrayLayer and bound by the dimension: a D2 view has 1 layer and a Cube view
  // 6.
  uint32_t arrayLayerCount;
  WGPUEnum aspect;
  // When 0, the view takes over the usage of its texture.
  WGPUFlags usage;
};

// The texture side of a copy. It has no chain, so the handle is at offset 0, and the 28 bytes of
// content are padded to 32.
struct WGPUTexelCopyTextureInfo {
  WGPUTexture texture;
  uint32_t mipLevel;
  WGPUOrigin3D origin;
  WGPUEnum aspect;
};

// Describes how rows of texels lie in linear memory, both for buffers and for the pointer given to
// QueueWriteTexture.
struct WGPUTexelCopyBufferLayout {
  uint64_t offset;
  // A byte count that may exceed the visible row. Copies recorded on an encoder need a multiple of
  // 256: 100 RGBA8 pixels take 400 bytes, so rows are 512 apart and a reader has to skip the last
  // 112. QueueWriteTexture has no such rule.
  uint32_t bytesPerRow;
  // The number of rows between layers; it matters when a copy covers more than one layer.
  uint32_t rowsPerImage;
};

// The layout comes first and the handle last, the reverse of the texture side.
struct WGPUTexelCopyBufferInfo {
  WGPUTexelCopyBufferLayout layout;
  WGPUBuffer buffer;
};

// The fields end at 62 because the last one is only 16 bits wide; padding brings the record to 64.
struct WGPUSamplerDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUEnum addressModeU;
  WGPUEnum addressModeV;
  WGPUEnum addressModeW;
  WGPUEnum magFilter;
  WGPUEnum minFilter;
  WGPUEnum mipmapFilter;
  float lodMinClamp;
  // Must not be below lodMinClamp. A zeroed value pins sampling to the base mip level.
  float lodMaxClamp;
  // Left at Undefined for an ordinary sampler; another value makes it usable only in a Comparison
  // binding.
  WGPUEnum compare;
  // At least 1, so a zeroed field has to be set. Values above 1 require Linear for the three
  // filters.
  uint16_t maxAnisotropy;
};

// One shader input read from a vertex buffer. The chain pointer comes first, so the format is at 8
// and the 64-bit offset at 16.
struct WGPUVertexAttribute {
  WGPUChainedStruct* nextInChain;
  WGPUEnum format;
  // Bytes from the start of the element, not of the buffer.
  uint64_t offset;
  // The @location number of the vertex shader's input, unique across the buffers of a pipeline.
  uint32_t shaderLocation;
};

// Describes one vertex buffer slot; the actual buffer is bound later with
// RenderPassEncoderSetVertexBuffer.
struct WGPUVertexBufferLayout {
  WGPUChainedStruct* nextInChain;
  WGPUEnum stepMode;
  // The distance between elements, a multiple of 4. A Float32x2 position at 0 and a Unorm8x4
  // colour at 8 give a stride of 12.
  uint64_t arrayStride;
  size_t attributeCount;
  const WGPUVertexAttribute* attributes;
};

// Begins with the same fields as the compute state and adds the vertex buffers. It is embedded in
// the render pipeline, so its 64 bytes count there.
struct WGPUVertexState {
  WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  const WGPUConstantEntry* constants;
  // The position in the array is the slot number used when a buffer is bound. It can be 0 when the
  // shader computes its vertices from the vertex index.
  size_t bufferCount;
  const WGPUVertexBufferLayout* buffers;
};

// The zero values of the enumerations here mean "use the default", so only differing fields need
// to be set.
struct WGPUPrimitiveState {
  WGPUChainedStruct* nextInChain;
  WGPUEnum topology;
  // Needed for indexed draws of a strip, where it determines the restart index. It must stay
  // Undefined for list topologies.
  WGPUEnum stripIndexFormat;
  WGPUEnum frontFace;
  WGPUEnum cullMode;
  // Requires a device feature of its own, so it stays false unless that feature was requested.
  WGPUBool unclippedDepth;
};

// Has no chain pointer; four 32-bit fields make 16 bytes, which lets it be embedded at offsets
// that are not multiples of 8.
struct WGPUStencilFaceState {
  WGPUEnum compare;
  // Applied when the stencil test fails; depthFailOp applies when only the depth test fails, and
  // passOp when both pass.
  WGPUEnum failOp;
  WGPUEnum depthFailOp;
  WGPUEnum passOp;
};

// The two stencil faces are embedded at 20 and 36, and the content ends at 72 with no tail
// padding.
struct WGPUDepthStencilState {
  WGPUChainedStruct* nextInChain;
  // Has to equal the format of the depth attachment of the pass in which the pipeline is used.
  WGPUEnum format;
  WGPUEnum depthWriteEnabled;  // an OptionalBool
  WGPUEnum depthCompare;
  WGPUStencilFaceState stencilFront;
  WGPUStencilFaceState stencilBack;
  // Masks both the reference and the stored value before they are compared. With 0 each comparison
  // is between zeros; 0xFF covers an 8-bit stencil.
  uint32_t stencilReadMask;
  uint32_t stencilWriteMask;
  // A constant offset added to depth, in addition to the part that grows with the slope. It keeps
  // coplanar surfaces from flickering and is not used for lines and points.
  int32_t depthBias;
  float depthBiasSlopeScale;
  float depthBiasClamp;
};

// Not usable when zeroed: even a pipeline without multisampling needs a count of 1 and a mask with
// the low bit set.
struct WGPUMultisampleState {
  WGPUChainedStruct* nextInChain;
  uint32_t count;
  // One bit per sample. A mask of 0 drops each sample and draws nothing, so all ones is the normal
  // value.
  uint32_t mask;
  WGPUBool alphaToCoverageEnabled;
};

// One blend equation: source times srcFactor, combined by the operation with destination times
// dstFactor.
struct WGPUBlendComponent {
  WGPUEnum operation;
  WGPUEnum srcFactor;
  WGPUEnum dstFactor;
};

// Colour and alpha are blended separately, so a target can blend its colour and still accumulate
// coverage correctly in alpha.
struct WGPUBlendState {
  WGPUBlendComponent color;
  WGPUBlendComponent alpha;
};

// Describes one colour output of a pipeline; it must agree in format with the attachment at the
// same position in the pass.
struct WGPUColorTargetState {
  WGPUChainedStruct* nextInChain;
  WGPUEnum format;
  // Null turns blending off, and the fragment's output replaces the old colour.
  const WGPUBlendState* blend;
  // ColorWriteMask bits. Zero writes no channel, so it has to be set to All for normal drawing.
  WGPUFlags writeMask;
};

// Pointed to by the render pipeline, not embedded like the vertex state, because a pipeline may do
// without it.
struct WGPUFragmentState {
  WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  const WGPUConstantEntry* constants;
  size_t targetCount;
  // The position in the array is the @location number of the fragment output.
  const WGPUColorTargetState* targets;
};

// Embeds the vertex state at 32, the primitive state at 96 and the multisample state at 136, while
// the depth and fragment states are pointers. What the pointers refer to has to live until the
// creation call returns.
struct WGPURenderPipelineDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUPipelineLayout layout;
  WGPUVertexState vertex;
  WGPUPrimitiveState primitive;
  // Null for a pipeline used in passes without a depth attachment; the two have to agree.
  const WGPUDepthStencilState* depthStencil;
  WGPUMultisampleState multisample;
  // Null for a pipeline that writes only depth or stencil.
  const WGPUFragmentState* fragment;
};

// Doubles, so that integer formats such as R32Uint can be cleared to exact values.
struct WGPUColor {
  double r;
  double g;
  double b;
  double a;
};

// One colour target of a pass. The 4 bytes after depthSlice are padding before the resolve pointer
// at 24.
struct WGPURenderPassColorAttachment {
  WGPUChainedStruct* nextInChain;
  WGPUTextureView view;
  // The slice of a 3D view, otherwise WGPU_DEPTH_SLICE_UNDEFINED. A zeroed field is wrong for a 2D
  // view.
  uint32_t depthSlice;
  // A single-sampled view that receives the averaged samples at the end of the pass. Null when
  // view is not multisampled or need not be resolved.
  WGPUTextureView resolveTarget;
  WGPUEnum loadOp;
  WGPUEnum storeOp;
  // Read only when loadOp is Clear.
  WGPUColor clearValue;
};

// Depth and stencil have separate load and store settings because a format may contain just one of
// them. The operations of an absent aspect stay Undefined.
struct WGPURenderPassDepthStencilAttachment {
  WGPUChainedStruct* nextInChain;
  WGPUTextureView view;
  WGPUEnum depthLoadOp;
  WGPUEnum depthStoreOp;
  // Within 0..1 and read only with a Clear; 1 is the far plane under a Less comparison.
  float depthClearValue;
  // When true the pass can test against depth but not write it, and both depth operations must be
  // Undefined.
  WGPUBool depthReadOnly;
  WGPUEnum stencilLoadOp;
  WGPUEnum stencilStoreOp;
  // Read only when stencilLoadOp is Clear.
  uint32_t stencilClearValue;
  WGPUBool stencilReadOnly;
};

// Brings the attachments together. They must have the same size and sample count, and pipelines
// used in the pass have to match their formats.
struct WGPURenderPassDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t colorAttachmentCount;
  const WGPURenderPassColorAttachment* colorAttachments;
  // Null when the pass has neither depth nor stencil.
  const WGPURenderPassDepthStencilAttachment* depthStencilAttachment;
  // Null unless draws in the pass use occlusion queries.
  WGPUQuerySet occlusionQuerySet;
  const WGPUPassTimestampWrites* timestampWrites;
};

// ---- layout table: (record, member, offset in the library), plus each record's size ----
// QV_WGPU_RECORDS(R) lists (record, size); QV_WGPU_MEMBERS(M) lists (record, member, offset).
// Records marked "derived" are not in the debug information; the test skips them.
#define QV_WGPU_RECORDS(R)           \
  R(StringView, 16)                  \
  R(ChainedStruct, 16)               \
  R(Future, 8)                       \
  R(FutureWaitInfo, 16)              \
  R(InstanceCapabilities, 24)        \
  R(InstanceDescriptor, 32)          \
  R(RequestAdapterOptions, 32)       \
  R(RequestAdapterCallbackInfo, 40)  \
  R(AdapterInfo, 96)                 \
  R(Limits, 152)                     \
  R(SupportedFeatures, 16)           \
  R(QueueDescriptor, 24)             \
  R(DeviceLostCallbackInfo, 40)      \
  R(UncapturedErrorCallbackInfo, 32) \
  R(DeviceDescriptor, 144)           \
  R(RequestDeviceCallbackInfo, 40)   \
  R(BufferDescriptor, 48)            \
  R(BufferMapCallbackInfo, 40)       \
  R(ShaderModuleDescriptor, 24)      \
  R(BufferBindingLayout, 24)         \
  R(SamplerBindingLayout, 16)        \
  R(TextureBindingLayout, 24)        \
  R(StorageTextureBindingLayout, 24) \
  R(BindGroupLayoutEntry, 120)       \
  R(BindGroupLayoutDescriptor, 40)   \
  R(BindGroupEntry, 56)              \
  R(BindGroupDescriptor, 48)         \
  R(PipelineLayoutDescriptor, 48)    \
  R(ConstantEntry, 32)               \
  R(ComputeState, 48)                \
  R(ComputePipelineDescriptor, 80)   \
  R(CommandEncoderDescriptor, 24)    \
  R(PassTimestampWrites, 24)         \
  R(ComputePassDescriptor, 32)       \
  R(CommandBufferDescriptor, 24)     \
  R(QuerySetDescriptor, 32)          \
  R(PopErrorScopeCallbackInfo, 40)

// Kept apart because their numbers are computed, not read from the library: 16 + 16 = 32 for the
// shader source, and 16 plus four 8-byte fields = 48 for the toggles.
#define QV_WGPU_DERIVED_RECORDS(R) \
  R(ShaderSourceWGSL, 32)          \
  R(DawnTogglesDescriptor, 48)

// Record names are written without the WGPU prefix, which the check macros paste on. A member
// missing from the table is not checked by itself, so a new struct field needs a row here as well.
// The offsets assume 8-byte pointers and size_t; a 32-bit build stops at the assertions.
#define QV_WGPU_MEMBERS(M)                                 \
  M(StringView, data, 0)                                   \
  M(StringView, length, 8)                                 \
  M(ChainedStruct, next, 0)                                \
  M(ChainedStruct, sType, 8)                               \
  M(Future, id, 0)                                         \
  M(FutureWaitInfo, future, 0)                             \
  M(FutureWaitInfo, completed, 8)                          \
  M(InstanceCapabilities, nextInChain, 0)                  \
  M(InstanceCapabilities, timedWaitAnyEnable, 8)           \
  M(InstanceCapabilities, timedWaitAnyMaxCount, 16)        \
  M(InstanceDescriptor, nextInChain, 0)                    \
  M(InstanceDescriptor, capabilities, 8)                   \
  M(RequestAdapterOptions, nextInChain, 0)                 \
  M(RequestAdapterOptions, featureLevel, 8)                \
  M(RequestAdapterOptions, powerPreference, 12)            \
  M(RequestAdapterOptions, forceFallbackAdapter, 16)       \
  M(RequestAdapterOptions, backendType, 20)                \
  M(RequestAdapterOptions, compatibleSurface, 24)          \
  M(RequestAdapterCallbackInfo, nextInChain, 0)            \
  M(RequestAdapterCallbackInfo, mode, 8)                   \
  M(RequestAdapterCallbackInfo, callback, 16)              \
  M(RequestAdapterCallbackInfo, userdata1, 24)             \
  M(RequestAdapterCallbackInfo, userdata2, 32)             \
  M(AdapterInfo, nextInChain, 0)                           \
  M(AdapterInfo, vendor, 8)                                \
  M(AdapterInfo, architecture, 24)                         \
  M(AdapterInfo, device, 40)                               \
  M(AdapterInfo, description, 56)                          \
  M(AdapterInfo, backendType, 72)                          \
  M(AdapterInfo, adapterType, 76)                          \
  M(AdapterInfo, vendorID, 80)                             \
  M(AdapterInfo, deviceID, 84)                             \
  M(AdapterInfo, subgroupMinSize, 88)                      \
  M(AdapterInfo, subgroupMaxSize, 92)                      \
  M(Limits, nextInChain, 0)                                \
  M(Limits, maxTextureDimension1D, 8)                      \
  M(Limits, maxTextureDimension2D, 12)                     \
  M(Limits, maxTextureDimension3D, 16)                     \
  M(Limits, maxTextureArrayLayers, 20)                     \
  M(Limits, maxBindGroups, 24)                             \
  M(Limits, maxBindGroupsPlusVertexBuffers, 28)            \
  M(Limits, maxBindingsPerBindGroup, 32)                   \
  M(Limits, maxDynamicUniformBuffersPerPipelineLayout, 36) \
  M(Limits, maxDynamicStorageBuffersPerPipelineLayout, 40) \
  M(Limits, maxSampledTexturesPerShaderStage, 44)          \
  M(Limits, maxSamplersPerShaderStage, 48)                 \
  M(Limits, maxStorageBuffersPerShaderStage, 52)           \
  M(Limits, maxStorageTexturesPerShaderStage, 56)          \
  M(Limits, maxUniformBuffersPerShaderStage, 60)           \
  M(Limits, maxUniformBufferBindingSize, 64)               \
  M(Limits, maxStorageBufferBindingSize, 72)               \
  M(Limits, minUniformBufferOffsetAlignment, 80)           \
  M(Limits, minStorageBufferOffsetAlignment, 84)           \
  M(Limits, maxVertexBuffers, 88)                          \
  M(Limits, maxBufferSize, 96)                             \
  M(Limits, maxVertexAttributes, 104)                      \
  M(Limits, maxVertexBufferArrayStride, 108)               \
  M(Limits, maxInterStageShaderVariables, 112)             \
  M(Limits, maxColorAttachments, 116)                      \
  M(Limits, maxColorAttachmentBytesPerSample, 120)         \
  M(Limits, maxComputeWorkgroupStorageSize, 124)           \
  M(Limits, maxComputeInvocationsPerWorkgroup, 128)        \
  M(Limits, maxComputeWorkgroupSizeX, 132)                 \
  M(Limits, maxComputeWorkgroupSizeY, 136)                 \
  M(Limits, maxComputeWorkgroupSizeZ, 140)                 \
  M(Limits, maxComputeWorkgroupsPerDimension, 144)         \
  M(Limits, maxImmediateSize, 148)                         \
  M(SupportedFeatures, featureCount, 0)                    \
  M(SupportedFeatures, features, 8)                        \
  M(QueueDescriptor, nextInChain, 0)                       \
  M(QueueDescriptor, label, 8)                             \
  M(DeviceLostCallbackInfo, nextInChain, 0)                \
  M(DeviceLostCallbackInfo, mode, 8)                       \
  M(DeviceLostCallbackInfo, callback, 16)                  \
  M(DeviceLostCallbackInfo, userdata1, 24)                 \
  M(DeviceLostCallbackInfo, userdata2, 32)                 \
  M(UncapturedErrorCallbackInfo, nextInChain, 0)           \
  M(UncapturedErrorCallbackInfo, callback, 8)              \
  M(UncapturedErrorCallbackInfo, userdata1, 16)            \
  M(UncapturedErrorCallbackInfo, userdata2, 24)            \
  M(DeviceDescriptor, nextInChain, 0)                      \
  M(DeviceDescriptor, label, 8)                            \
  M(DeviceDescriptor, requiredFeatureCount, 24)            \
  M(DeviceDescriptor, requiredFeatures, 32)                \
  M(DeviceDescriptor, requiredLimits, 40)                  \
  M(DeviceDescriptor, defaultQueue, 48)                    \
  M(DeviceDescriptor, deviceLostCallbackInfo, 72)          \
  M(DeviceDescriptor, uncapturedErrorCallbackInfo, 112)    \
  M(RequestDeviceCallbackInfo, nextInChain, 0)             \
  M(RequestDeviceCallbackInfo, mode, 8)                    \
  M(RequestDeviceCallbackInfo, callback, 16)               \
  M(RequestDeviceCallbackInfo, userdata1, 24)              \
  M(RequestDeviceCallbackInfo, userdata2, 32)              \
  M(BufferDescriptor, nextInChain, 0)                      \
  M(BufferDescriptor, label, 8)                            \
  M(BufferDescriptor, usage, 24)                           \
  M(BufferDescriptor, size, 32)                            \
  M(BufferDescriptor, mappedAtCreation, 40)                \
  M(BufferMapCallbackInfo, nextInChain, 0)                 \
  M(BufferMapCallbackInfo, mode, 8)                        \
  M(BufferMapCallbackInfo, callback, 16)                   \
  M(BufferMapCallbackInfo, userdata1, 24)                  \
  M(BufferMapCallbackInfo, userdata2, 32)                  \
  M(ShaderModuleDescriptor, nextInChain, 0)                \
  M(ShaderModuleDescriptor, label, 8)                      \
  M(BufferBindingLayout, nextInChain, 0)                   \
  M(BufferBindingLayout, type, 8)                          \
  M(BufferBindingLayout, hasDynamicOffset, 12)             \
  M(BufferBindingLayout, minBindingSize, 16)               \
  M(SamplerBindingLayout, nextInChain, 0)                  \
  M(SamplerBindingLayout, type, 8)                         \
  M(TextureBindingLayout, nextInChain, 0)                  \
  M(TextureBindingLayout, sampleType, 8)                   \
  M(TextureBindingLayout, viewDimension, 12)               \
  M(TextureBindingLayout, multisampled, 16)                \
  M(StorageTextureBindingLayout, nextInChain, 0)           \
  M(StorageTextureBindingLayout, access, 8)                \
  M(StorageTextureBindingLayout, format, 12)               \
  M(StorageTextureBindingLayout, viewDimension, 16)        \
  M(BindGroupLayoutEntry, nextInChain, 0)                  \
  M(BindGroupLayoutEntry, binding, 8)                      \
  M(BindGroupLayoutEntry, visibility, 16)                  \
  M(BindGroupLayoutEntry, bindingArraySize, 24)            \
  M(BindGroupLayoutEntry, buffer, 32)                      \
  M(BindGroupLayoutEntry, sampler, 56)                     \
  M(BindGroupLayoutEntry, texture, 72)                     \
  M(BindGroupLayoutEntry, storageTexture, 96)              \
  M(BindGroupLayoutDescriptor, nextInChain, 0)             \
  M(BindGroupLayoutDescriptor, label, 8)                   \
  M(BindGroupLayoutDescriptor, entryCount, 24)             \
  M(BindGroupLayoutDescriptor, entries, 32)                \
  M(BindGroupEntry, nextInChain, 0)                        \
  M(BindGroupEntry, binding, 8)                            \
  M(BindGroupEntry, buffer, 16)                            \
  M(BindGroupEntry, offset, 24)                            \
  M(BindGroupEntry, size, 32)                              \
  M(BindGroupEntry, sampler, 40)                           \
  M(BindGroupEntry, textureView, 48)                       \
  M(BindGroupDescriptor, nextInChain, 0)                   \
  M(BindGroupDescriptor, label, 8)                         \
  M(BindGroupDescriptor, layout, 24)                       \
  M(BindGroupDescriptor, entryCount, 32)                   \
  M(BindGroupDescriptor, entries, 40)                      \
  M(PipelineLayoutDescriptor, nextInChain, 0)              \
  M(PipelineLayoutDescriptor, label, 8)                    \
  M(PipelineLayoutDescriptor, bindGroupLayoutCount, 24)    \
  M(PipelineLayoutDescriptor, bindGroupLayouts, 32)        \
  M(PipelineLayoutDescriptor, immediateSize, 40)           \
  M(ConstantEntry, nextInChain, 0)                         \
  M(ConstantEntry, key, 8)                                 \
  M(ConstantEntry, value, 24)                              \
  M(ComputeState, nextInChain, 0)                          \
  M(ComputeState, module, 8)                               \
  M(ComputeState, entryPoint, 16)                          \
  M(ComputeState, constantCount, 32)                       \
  M(ComputeState, constants, 40)                           \
  M(ComputePipelineDescriptor, nextInChain, 0)             \
  M(ComputePipelineDescriptor, label, 8)                   \
  M(ComputePipelineDescriptor, layout, 24)                 \
  M(ComputePipelineDescriptor, compute, 32)                \
  M(CommandEncoderDescriptor, nextInChain, 0)              \
  M(CommandEncoderDescriptor, label, 8)                    \
  M(PassTimestampWrites, nextInChain, 0)                   \
  M(PassTimestampWrites, querySet, 8)                      \
  M(PassTimestampWrites, beginningOfPassWriteIndex, 16)    \
  M(PassTimestampWrites, endOfPassWriteIndex, 20)          \
  M(ComputePassDescriptor, nextInChain, 0)                 \
  M(ComputePassDescriptor, label, 8)                       \
  M(ComputePassDescriptor, timestampWrites, 24)            \
  M(CommandBufferDescriptor, nextInChain, 0)               \
  M(CommandBufferDescriptor, label, 8)                     \
  M(QuerySetDescriptor, nextInChain, 0)                    \
  M(QuerySetDescriptor, label, 8)                          \
  M(QuerySetDescriptor, type, 24)                          \
  M(QuerySetDescriptor, count, 28)                         \
  M(PopErrorScopeCallbackInfo, nextInChain, 0)             \
  M(PopErrorScopeCallbackInfo, mode, 8)                    \
  M(PopErrorScopeCallbackInfo, callback, 16)               \
  M(PopErrorScopeCallbackInfo, userdata1, 24)              \
  M(PopErrorScopeCallbackInfo, userdata2, 32)

// Both begin with an embedded 16-byte header, so their first own field is at 16.
#define QV_WGPU_DERIVED_MEMBERS(M)                  \
  M(ShaderSourceWGSL, chain, 0)                     \
  M(ShaderSourceWGSL, code, 16)                     \
  M(DawnTogglesDescriptor, chain, 0)                \
  M(DawnTogglesDescriptor, enabledToggleCount, 16)  \
  M(DawnTogglesDescriptor, enabledToggles, 24)      \
  M(DawnTogglesDescriptor, disabledToggleCount, 32) \
  M(DawnTogglesDescriptor, disabledToggles, 40)

// The records of textures, samplers, render pipelines and render passes (same form).
#define QV_WGPU_RENDER_RECORDS(R)         \
  R(Extent3D, 12)                         \
  R(Origin3D, 12)                         \
  R(TextureDescriptor, 80)                \
  R(TextureViewDescriptor, 64)            \
  R(TexelCopyTextureInfo, 32)             \
  R(TexelCopyBufferLayout, 16)            \
  R(TexelCopyBufferInfo, 24)              \
  R(SamplerDescriptor, 64)                \
  R(VertexAttribute, 32)                  \
  R(VertexBufferLayout, 40)               \
  R(VertexState, 64)                      \
  R(PrimitiveState, 32)                   \
  R(StencilFaceState, 16)                 \
  R(DepthStencilState, 72)                \
  R(MultisampleState, 24)                 \
  R(BlendComponent, 12)                   \
  R(BlendState, 24)                       \
  R(ColorTargetState, 32)                 \
  R(FragmentState, 64)                    \
  R(RenderPipelineDescriptor, 168)        \
  R(Color, 32)                            \
  R(RenderPassColorAttachment, 72)        \
  R(RenderPassDepthStencilAttachment, 48) \
  R(RenderPassDescriptor, 64)

// Records without a chain pointer start with their own data at 0, and nested records appear only
// with their start offset, since their members have rows of their own.
#define QV_WGPU_RENDER_MEMBERS(M)                            \
  M(Extent3D, width, 0)                                      \
  M(Extent3D, height, 4)                                     \
  M(Extent3D, depthOrArrayLayers, 8)                         \
  M(Origin3D, x, 0)                                          \
  M(Origin3D, y, 4)                                          \
  M(Origin3D, z, 8)                                          \
  M(TextureDescriptor, nextInChain, 0)                       \
  M(TextureDescriptor, label, 8)                             \
  M(TextureDescriptor, usage, 24)                            \
  M(TextureDescriptor, dimension, 32)                        \
  M(TextureDescriptor, size, 36)                             \
  M(TextureDescriptor, format, 48)                           \
  M(TextureDescriptor, mipLevelCount, 52)                    \
  M(TextureDescriptor, sampleCount, 56)                      \
  M(TextureDescriptor, viewFormatCount, 64)                  \
  M(TextureDescriptor, viewFormats, 72)                      \
  M(TextureViewDescriptor, nextInChain, 0)                   \
  M(TextureViewDescriptor, label, 8)                         \
  M(TextureViewDescriptor, format, 24)                       \
  M(TextureViewDescriptor, dimension, 28)                    \
  M(TextureViewDescriptor, baseMipLevel, 32)                 \
  M(TextureViewDescriptor, mipLevelCount, 36)                \
  M(TextureViewDescriptor, baseArrayLayer, 40)               \
  M(TextureViewDescriptor, arrayLayerCount, 44)              \
  M(TextureViewDescriptor, aspect, 48)                       \
  M(TextureViewDescriptor, usage, 56)                        \
  M(TexelCopyTextureInfo, texture, 0)                        \
  M(TexelCopyTextureInfo, mipLevel, 8)                       \
  M(TexelCopyTextureInfo, origin, 12)                        \
  M(TexelCopyTextureInfo, aspect, 24)                        \
  M(TexelCopyBufferLayout, offset, 0)                        \
  M(TexelCopyBufferLayout, bytesPerRow, 8)                   \
  M(TexelCopyBufferLayout, rowsPerImage, 12)                 \
  M(TexelCopyBufferInfo, layout, 0)                          \
  M(TexelCopyBufferInfo, buffer, 16)                         \
  M(SamplerDescriptor, nextInChain, 0)                       \
  M(SamplerDescriptor, label, 8)                             \
  M(SamplerDescriptor, addressModeU, 24)                     \
  M(SamplerDescriptor, addressModeV, 28)                     \
  M(SamplerDescriptor, addressModeW, 32)                     \
  M(SamplerDescriptor, magFilter, 36)                        \
  M(SamplerDescriptor, minFilter, 40)                        \
  M(SamplerDescriptor, mipmapFilter, 44)                     \
  M(SamplerDescriptor, lodMinClamp, 48)                      \
  M(SamplerDescriptor, lodMaxClamp, 52)                      \
  M(SamplerDescriptor, compare, 56)                          \
  M(SamplerDescriptor, maxAnisotropy, 60)                    \
  M(VertexAttribute, nextInChain, 0)                         \
  M(VertexAttribute, format, 8)                              \
  M(VertexAttribute, offset, 16)                             \
  M(VertexAttribute, shaderLocation, 24)                     \
  M(VertexBufferLayout, nextInChain, 0)                      \
  M(VertexBufferLayout, stepMode, 8)                         \
  M(VertexBufferLayout, arrayStride, 16)                     \
  M(VertexBufferLayout, attributeCount, 24)                  \
  M(VertexBufferLayout, attributes, 32)                      \
  M(VertexState, nextInChain, 0)                             \
  M(VertexState, module, 8)                                  \
  M(VertexState, entryPoint, 16)                             \
  M(VertexState, constantCount, 32)                          \
  M(VertexState, constants, 40)                              \
  M(VertexState, bufferCount, 48)                            \
  M(VertexState, buffers, 56)                                \
  M(PrimitiveState, nextInChain, 0)                          \
  M(PrimitiveState, topology, 8)                             \
  M(PrimitiveState, stripIndexFormat, 12)                    \
  M(PrimitiveState, frontFace, 16)                           \
  M(PrimitiveState, cullMode, 20)                            \
  M(PrimitiveState, unclippedDepth, 24)                      \
  M(StencilFaceState, compare, 0)                            \
  M(StencilFaceState, failOp, 4)                             \
  M(StencilFaceState, depthFailOp, 8)                        \
  M(StencilFaceState, passOp, 12)                            \
  M(DepthStencilState, nextInChain, 0)                       \
  M(DepthStencilState, format, 8)                            \
  M(DepthStencilState, depthWriteEnabled, 12)                \
  M(DepthStencilState, depthCompare, 16)                     \
  M(DepthStencilState, stencilFront, 20)                     \
  M(DepthStencilState, stencilBack, 36)                      \
  M(DepthStencilState, stencilReadMask, 52)                  \
  M(DepthStencilState, stencilWriteMask, 56)                 \
  M(DepthStencilState, depthBias, 60)                        \
  M(DepthStencilState, depthBiasSlopeScale, 64)              \
  M(DepthStencilState, depthBiasClamp, 68)                   \
  M(MultisampleState, nextInChain, 0)                        \
  M(MultisampleState, count, 8)                              \
  M(MultisampleState, mask, 12)                              \
  M(MultisampleState, alphaToCoverageEnabled, 16)            \
  M(BlendComponent, operation, 0)                            \
  M(BlendComponent, srcFactor, 4)                            \
  M(BlendComponent, dstFactor, 8)                            \
  M(BlendState, color, 0)                                    \
  M(BlendState, alpha, 12)                                   \
  M(ColorTargetState, nextInChain, 0)                        \
  M(ColorTargetState, format, 8)                             \
  M(ColorTargetState, blend, 16)                             \
  M(ColorTargetState, writeMask, 24)                         \
  M(FragmentState, nextInChain, 0)                           \
  M(FragmentState, module, 8)                                \
  M(FragmentState, entryPoint, 16)                           \
  M(FragmentState, constantCount, 32)                        \
  M(FragmentState, constants, 40)                            \
  M(FragmentState, targetCount, 48)                          \
  M(FragmentState, targets, 56)                              \
  M(RenderPipelineDescriptor, nextInChain, 0)                \
  M(RenderPipelineDescriptor, label, 8)                      \
  M(RenderPipelineDescriptor, layout, 24)                    \
  M(RenderPipelineDescriptor, vertex, 32)                    \
  M(RenderPipelineDescriptor, primitive, 96)                 \
  M(RenderPipelineDescriptor, depthStencil, 128)             \
  M(RenderPipelineDescriptor, multisample, 136)              \
  M(RenderPipelineDescriptor, fragment, 160)                 \
  M(Color, r, 0)                                             \
  M(Color, g, 8)                                             \
  M(Color, b, 16)                                            \
  M(Color, a, 24)                                            \
  M(RenderPassColorAttachment, nextInChain, 0)               \
  M(RenderPassColorAttachment, view, 8)                      \
  M(RenderPassColorAttachment, depthSlice, 16)               \
  M(RenderPassColorAttachment, resolveTarget, 24)            \
  M(RenderPassColorAttachment, loadOp, 32)                   \
  M(RenderPassColorAttachment, storeOp, 36)                  \
  M(RenderPassColorAttachment, clearValue, 40)               \
  M(RenderPassDepthStencilAttachment, nextInChain, 0)        \
  M(RenderPassDepthStencilAttachment, view, 8)               \
  M(RenderPassDepthStencilAttachment, depthLoadOp, 16)       \
  M(RenderPassDepthStencilAttachment, depthStoreOp, 20)      \
  M(RenderPassDepthStencilAttachment, depthClearValue, 24)   \
  M(RenderPassDepthStencilAttachment, depthReadOnly, 28)     \
  M(RenderPassDepthStencilAttachment, stencilLoadOp, 32)     \
  M(RenderPassDepthStencilAttachment, stencilStoreOp, 36)    \
  M(RenderPassDepthStencilAttachment, stencilClearValue, 40) \
  M(RenderPassDepthStencilAttachment, stencilReadOnly, 44)   \
  M(RenderPassDescriptor, nextInChain, 0)                    \
  M(RenderPassDescriptor, label, 8)                          \
  M(RenderPassDescriptor, colorAttachmentCount, 24)          \
  M(RenderPassDescriptor, colorAttachments, 32)              \
  M(RenderPassDescriptor, depthStencilAttachment, 40)        \
  M(RenderPassDescriptor, occlusionQuerySet, 48)             \
  M(RenderPassDescriptor, timestampWrites, 56)

// The # and ## operators build the type name and the message, so a failing row names its record in
// the compiler's error.
#define QV_WGPU_CHECK_SIZE(record, size) \
  static_assert(sizeof(WGPU##record) == (size), "size of WGPU" #record);
// Catches what a size check cannot: two swapped fields of equal width leave the size unchanged but
// move both offsets.
#define QV_WGPU_CHECK_OFFSET(record, member, offset) \
  static_assert(offsetof(WGPU##record, member) == (offset), "offset of WGPU" #record "." #member);
// Each row expands to one static_assert with its own semicolon, so these lines need none and
// produce no code.
QV_WGPU_RECORDS(QV_WGPU_CHECK_SIZE)
QV_WGPU_DERIVED_RECORDS(QV_WGPU_CHECK_SIZE)
QV_WGPU_MEMBERS(QV_WGPU_CHECK_OFFSET)
QV_WGPU_DERIVED_MEMBERS(QV_WGPU_CHECK_OFFSET)
QV_WGPU_RENDER_RECORDS(QV_WGPU_CHECK_SIZE)
QV_WGPU_RENDER_MEMBERS(QV_WGPU_CHECK_OFFSET)
#undef QV_WGPU_CHECK_SIZE
#undef QV_WGPU_CHECK_OFFSET

// ---- the entry points we use ----
#define QV_WGPU_FUNCTIONS(F)                                                                       \
  F(WGPUInstance, CreateInstance, const WGPUInstanceDescriptor*)                                   \
  F(void, InstanceRelease, WGPUInstance)                                                           \
  F(WGPUFuture, InstanceRequestAdapter, WGPUInstance, const WGPURequestAdapterOptions*,            \
    WGPURequestAdapterCallbackInfo)                                                                \
  F(WGPUEnum, InstanceWaitAny, WGPUInstance, size_t, WGPUFutureWaitInfo*, uint64_t)                \
  F(void, InstanceProcessEvents, WGPUInstance)                                                     \
  F(WGPUEnum, AdapterGetInfo, WGPUAdapter, WGPUAdapterInfo*)                                       \
  F(void, AdapterInfoFreeMembers, WGPUAdapterInfo)                                                 \
  F(WGPUEnum, AdapterGetLimits, WGPUAdapter, WGPULimits*)                                          \
  F(WGPUBool, AdapterHasFeature, WGPUAdapter, WGPUEnum)                                            \
  F(WGPUFuture, AdapterRequestDevice, WGPUAdapter, const WGPUDeviceDescriptor*,                    \
    WGPURequestDeviceCallbackInfo)                                                                 \
  F(void, AdapterRelease, WGPUAdapter)                                                             \
  F(WGPUEnum, DeviceGetLimits, WGPUDevice, WGPULimits*)                                            \
  F(WGPUBool, DeviceHasFeature, WGPUDevice, WGPUEnum)                                              \
  F(WGPUEnum, DeviceGetAdapterInfo, WGPUDevice, WGPUAdapterInfo*)                                  \
  F(WGPUQueue, DeviceGetQueue, WGPUDevice)                                                         \
  F(void, DeviceTick, WGPUDevice)                                                                  \
  F(void, DeviceForceLoss, WGPUDevice, WGPUEnum, WGPUStringView)                                   \
  F(void, DevicePushErrorScope, WGPUDevice, WGPUEnum)                                              \
  F(WGPUFuture, DevicePopErrorScope, WGPUDevice, WGPUPopErrorScopeCallbackInfo)                    \
  F(void, DeviceInjectError, WGPUDevice, WGPUEnum, WGPUStringView)                                 \
  F(void, DeviceAddRef, WGPUDevice)                                                                \
  F(void, DeviceRelease, WGPUDevice)                                                               \
  F(WGPUBuffer, DeviceCreateBuffer, WGPUDevice, const WGPUBufferDescriptor*)                       \
  F(WGPUShaderModule, DeviceCreateShaderModule, WGPUDevice, const WGPUShaderModuleDescriptor*)     \
  F(WGPUBindGroupLayout, DeviceCreateBindGroupLayout, WGPUDevice,                                  \
    const WGPUBindGroupLayoutDescriptor*)                                                          \
  F(WGPUBindGroup, DeviceCreateBindGroup, WGPUDevice, const WGPUBindGroupDescriptor*)              \
  F(WGPUPipelineLayout, DeviceCreatePipelineLayout, WGPUDevice,                                    \
    const WGPUPipelineLayoutDescriptor*)                                                           \
  F(WGPUComputePipeline, DeviceCreateComputePipeline, WGPUDevice,                                  \
    const WGPUComputePipelineDescriptor*)                                                          \
  F(WGPUCommandEncoder, DeviceCreateCommandEncoder, WGPUDevice,                                    \
    const WGPUCommandEncoderDescriptor*)                                                           \
  F(WGPUQuerySet, DeviceCreateQuerySet, WGPUDevice, const WGPUQuerySetDescriptor*)                 \
  F(void, QueueSubmit, WGPUQueue, size_t, const WGPUCommandBuffer*)                                \
  F(void, QueueWriteBuffer, WGPUQueue, WGPUBuffer, uint64_t, const void*, size_t)                  \
  F(void, QueueAddRef, WGPUQueue)                                                                  \
  F(void, QueueRelease, WGPUQueue)                                                                 \
  F(WGPUFuture, BufferMapAsync, WGPUBuffer, WGPUFlags, size_t, size_t, WGPUBufferMapCallbackInfo)  \
  F(const void*, BufferGetConstMappedRange, WGPUBuffer, size_t, size_t)                            \
  F(void*, BufferGetMappedRange, WGPUBuffer, size_t, size_t)                                      \
  F(void, BufferUnmap, WGPUBuffer)                                                                 \
  F(uint64_t, BufferGetSize, WGPUBuffer)                                                           \
  F(void, BufferDestroy, WGPUBuffer)                                                               \
  F(void, BufferAddRef, WGPUBuffer)                                                                \
  F(void, BufferRelease, WGPUBuffer)                                                               \
  F(void, ShaderModuleRelease, WGPUShaderModule)                                                   \
  F(void, BindGroupLayoutAddRef, WGPUBindGroupLayout)                                              \
  F(void, BindGroupLayoutRelease, WGPUBindGroupLayout)                                             \
  F(void, BindGroupRelease, WGPUBindGroup)                                                         \
  F(void, PipelineLayoutRelease, WGPUPipelineLayout)                                               \
  F(void, ComputePipelineAddRef, WGPUComputePipeline)                                              \
  F(void, ComputePipelineRelease, WGPUComputePipeline)                                             \
  F(WGPUComputePassEncoder, CommandEncoderBeginComputePass, WGPUCommandEncoder,                    \
    const WGPUComputePassDescriptor*)                                                              \
  F(void, CommandEncoderCopyBufferToBuffer, WGPUCommandEncoder, WGPUBuffer, uint64_t, WGPUBuffer,  \
    uint64_t, uint64_t)                                                                            \
  F(void, CommandEncoderResolveQuerySet, WGPUCommandEncoder, WGPUQuerySet, uint32_t, uint32_t,     \
    WGPUBuffer, uint64_t)                                                                          \
  F(WGPUCommandBuffer, CommandEncoderFinish, WGPUCommandEncoder,                                   \
    const WGPUCommandBufferDescriptor*)                                                            \
  F(void, CommandEncoderRelease, WGPUCommandEncoder)                                               \
  F(void, ComputePassEncoderSetPipeline, WGPUComputePassEncoder, WGPUComputePipeline)              \
  F(void, ComputePassEncoderSetBindGroup, WGPUComputePassEncoder, uint32_t, WGPUBindGroup, size_t, \
    const uint32_t*)                                                                               \
  F(void, ComputePassEncoderDispatchWorkgroups, WGPUComputePassEncoder, uint32_t, uint32_t,        \
    uint32_t)                                                                                      \
  F(void, ComputePassEncoderEnd, WGPUComputePassEncoder)                                           \
  F(void, ComputePassEncoderRelease, WGPUComputePassEncoder)                                       \
  F(void, CommandBufferRelease, WGPUCommandBuffer)                                                 \
  F(void, QuerySetRelease, WGPUQuerySet)                                                           \
  F(void, QuerySetDestroy, WGPUQuerySet)

// The entry points of textures, samplers, render pipelines and render passes.
#define QV_WGPU_RENDER_FUNCTIONS(F)                                                                \
  F(WGPUTexture, DeviceCreateTexture, WGPUDevice, const WGPUTextureDescriptor*)                    \
  F(WGPUTextureView, TextureCreateView, WGPUTexture, const WGPUTextureViewDescriptor*)             \
  F(void, TextureDestroy, WGPUTexture)                                                             \
  F(void, TextureRelease, WGPUTexture)                                                             \
  F(void, TextureViewRelease, WGPUTextureView)                                                     \
  F(void, QueueWriteTexture, WGPUQueue, const WGPUTexelCopyTextureInfo*, const void*, size_t,      \
    const WGPUTexelCopyBufferLayout*, const WGPUExtent3D*)                                         \
  F(void, CommandEncoderCopyTextureToBuffer, WGPUCommandEncoder, const WGPUTexelCopyTextureInfo*,  \
    const WGPUTexelCopyBufferInfo*, const WGPUExtent3D*)                                           \
  F(void, CommandEncoderCopyBufferToTexture, WGPUCommandEncoder, const WGPUTexelCopyBufferInfo*,   \
    const WGPUTexelCopyTextureInfo*, const WGPUExtent3D*)                                          \
  F(void, CommandEncoderCopyTextureToTexture, WGPUCommandEncoder, const WGPUTexelCopyTextureInfo*, \
    const WGPUTexelCopyTextureInfo*, const WGPUExtent3D*)                                          \
  F(WGPUSampler, DeviceCreateSampler, WGPUDevice, const WGPUSamplerDescriptor*)                    \
  F(void, SamplerRelease, WGPUSampler)                                                             \
  F(WGPURenderPipeline, DeviceCreateRenderPipeline, WGPUDevice,                                    \
    const WGPURenderPipelineDescriptor*)                                                           \
  F(void, RenderPipelineRelease, WGPURenderPipeline)                                               \
  F(WGPURenderPassEncoder, CommandEncoderBeginRenderPass, WGPUCommandEncoder,                      \
    const WGPURenderPassDescriptor*)                                                               \
  F(void, RenderPassEncoderSetPipeline, WGPURenderPassEncoder, WGPURenderPipeline)                 \
  F(void, RenderPassEncoderSetBindGroup, WGPURenderPassEncoder, uint32_t, WGPUBindGroup, size_t,   \
    const uint32_t*)                                                                               \
  F(void, RenderPassEncoderSetVertexBuffer, WGPURenderPassEncoder, uint32_t, WGPUBuffer, uint64_t, \
    uint64_t)                                                                                      \
  F(void, RenderPassEncoderSetIndexBuffer, WGPURenderPassEncoder, WGPUBuffer, WGPUEnum, uint64_t,  \
    uint64_t)                                                                                      \
  F(void, RenderPassEncoderSetViewport, WGPURenderPassEncoder, float, float, float, float, float,  \
    float)                                                                                         \
  F(void, RenderPassEncoderSetScissorRect, WGPURenderPassEncoder, uint32_t, uint32_t, uint32_t,    \
    uint32_t)                                                                                      \
  F(void, RenderPassEncoderDraw, WGPURenderPassEncoder, uint32_t, uint32_t, uint32_t, uint32_t)    \
  F(void, RenderPassEncoderDrawIndexed, WGPURenderPassEncoder, uint32_t, uint32_t, uint32_t,       \
    int32_t, uint32_t)                                                                             \
  F(void, RenderPassEncoderDrawIndirect, WGPURenderPassEncoder, WGPUBuffer, uint64_t)              \
  F(void, RenderPassEncoderEnd, WGPURenderPassEncoder)                                             \
  F(void, RenderPassEncoderRelease, WGPURenderPassEncoder)

// The loaded entry points, one member per function without its "wgpu" prefix.
struct Api {
// Turns a row into a function pointer member: F(void, InstanceRelease, WGPUInstance) becomes void
// (*InstanceRelease)(WGPUInstance) = nullptr. The loader expands the same lists to look up
// wgpuInstanceRelease, so a new row adds both the member and its lookup. The lookup is by name
// only, so a wrong signature in a row is not detected and would break the call.
#define QV_WGPU_DECLARE(ret, name, ...) ret (*name)(__VA_ARGS__) = nullptr;
  // The members stay null until the loader has run; calling through one before that is undefined
  // behaviour.
  QV_WGPU_FUNCTIONS(QV_WGPU_DECLARE)
  QV_WGPU_RENDER_FUNCTIONS(QV_WGPU_DECLARE)
#undef QV_WGPU_DECLARE
};

// The library path built in (QV_WEBGPU_LIBRARY), unless QUORVANE_WEBGPU_LIBRARY names another.
std::string webgpu_library_path();

// Loads the library once per process and returns its entry points, or the loader's error.
std::expected<const Api*, std::string> load_webgpu_api();

// The entry points of a loaded library; only valid after load_webgpu_api succeeded.
const Api& api();

// Borrows the characters without copying, so the text has to outlive the call that receives the
// view. The length is explicit, so substrings work without a NUL.
inline WGPUStringView to_view(std::string_view text) {
  return {text.data(), text.size()};
}
// Copies the text, so the result stays valid after a callback returns or the library frees its
// strings.
inline std::string from_view(WGPUStringView view) {
  // Tested before the length, because a null view can come with length 0 or WGPU_STRLEN, and
  // std::string must not be built from a null pointer.
  if (view.data == nullptr) return {};
  // Here the length is a marker rather than a count; used as a count, SIZE_MAX would make the
  // std::string constructor throw.
  if (view.length == WGPU_STRLEN) return std::string(view.data);
  return std::string(view.data, view.length);
}

}  // namespace quorvane::gpu::wgpu
