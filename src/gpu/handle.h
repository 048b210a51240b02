// Move-only owner of one WebGPU object: releases its reference exactly once.
#pragma once

#include <utility>

#include "gpu/webgpu_api.h"

namespace quorvane::gpu {

// `Release` is a pointer to a member of wgpu::Api, fixed at compile time. Each kind of object
// therefore gets its own handle type tied to its release function, and the handle stores nothing
// but the raw pointer.
template <typename T, auto Release>
class GpuHandle {
public:
  GpuHandle() = default;
  // Takes over the caller's reference without adding one, so `raw` must not be released elsewhere.
  explicit GpuHandle(T raw) : raw_(raw) {}
  GpuHandle(const GpuHandle&) = delete;
  GpuHandle& operator=(const GpuHandle&) = delete;
  GpuHandle(GpuHandle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  GpuHandle& operator=(GpuHandle&& other) noexcept {
    // Without this check a self-move would release the object and leave the handle null.
    if (this != &other) {
      reset();
      raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
  }
  ~GpuHandle() { reset(); }

  // Lends the pointer; it must not be used after the handle is reset, reassigned or destroyed
  // unless something else holds a reference.
  T get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  void reset() {
    // The member is nulled before the release call runs, so a second reset, or the destructor
    // after a reset, does nothing.
    if (raw_ != nullptr) (wgpu::api().*Release)(std::exchange(raw_, nullptr));
  }

private:
  T raw_ = nullptr;
};

using InstanceHandle = GpuHandle<wgpu::WGPUInstance, &wgpu::Api::InstanceRelease>;
using AdapterHandle = GpuHandle<wgpu::WGPUAdapter, &wgpu::Api::AdapterRelease>;
using DeviceHandle = GpuHandle<wgpu::WGPUDevice, &wgpu::Api::DeviceRelease>;
using QueueHandle = GpuHandle<wgpu::WGPUQueue, &wgpu::Api::QueueRelease>;
using BufferHandle = GpuHandle<wgpu::WGPUBuffer, &wgpu::Api::BufferRelease>;
using ShaderModuleHandle = GpuHandle<wgpu::WGPUShaderModule, &wgpu::Api::ShaderModuleRelease>;
using BindGroupLayoutHandle =
    GpuHandle<wgpu::WGPUBindGroupLayout, &wgpu::Api::BindGroupLayoutRelease>;
using BindGroupHandle = GpuHandle<wgpu::WGPUBindGroup, &wgpu::Api::BindGroupRelease>;
using PipelineLayoutHandle = GpuHandle<wgpu::WGPUPipelineLayout, &wgpu::Api::PipelineLayoutRelease>;
using ComputePipelineHandle =
    GpuHandle<wgpu::WGPUComputePipeline, &wgpu::Api::ComputePipelineRelease>;
using CommandEncoderHandle = GpuHandle<wgpu::WGPUCommandEncoder, &wgpu::Api::CommandEncoderRelease>;
using ComputePassHandle =
    GpuHandle<wgpu::WGPUComputePassEncoder, &wgpu::Api::ComputePassEncoderRelease>;
using CommandBufferHandle = GpuHandle<wgpu::WGPUCommandBuffer, &wgpu::Api::CommandBufferRelease>;
using QuerySetHandle = GpuHandle<wgpu::WGPUQuerySet, &wgpu::Api::QuerySetRelease>;

}  // namespace quorvane::gpu
