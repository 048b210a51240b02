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

// Leading base64 characters of the picture formats the native side answers bare.
const BARE_PICTURES: [prefix: string, mime: string][] = [
  ['iVBORw0KGgo', 'image/png'],
  ['/9j/', 'image/jpeg'],
  ['UklGR', 'image/webp'],
  ['R0lGOD', 'image/gif'],
];

/**
 * A picture text as an image element may show it: a data URL of an image as it is, the bare
 * base64 text of a PNG, JPEG, WebP or GIF file with its data URL prefix; anything else is no
 * picture, so no text is ever requested from the server as an address.
 */
export function pictureSource(text: unknown): string | null {
  if (typeof text !== 'string' || text === '') return null;
  if (text.startsWith('data:image/')) return text;
  const bare = BARE_PICTURES.find(([prefix]) => text.startsWith(prefix));
  return bare && /^[A-Za-z0-9+/]+={0,2}$/.test(text) ? `data:${bare[1]};base64,${text}` : null;
}
