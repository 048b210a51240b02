// The project thumbnail: the longer side at most 256 pixels, a JPEG data URL of quality 0.7.

export const THUMBNAIL_MAX_SIDE = 256;

export function thumbnailSize(width: number, height: number): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= THUMBNAIL_MAX_SIDE) return { width, height };
  const scale = THUMBNAIL_MAX_SIDE / longer;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** The JPEG data URL of the frame, or null when it cannot be made. */
export function makeThumbnail(frame: ImageData | null): string | null {
  if (!frame || typeof document === 'undefined') return null;
  try {
    const source = document.createElement('canvas');
    source.width = frame.width;
    source.height = frame.height;
    const sctx = source.getContext('2d');
    if (!sctx) return null;
    sctx.putImageData(frame, 0, 0);
    const size = thumbnailSize(frame.width, frame.height);
    const target = document.createElement('canvas');
    target.width = size.width;
    target.height = size.height;
    const ctx = target.getContext('2d');
    if (!ctx) return null;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'medium';
    ctx.drawImage(source, 0, 0, size.width, size.height);
    const url = target.toDataURL('image/jpeg', 0.7);
    return url.startsWith('data:image/jpeg') ? url : null;
  } catch {
    return null;
  }
}
