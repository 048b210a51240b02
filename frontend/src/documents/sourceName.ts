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
