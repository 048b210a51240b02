// The name of the document's source file as the user knows it, for the rows that name it.
import { useProjectStore } from '../stores/projectStore';
import { fileNameOf } from './fileKinds';

interface PrimaryRecord {
  type?: unknown;
  referenceType?: unknown;
  filename?: unknown;
}

/**
 * The file name of the source image or base video at `imagePath`. A source embedded in the open
 * project is read from a temporary copy whose name is not the file's own: the project record
 * names it.
 */
export function sourceFileName(imagePath: string | null | undefined): string {
  if (!imagePath) return '';
  const project = useProjectStore.getState().currentProject as { media?: { primary?: PrimaryRecord } } | null;
  const primary = project?.media?.primary;
  const embeddedSource = primary?.type === 'image' || primary?.type === 'video';
  if (embeddedSource && primary.referenceType === 'embedded' && typeof primary.filename === 'string' && primary.filename) {
    return primary.filename;
  }
  return fileNameOf(imagePath);
}

// The working copies of embedded sources, each with the identity of the bytes it holds.
const embeddedCopies = new Map<string, string>();

/** Notes that `path` is the working copy of a source embedded in a project whose record gives
 * the checksum of the source's bytes. */
export function noteEmbeddedSourceCopy(path: string, checksum: unknown): void {
  if (typeof checksum === 'string' && checksum) embeddedCopies.set(path, `embedded:${checksum}`);
}

/** Whether `path` is the working copy of a source embedded in the open project. */
export function isEmbeddedSourceCopy(path: string): boolean {
  return embeddedCopies.has(path);
}

/**
 * The identity of the source at `imagePath` for the marks of results made from it: its path (a
 * blank canvas, held with no path or the empty one, has the empty path). A source embedded in a
 * project is read from a working copy written under a new name at every opening: it goes by
 * the checksum of its bytes, so that a result made from it still matches it after a reopening.
 */
export function sourceIdentity(imagePath: string | null | undefined): string {
  const path = imagePath ?? '';
  return embeddedCopies.get(path) ?? path;
}
