// What a file is, by the extension of its name (letter case ignored).

export const PROJECT_EXTENSION = 'qvane';
export const PRESET_EXTENSION = 'qpres';
export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'tif', 'tiff'];
export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'webm', 'mkv', 'm4v', 'avi'];
export const LUT_EXTENSIONS = ['cube'];
export const MODEL_EXTENSIONS = ['glb', 'gltf', 'obj'];

export type FileKind = 'project' | 'preset' | 'image' | 'video' | 'lut' | 'model';

/**
 * Where the last separator of a path is, or -1. In a Linux path ("/" first) only "/"
 * separates, since "\" is a character of its names ("AC\DC.png"); in another path (one a
 * project made on Windows stores) either does.
 */
export function lastSeparatorOf(path: string): number {
  return path.startsWith('/') ? path.lastIndexOf('/') : Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
}

export function fileNameOf(path: string): string {
  const cut = lastSeparatorOf(path);
  return cut >= 0 ? path.slice(cut + 1) : path;
}

/** The lower-case extension, or '' for a name without a dot or ending in one. */
export function extensionOf(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return '';
  return name.slice(dot + 1).toLowerCase();
}

export function stripExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function fileKindOf(path: string): FileKind | null {
  const ext = extensionOf(path);
  if (ext === PROJECT_EXTENSION) return 'project';
  if (ext === PRESET_EXTENSION) return 'preset';
  if (IMAGE_EXTENSIONS.includes(ext)) return 'image';
  if (VIDEO_EXTENSIONS.includes(ext)) return 'video';
  if (LUT_EXTENSIONS.includes(ext)) return 'lut';
  if (MODEL_EXTENSIONS.includes(ext)) return 'model';
  return null;
}

/**
 * The file name proposed for saving a project of this name: the name is no path, so its
 * separators are left out ("AC/DC" proposes "ACDC.qvane"); a name of nothing else gives "project".
 */
export function projectFileNameFor(name: string): string {
  const stem = name.replace(/[\\/]/g, '').trim();
  return `${stem || 'project'}.${PROJECT_EXTENSION}`;
}

/** A save path that does not end in ".qvane" gets it: its last extension replaced, else appended. */
export function withProjectExtension(path: string): string {
  if (path.toLowerCase().endsWith(`.${PROJECT_EXTENSION}`)) return path;
  const name = fileNameOf(path);
  const dir = path.slice(0, path.length - name.length);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return `${dir}${stem}.${PROJECT_EXTENSION}`;
}

export function mimeOfImage(path: string): string {
  const ext = extensionOf(path);
  if (ext === 'jpg' || ext === 'jpeg') return 'image/jpeg';
  if (ext === 'tif' || ext === 'tiff') return 'image/tiff';
  return ext ? `image/${ext}` : 'image/png';
}
