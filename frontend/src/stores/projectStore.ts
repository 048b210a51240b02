import { create } from 'zustand';

// The fields of the open project that the application shell reads; loading and saving
// documents fill them.
export interface ProjectDocument {
  name: string;
  [member: string]: unknown;
}

interface ProjectState {
  currentProject: ProjectDocument | null;
  projectPath: string | null;
  isDirty: boolean;
  isLoading: boolean;
  // Resolves true when the project was saved, false when the save failed or was cancelled.
  saveProject: () => Promise<boolean>;
  closeProject: () => void;
}

export const useProjectStore = create<ProjectState>((set) => ({
  currentProject: null,
  projectPath: null,
  isDirty: false,
  isLoading: false,
  saveProject: async () => false,
  closeProject: () => set({ currentProject: null, projectPath: null, isDirty: false }),
}));
