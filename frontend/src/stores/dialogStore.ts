import { create } from 'zustand';

type InspectorPanel = 'projectControlsPanelOpen' | 'canvasOutputPanelOpen' | 'audioPanelOpen';
type LibraryPanel = 'presetsDialogOpen' | 'stockMediaPanelOpen' | 'bundledAssetsPanelOpen';

const INSPECTORS: InspectorPanel[] = ['projectControlsPanelOpen', 'canvasOutputPanelOpen', 'audioPanelOpen'];
const LIBRARIES: LibraryPanel[] = ['presetsDialogOpen', 'stockMediaPanelOpen', 'bundledAssetsPanelOpen'];

export interface DialogState {
  projectControlsPanelOpen: boolean;
  canvasOutputPanelOpen: boolean;
  audioPanelOpen: boolean;
  presetsDialogOpen: boolean;
  stockMediaPanelOpen: boolean;
  bundledAssetsPanelOpen: boolean;
  /** The 3D scene object the assets panel replaces, when opened from a model picker. */
  bundledAssetTarget: { sceneId: string; nodeId: string } | null;
  presetsSelectedId: string | null;
  presetsPendingSaveItemIds: string[] | null;
  saveDialogOpen: boolean;
  saveDialogMode: 'save' | 'saveAs';
  missingMediaDialogOpen: boolean;
  emptyProjectDialogOpen: boolean;
  exportDialogOpen: boolean;
  exportDialogKind: 'still' | 'animation';
  settingsDialogOpen: boolean;
  settingsInitialSection: string | null;
  /** Raised by every request to open the settings, so that a request while open selects its tab. */
  settingsOpenRequest: number;
  canvasSizeDialogOpen: boolean;
  smartPresetBuilderItemIds: string[] | null;
  activeTour: string | null;
  tourStepTargetId: string | null;

  toggleInspector: (panel: InspectorPanel) => void;
  openInspector: (panel: InspectorPanel) => void;
  closeInspector: (panel: InspectorPanel) => void;
  toggleLibrary: (panel: LibraryPanel) => void;
  openLibrary: (panel: LibraryPanel, bundledAssetTarget?: { sceneId: string; nodeId: string } | null) => void;
  closeLibrary: (panel: LibraryPanel) => void;
  closeAllPanels: () => void;
  /** Opens the presets panel with no selection; with layer ids its form saves those layers. */
  openPresetsDialog: (saveItemIds?: string[]) => void;
  openSaveDialog: (mode: 'save' | 'saveAs') => void;
  closeSaveDialog: () => void;
  openSettingsDialog: (section?: string | null) => void;
  closeSettingsDialog: () => void;
  openExportDialog: (kind: 'still' | 'animation') => void;
  closeExportDialog: () => void;
  setCanvasSizeDialogOpen: (open: boolean) => void;
  setMissingMediaDialogOpen: (open: boolean) => void;
  setEmptyProjectDialogOpen: (open: boolean) => void;
  setSmartPresetBuilderItemIds: (ids: string[] | null) => void;
  setActiveTour: (tour: string | null) => void;
  setTourStepTargetId: (id: string | null) => void;
}

function onlyInspector(panel: InspectorPanel | null): Pick<DialogState, InspectorPanel> {
  return Object.fromEntries(INSPECTORS.map((p) => [p, p === panel])) as Pick<DialogState, InspectorPanel>;
}

/**
 * One library panel open (or none). The assets panel's replace target belongs to the one
 * opening from a 3D scene's model picker (`openLibrary` with the target): any other opening
 * or closing drops it, so that the panel opened later adds assets instead of replacing that
 * scene object.
 */
function onlyLibrary(panel: LibraryPanel | null): Partial<DialogState> {
  const next: Partial<DialogState> = Object.fromEntries(LIBRARIES.map((p) => [p, p === panel]));
  next.bundledAssetTarget = null;
  if (panel !== 'presetsDialogOpen') {
    next.presetsSelectedId = null;
    next.presetsPendingSaveItemIds = null;
  }
  return next;
}

export const useDialogStore = create<DialogState>((set, get) => ({
  projectControlsPanelOpen: false,
  canvasOutputPanelOpen: false,
  audioPanelOpen: false,
  presetsDialogOpen: false,
  stockMediaPanelOpen: false,
  bundledAssetsPanelOpen: false,
  bundledAssetTarget: null,
  presetsSelectedId: null,
  presetsPendingSaveItemIds: null,
  saveDialogOpen: false,
  saveDialogMode: 'save',
  missingMediaDialogOpen: false,
  emptyProjectDialogOpen: false,
  exportDialogOpen: false,
  exportDialogKind: 'still',
  settingsDialogOpen: false,
  settingsInitialSection: null,
  settingsOpenRequest: 0,
  canvasSizeDialogOpen: false,
  smartPresetBuilderItemIds: null,
  activeTour: null,
  tourStepTargetId: null,

  toggleInspector: (panel) => set(onlyInspector(get()[panel] ? null : panel)),
  openInspector: (panel) => set(onlyInspector(panel)),
  closeInspector: (panel) => set({ [panel]: false }),
  toggleLibrary: (panel) => set(onlyLibrary(get()[panel] ? null : panel)),
  openLibrary: (panel, bundledAssetTarget) =>
    set({
      ...onlyLibrary(panel),
      ...(panel === 'bundledAssetsPanelOpen' ? { bundledAssetTarget: bundledAssetTarget ?? null } : {}),
    }),
  closeLibrary: (panel) =>
    set(
      panel === 'presetsDialogOpen'
        ? { presetsDialogOpen: false, presetsSelectedId: null, presetsPendingSaveItemIds: null }
        : panel === 'bundledAssetsPanelOpen'
          ? { bundledAssetsPanelOpen: false, bundledAssetTarget: null }
          : { [panel]: false },
    ),
  closeAllPanels: () => set({ ...onlyInspector(null), ...onlyLibrary(null) }),
  openPresetsDialog: (saveItemIds) =>
    set({ ...onlyLibrary('presetsDialogOpen'), presetsSelectedId: null, presetsPendingSaveItemIds: saveItemIds?.length ? [...saveItemIds] : null }),
  openSaveDialog: (mode) => set({ saveDialogOpen: true, saveDialogMode: mode }),
  closeSaveDialog: () => set({ saveDialogOpen: false }),
  openSettingsDialog: (section) =>
    set({ settingsDialogOpen: true, settingsInitialSection: section ?? null, settingsOpenRequest: get().settingsOpenRequest + 1 }),
  closeSettingsDialog: () => set({ settingsDialogOpen: false }),
  openExportDialog: (kind) => set({ exportDialogOpen: true, exportDialogKind: kind }),
  closeExportDialog: () => set({ exportDialogOpen: false }),
  setCanvasSizeDialogOpen: (open) => set({ canvasSizeDialogOpen: open }),
  setMissingMediaDialogOpen: (open) => set({ missingMediaDialogOpen: open }),
  setEmptyProjectDialogOpen: (open) => set({ emptyProjectDialogOpen: open }),
  setSmartPresetBuilderItemIds: (ids) =>
    set({ smartPresetBuilderItemIds: ids ? [...new Set(ids)] : null }),
  setActiveTour: (tour) => set({ activeTour: tour }),
  setTourStepTargetId: (id) => set({ tourStepTargetId: id }),
}));
