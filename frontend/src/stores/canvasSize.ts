// The canvas size in full-scale pixels, the pixels that lengths in "px" and the resolution
// layer's size are given in: the preview is rendered at the preview scale, so its output size
// is divided by that scale; before any render the source's own size.
import { useMemo } from 'react';
import { previewOutputAtFullScale } from '../export/animationExportRules';
import { useImageStore, type ImageState } from './imageStore';

type Size = { width: number; height: number };

export function fullScaleCanvasSize(s: Pick<ImageState, 'previewOutputDimensions' | 'previewScale' | 'originalDimensions'>): Size | null {
  const preview = s.previewOutputDimensions;
  return (preview && previewOutputAtFullScale(preview, s.previewScale)) ?? s.originalDimensions;
}

export function useFullScaleCanvasSize(): Size | null {
  const previewOutputDimensions = useImageStore((s) => s.previewOutputDimensions);
  const previewScale = useImageStore((s) => s.previewScale);
  const originalDimensions = useImageStore((s) => s.originalDimensions);
  return useMemo(() => fullScaleCanvasSize({ previewOutputDimensions, previewScale, originalDimensions }), [previewOutputDimensions, previewScale, originalDimensions]);
}
