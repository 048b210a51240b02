import { create } from 'zustand';
import { invoke } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';

// The open document: its record, where it lives, whether it changed. The document actions
// (create, open, save, close, restore) live in documents/projectActions.ts and are installed
// into this store when that module loads, so the shell and other areas reach them here.

const log = createLogger('quorvane::ui::project');

export interface ProjectDocument {
  name: string;
  [member: string]: unknown;
}

export interface SaveOptions {
  name?: string;
  path?: string;
  mediaReferenceType?: string;
}

export interface ProjectActions {
  /** `analytics`: the origin and initiator the new project is recorded with (default blank, user). */
  createProject: (name?: string, analytics?: { origin?: string; initiatedBy?: 'user' | 'automatic' }) => Promise<void>;
  loadProject: (path?: string) => Promise<boolean>;
  loadExampleProject: (id: string, analytics?: { origin?: string; initiatedBy?: 'user' | 'automatic' }) => Promise<boolean>;
  saveProject: (options?: SaveOptions) => Promise<boolean>;
  saveProjectAs: (options?: Omit<SaveOptions, 'path'>) => Promise<boolean>;
  closeProject: (options?: { forceDiscardIfPromptArmed?: boolean }) => Promise<boolean>;
  collectCurrentState: (mediaReferenceType: string, path: string | null) => Promise<ProjectDocument | null>;
  restoreProjectState: (record: ProjectDocument, path: string | null, heldLock?: unknown) => Promise<void>;
  confirmDiscardOrSave: (actionWord?: string) => Promise<boolean>;
}

export interface ProjectState extends ProjectActions {
  currentProject: ProjectDocument | null;
  projectPath: string | null;
  isDirty: boolean;
  isLoading: boolean;
  error: string | null;
  isExample: boolean;
  missingMediaFallback: Record<string, unknown> | null;
  /** Raised by every change of the document, also while it is already dirty. */
  changeCount: number;
  markDirty: () => void;
  markClean: () => void;
}

/**
 * The open project as work that outlives a call (a download, an import) compares it: its
 * record's id, which saving and renaming keep (a record without one by the record itself), and
 * its file. It stays the same project while its id does and it keeps its file or gets its first
 * one; copies of one project file share the id but not the file.
 */
export interface ProjectIdentity {
  id: string | null;
  document: ProjectDocument;
  path: string | null;
}

export function currentProjectIdentity(): ProjectIdentity | null {
  const { currentProject, projectPath } = useProjectStore.getState();
  if (!currentProject) return null;
  const id = typeof currentProject.id === 'string' && currentProject.id ? currentProject.id : null;
  return { id, document: currentProject, path: projectPath };
}

/** Whether `now` is still the project `before` was; two absent projects are the same. */
export function isSameProject(before: ProjectIdentity | null, now: ProjectIdentity | null): boolean {
  if (!before || !now) return before === now;
  if (before.id !== null ? now.id !== before.id : now.document !== before.document) return false;
  return before.path === null || now.path === before.path;
}

const notInstalled = (name: string) => async (): Promise<never> => {
  throw new Error(`${name} is not ready`);
};

export const useProjectStore = create<ProjectState>((set, get) => ({
  currentProject: null,
  projectPath: null,
  isDirty: false,
  isLoading: false,
  error: null,
  isExample: false,
  missingMediaFallback: null,
  changeCount: 0,
  markDirty: () => {
    const s = get();
    set({ changeCount: s.changeCount + 1 });
    if (s.isDirty) return;
    set({ isDirty: true });
    invoke('mark_project_dirty').catch((err: unknown) =>
      log.warn('mark_project_dirty failed', { error: errorText(err) }),
    );
  },
  markClean: () => set({ isDirty: false }),
  createProject: notInstalled('createProject'),
  loadProject: notInstalled('loadProject'),
  loadExampleProject: notInstalled('loadExampleProject'),
  saveProject: notInstalled('saveProject'),
  saveProjectAs: notInstalled('saveProjectAs'),
  closeProject: notInstalled('closeProject'),
  collectCurrentState: notInstalled('collectCurrentState'),
  restoreProjectState: notInstalled('restoreProjectState'),
  confirmDiscardOrSave: async () => true,
}));

export function installProjectActions(actions: ProjectActions): void {
  useProjectStore.setState(actions);
}
