import { create } from 'zustand';

interface ImageState {
  originalImageData: ImageData | null;
  imageData: ImageData | null;
  originalDimensions: { width: number; height: number } | null;
  imagePath: string | null;
}

export const useImageStore = create<ImageState>(() => ({
  originalImageData: null,
  imageData: null,
  originalDimensions: null,
  imagePath: null,
}));
