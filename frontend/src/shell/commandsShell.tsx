// The shell's commands: the File, Edit, Layer, Canvas, Audio, View and Help items with their
// shortcuts and availability, the window shortcut dispatcher, the arrow-key nudge and the
// native menu's command events.
import { useEffect } from 'react';
import { closeProject } from '../documents/projectActions';
import { pickMediaAsNewDocument, pickProject } from '../documents/openMedia';
import { isValidStoredEndpointId } from '../effects/catalogue';
import { addEndpoint } from '../effects/addEndpoint';
import { addImagePlaneScene, addPrimitiveScene, addTextScene } from '../components/effects/scene3d/addScene';
import { addSceneFromFile } from '../components/effects/scene3d/sceneImports';
import { recordHistoryStep, useHistoryStore } from '../history/historyStore';
import * as layers from '../layers/actions';
import { useDialogStore } from '../stores/dialogStore';
import { useImageStore } from '../stores/imageStore';
import { findItem, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { setEffectEndpointValidator, useSettingsStore } from '../stores/settingsStore';
import { useTimelineStore, type PreviewMode } from '../stores/timelineStore';
import { openDocumentation } from '../help/docs';
import { checkForUpdatesCommand } from '../help/updates/updateStore';
import { openSupportDialog, saveDiagnosticLogs } from '../support/SupportHost';
import { isEditableTarget, registerCommand, runCommand, useShortcutDispatcher, type Command } from './commands';
import { useNativeEvent } from './listeners';
import { useNativeMenuBridge } from './nativeMenu';
import { detailWithUnavailable } from './commandAvailability';
import { canCopyOrCut, canPaste, timelinePasteTrack } from './editTargets';
import { pasteCopiedKeyframe } from '../timeline/layerAnimation';
import { pasteFailed } from '../timeline/parameterActions';
import { notify, reportError, reportWarning } from './notify';
import { errorText } from './commandErrors';
import { canvasOutput } from '../output/canvasOutput';
import { translationFrame } from '../canvas/overlays/geometry';
import { clampTranslate } from '../canvas/overlays/transformOps';
import { gizmoDefinition } from '../canvas/overlays/gizmoDefinitions';
import { canvasSizeNow, compositionRatioNow } from '../canvas/overlays/overlayState';
import { audioInputRoom, baseVideoHasAudio, selectedLayerWithAudio } from '../audio/layerAudio';

// The audio area loads with the timeline; its commands reach it when run.
const audio = () => import('../audio/audioRuntime');

export const SAVE_DIALOG_SUBMIT_EVENT = 'quorvane:project-save-dialog-submit';

// Export runs belong to the export dialogs; each installs its check here, and an export runs
// while any of them says so.
const exportChecks = new Set<() => boolean>();
const exportRunning = () => [...exportChecks].some((check) => check());
export function setExportRunningCheck(check: () => boolean): void {
  exportChecks.add(check);
}

const hasImage = () => useImageStore.getState().originalImageData !== null;
const idle = () => !exportRunning();
const editable = () => hasImage() && idle();
const hasSelection = () => useLayerStackStore.getState().selectedEffectIds.length > 0;

// The selected audio input of the timeline while the mix has room for another.
function audioInputToDuplicate(): string | null {
  const id = useTimelineStore.getState().selectedTimelineAudioInputId;
  return id && audioInputRoom() ? id : null;
}

// The Canvas Output window, as the Canvas Output inspector's switch turns it on and off.
const outputWindowOpen = () => ['open', 'opening'].includes(canvasOutput.getStatus());
function switchOutputWindow(open: boolean): Promise<unknown> {
  return canvasOutput
    .setEnabled(open)
    .catch((err: unknown) => reportWarning(open ? "Couldn't change canvas output window" : "Couldn't close canvas output window", errorText(err)));
}

/** Save: submits an open save dialog, else saves to the path or opens the dialog. */
export async function saveCommand(mode: 'save' | 'saveAs'): Promise<void> {
  const dialogs = useDialogStore.getState();
  if (dialogs.saveDialogOpen) {
    window.dispatchEvent(new CustomEvent(SAVE_DIALOG_SUBMIT_EVENT));
    return;
  }
  const project = useProjectStore.getState();
  if (mode === 'save' && project.projectPath && !project.isExample) {
    try {
      await project.saveProject();
      notify('success', 'Project saved');
    } catch (err) {
      reportError('Project save failed', detailWithUnavailable("quorvane couldn't write the project to disk.", err), err, {
        remediation: 'Check disk space and write permission, then retry. Your in-memory stack is still intact.',
        dedupKey: 'project-save',
      });
    }
    return;
  }
  dialogs.openSaveDialog(mode);
}

/** Copy or cut: the timeline's selected keyframes or preset regions, else the selected layers. */
export function copyCommand(cut: boolean): void {
  const a = useTimelineStore.getState();
  const keyframes = a.selectedTimelineKeyframes;
  const regions = a.selectedTimelinePresetInstances;
  if (keyframes.length > 0) {
    a.copyKeyframes(keyframes);
    if (cut) a.removeKeyframes(keyframes);
  } else if (regions.length > 0) {
    a.copyRegions(regions);
    if (cut) a.deleteRegions(regions);
  } else if (cut) layers.cutSelected();
  else layers.copySelected();
}

/** Paste: the copied keyframe onto the selected keyframe's track when it fits, else the copied layers. */
export async function pasteCommand(): Promise<void> {
  const trackId = timelinePasteTrack();
  if (trackId === null) {
    await layers.pasteCopiedLayers();
    return;
  }
  await pasteCopiedKeyframe(() => trackId).catch(pasteFailed);
}

function setPreview(mode: PreviewMode) {
  useTimelineStore.getState().setPreviewMode(mode);
}

const CYCLE: Record<PreviewMode, PreviewMode> = { still: 'animation', animation: 'realtime', realtime: 'still' };

// ---- Layer selection through the visible order ----

function visibleOrder(items: StackItem[]): string[] {
  const out: string[] = [];
  const walk = (list: StackItem[]) => {
    // As the Layers panel shows them: "bottom-to-top" lists each level from its last item up.
    const ordered = useSettingsStore.getState().layerStackOrder === 'top-to-bottom' ? list : [...list].reverse();
    for (const item of ordered) {
      out.push(item.id);
      if (item.kind === 'group' && item.collapsed !== true && item.children) walk(item.children);
    }
  };
  walk(items);
  return out;
}

export function selectNeighbour(direction: 1 | -1): void {
  const s = useLayerStackStore.getState();
  const order = visibleOrder(s.items);
  if (order.length === 0) return;
  if (!s.selectedEffectId) {
    s.select([order[0]]);
    return;
  }
  const at = order.indexOf(s.selectedEffectId);
  const next = order[at + direction];
  if (at < 0 || next === undefined) return;
  s.select([next]);
}

// ---- Arrow-key nudge ----

interface Transform {
  translate?: { x?: number; y?: number };
  [member: string]: unknown;
}

// The layers of an item's mask group, where the stack keeps them.
function maskLayersOf(item: StackItem): StackItem[] {
  return (item.mask as { children?: StackItem[] } | undefined)?.children ?? [];
}

function lockedPath(items: StackItem[], id: string, ancestorsLocked = false): boolean | null {
  for (const item of items) {
    const locked = ancestorsLocked || item.locked === true;
    if (item.id === id) return locked;
    const inner =
      lockedPath(item.children ?? [], id, locked) ??
      lockedPath(item.maskChildren ?? [], id, locked) ??
      lockedPath(maskLayersOf(item), id, locked);
    if (inner !== null) return inner;
  }
  return null;
}

/**
 * The size (pixels) a layer's translation is measured in, as the transform box moves it: the
 * canvas, or the smaller composition a Free Transform moves (an image's own size plays no part).
 */
function localSize(item: StackItem): { width: number; height: number } {
  const canvas = canvasSizeNow() ?? useImageStore.getState().originalDimensions ?? { width: 1, height: 1 };
  const def = gizmoDefinition(item, canvas, null, compositionRatioNow(item.id, canvas));
  return def ? translationFrame(def.box, canvas) : canvas;
}

/** Moves the selected layers by whole pixels; false when the key does not apply. */
export function nudgeSelection(dx: number, dy: number): boolean {
  if (useTimelineStore.getState().isAnimationMode) return false;
  const s = useLayerStackStore.getState();
  const ids = s.selectedEffectIds;
  if (ids.length === 0) return false;
  const targets: StackItem[] = [];
  for (const id of ids) {
    const item = findItem(s.items, id);
    const transform = (item?.parameters as { transform?: Transform } | undefined)?.transform;
    if (!item || !transform || typeof transform !== 'object' || lockedPath(s.items, id) !== false) return false;
    targets.push(item);
  }
  const moved = new Map<string, Transform>();
  for (const item of targets) {
    const t = (item.parameters as { transform: Transform }).transform;
    const size = localSize(item);
    const at = t.translate ?? {};
    // The position stays within the transform's range, as a drag of the layer keeps it: a
    // position past it would jump back into range at the next drag.
    moved.set(item.id, { ...t, translate: { x: clampTranslate((at.x ?? 0.5) + dx / size.width), y: clampTranslate((at.y ?? 0.5) + dy / size.height) } });
  }
  const update = (list: StackItem[]): StackItem[] =>
    list.map((item) => {
      let next = item;
      const t = moved.get(item.id);
      if (t) next = { ...next, parameters: { ...(next.parameters as object), transform: t } };
      if (next.children) next = { ...next, children: update(next.children) };
      if (next.maskChildren) next = { ...next, maskChildren: update(next.maskChildren) };
      const mask = next.mask as { children?: StackItem[] } | undefined;
      if (mask?.children) next = { ...next, mask: { ...mask, children: update(mask.children) } } as StackItem;
      return next;
    });
  useLayerStackStore.setState({ items: update(s.items) });
  const label = targets.length === 1 ? `Nudged ${targets[0].name || 'layer'}` : `Nudged ${targets.length} layers`;
  recordHistoryStep(label, `gizmo::nudge::${targets.map((t) => t.id).join('|')}`);
  return true;
}

const ARROWS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

// Focused controls whose own keyboard use includes the arrow keys (lists, switches, sliders,
// menus, tabs): there the arrows act on the control, not on the layers.
const ARROW_KEY_CONTROLS =
  'input, select, [role="slider"], [role="switch"], [role="radio"], [role="radiogroup"], [role="combobox"], [role="listbox"], [role="option"], [role="menu"], [role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"], [role="tab"], [role="tablist"], [role="spinbutton"]';

function ownsArrowKeys(target: EventTarget | null): boolean {
  return typeof (target as Element | null)?.closest === 'function' && (target as Element).closest(ARROW_KEY_CONTROLS) !== null;
}

export function handleNudgeKeyDown(event: KeyboardEvent): void {
  const dir = ARROWS[event.key];
  if (!dir || event.metaKey || event.ctrlKey || event.altKey) return;
  if (isEditableTarget(event.target) || isEditableTarget(document.activeElement)) return;
  // A control that already used the key keeps it to itself.
  if (event.defaultPrevented || ownsArrowKeys(event.target) || ownsArrowKeys(document.activeElement)) return;
  const step = event.shiftKey ? 10 : 1;
  if (nudgeSelection(dir[0] * step, dir[1] * step)) event.preventDefault();
}

// ---- The table ----

type Row = Omit<Command, 'handler'> & { handler: () => unknown };

function shellCommands(): Row[] {
  const d = () => useDialogStore.getState();
  const rows: Row[] = [
    { id: 'project.empty', label: 'New project', shortcut: 'CmdOrCtrl+N', menuPath: ['File', 'New project'], enabled: idle, handler: () => d().setEmptyProjectDialogOpen(true) },
    { id: 'project.fromMedia', label: 'New from media', menuPath: ['File', 'New from media'], enabled: idle, handler: pickMediaAsNewDocument },
    { id: 'project.open', label: 'Open Project', shortcut: 'CmdOrCtrl+O', menuPath: ['File', 'Open Project'], enabled: idle, handler: pickProject },
    // A held key saves once: each repeat would write the whole project again beside the save still writing.
    { id: 'project.save', label: 'Save', shortcut: 'CmdOrCtrl+S', menuPath: ['File', 'Save'], enabled: editable, repeatable: false, handler: () => saveCommand('save') },
    { id: 'project.saveAs', label: 'Save As', shortcut: 'CmdOrCtrl+Shift+S', menuPath: ['File', 'Save As'], enabled: editable, repeatable: false, handler: () => saveCommand('saveAs') },
    {
      id: 'project.relinkMedia',
      label: 'Missing media…',
      menuPath: ['File', 'Missing media…'],
      enabled: () => editable() && !useProjectStore.getState().isLoading,
      handler: () => d().setMissingMediaDialogOpen(true),
    },
    {
      id: 'project.close',
      label: 'Close Project',
      shortcut: 'CmdOrCtrl+W',
      menuPath: ['File', 'Close Project'],
      enabled: editable,
      // Pressed again after the question opened, it discards the changes: holding the key down
      // must not do that on its own.
      repeatable: false,
      handler: async () => {
        const closed = await closeProject({ forceDiscardIfPromptArmed: true });
        if (closed) useImageStore.getState().clearImage();
      },
    },
    { id: 'project.export', label: 'Export Still Image', shortcut: 'CmdOrCtrl+E', menuPath: ['File', 'Export Still Image'], enabled: editable, handler: () => d().openExportDialog('still') },
    {
      id: 'animation.exportVideo',
      label: 'Export Animation',
      shortcut: 'CmdOrCtrl+Shift+E',
      menuPath: ['File', 'Export Animation'],
      enabled: () => editable() && useTimelineStore.getState().isAnimationMode,
      handler: () => d().openExportDialog('animation'),
    },
    { id: 'app.about', label: 'About quorvane', menuPath: ['quorvane', 'About quorvane'], handler: () => d().openSettingsDialog('about') },
    { id: 'app.settings', label: 'Settings', shortcut: 'CmdOrCtrl+,', menuPath: ['quorvane', 'Settings'], handler: () => d().openSettingsDialog() },
    {
      id: 'app.presets',
      label: 'Effect Presets',
      shortcut: 'CmdOrCtrl+Shift+P',
      menuPath: ['quorvane', 'Presets', 'Effect Presets'],
      enabled: () => useProjectStore.getState().currentProject !== null || hasImage(),
      // A toggle: the repeats of a held key would open and close the panel in turn.
      repeatable: false,
      handler: () => d().toggleLibrary('presetsDialogOpen'),
    },
    // Each run opens the guide in the web browser: a held key would open it once per repeat.
    { id: 'app.help', label: 'User Guide', shortcut: 'Shift+?', menuPath: ['Help', 'User Guide'], repeatable: false, handler: () => openDocumentation() },
    { id: 'app.onlineDocumentation', label: 'Online Documentation', menuPath: ['Help', 'Online Documentation'], handler: () => openDocumentation() },
    { id: 'app.checkForUpdates', label: 'Check for Updates…', menuPath: ['Help', 'Check for Updates…'], handler: checkForUpdatesCommand },
    { id: 'app.contactSupport', label: 'Contact support…', menuPath: ['Help', 'Contact support…'], handler: () => openSupportDialog() },
    { id: 'app.reportBug', label: 'Report a bug…', menuPath: ['Help', 'Report a bug…'], handler: () => openSupportDialog('bug') },
    { id: 'app.exportLogs', label: 'Save diagnostic logs…', menuPath: ['Help', 'Save diagnostic logs…'], handler: saveDiagnosticLogs },
    // With nothing to undo or redo the keys still belong to the editor: the browser's own text
    // undo would put back text in a field the user has left (and focus it).
    { id: 'edit.undo', label: 'Undo', shortcut: 'CmdOrCtrl+Z', menuPath: ['Edit', 'Undo'], keepsKeyWhenDisabled: true, enabled: () => useHistoryStore.getState().canUndo, handler: () => useHistoryStore.getState().undo() },
    { id: 'edit.redo', label: 'Redo', shortcut: 'CmdOrCtrl+Shift+Z', menuPath: ['Edit', 'Redo'], keepsKeyWhenDisabled: true, enabled: () => useHistoryStore.getState().canRedo, handler: () => useHistoryStore.getState().redo() },
    { id: 'edit.copy', label: 'Copy', shortcut: 'CmdOrCtrl+C', menuPath: ['Edit', 'Copy'], enabled: canCopyOrCut, handler: () => copyCommand(false) },
    { id: 'edit.cut', label: 'Cut', shortcut: 'CmdOrCtrl+X', menuPath: ['Edit', 'Cut'], enabled: canCopyOrCut, handler: () => copyCommand(true) },
    { id: 'edit.paste', label: 'Paste', shortcut: 'CmdOrCtrl+V', menuPath: ['Edit', 'Paste'], enabled: canPaste, handler: pasteCommand },
    {
      id: 'edit.duplicate',
      label: 'Duplicate',
      shortcut: 'CmdOrCtrl+D',
      menuPath: ['Edit', 'Duplicate'],
      enabled: () => audioInputToDuplicate() !== null || hasSelection(),
      handler: async () => {
        const input = audioInputToDuplicate();
        if (input === null) layers.duplicateSelected();
        else (await audio()).duplicateAudioClip(input);
      },
    },
    { id: 'edit.delete', label: 'Delete Layer', shortcut: 'Delete', menuPath: ['Edit', 'Delete Layer'], enabled: hasSelection, handler: () => layers.deleteSelection() },
    ...(
      [
        ['layer.addImage', 'Image', 'media.image'],
        ['layer.addVideo', 'Video', 'media.video'],
        ['layer.addLiveVideo', 'Live Video', 'media.live'],
        ['layer.addText', 'Text', 'text'],
        ['layer.addShape', 'Shape', 'shape'],
        ['layer.addBrush', 'Brush', 'brush'],
      ] as const
    ).map(([id, label, endpoint]) => ({ id, label, menuPath: ['Layer', label], enabled: editable, handler: () => addEndpoint(endpoint) })),
    { id: 'layer.groupSelection', label: 'Group Selected Layers', menuPath: ['Layer', 'Group Selected Layers'], enabled: () => editable() && hasSelection(), handler: () => layers.groupSelected() },
    {
      id: 'layer.ungroup',
      label: 'Ungroup',
      menuPath: ['Layer', 'Ungroup'],
      enabled: () => {
        const s = useLayerStackStore.getState();
        return editable() && s.selectedEffectIds.length === 1 && findItem(s.items, s.selectedEffectIds[0])?.kind === 'group';
      },
      handler: () => layers.ungroupLayer(useLayerStackStore.getState().selectedEffectIds[0]),
    },
    { id: 'layer.enableSelection', label: 'Enable Selected Layers', menuPath: ['Layer', 'Enable Selected Layers'], enabled: () => editable() && hasSelection(), handler: () => layers.setEnabledFor(useLayerStackStore.getState().selectedEffectIds, true) },
    { id: 'layer.disableSelection', label: 'Disable Selected Layers', menuPath: ['Layer', 'Disable Selected Layers'], enabled: () => editable() && hasSelection(), handler: () => layers.setEnabledFor(useLayerStackStore.getState().selectedEffectIds, false) },
    { id: 'layer.addPortalPair', label: 'Portal Pair', menuPath: ['Layer', 'Portal Pair'], enabled: editable, handler: () => layers.addPortalSplit() },
    ...(
      [
        ['layer.add3dScene', '3D Canvas', () => addImagePlaneScene()],
        ['layer.add3dModel', '3D Model', () => addPrimitiveScene('cube')],
        ['layer.add3dText', '3D Text', () => addTextScene()],
        ['layer.add3dSvg', '3D SVG', () => addSceneFromFile('svg')],
        ['layer.import3dModel', 'Import 3D Model…', () => addSceneFromFile('model')],
      ] as const
    ).map(([id, label, add]) => ({ id, label, menuPath: ['Layer', '3D', label], enabled: hasImage, handler: () => void add() })),
    { id: 'image.canvasSize', label: 'Canvas Size…', shortcut: 'CmdOrCtrl+Alt+C', menuPath: ['Canvas', 'Canvas Size…'], enabled: hasImage, handler: () => d().setCanvasSizeDialogOpen(true) },
    { id: 'canvas.outputPanel', label: 'Canvas Output Controls', menuPath: ['Canvas', 'Canvas Output Controls'], enabled: editable, handler: () => d().toggleInspector('canvasOutputPanelOpen') },
    {
      id: 'canvas.openOutput',
      label: 'Open Output Window',
      menuPath: ['Canvas', 'Open Output Window'],
      enabled: () => editable() && useTimelineStore.getState().previewMode === 'realtime' && canvasOutput.getStatus() === 'closed',
      handler: () => switchOutputWindow(true),
    },
    { id: 'canvas.closeOutput', label: 'Close Output Window', menuPath: ['Canvas', 'Close Output Window'], enabled: outputWindowOpen, handler: () => switchOutputWindow(false) },
    {
      id: 'canvas.toggleEditorPreview',
      label: 'Toggle Editor Canvas',
      menuPath: ['Canvas', 'Toggle Editor Canvas'],
      enabled: () => editable() && useTimelineStore.getState().previewMode === 'realtime',
      handler: () => useImageStore.getState().setEditorPreviewHidden(!useImageStore.getState().editorPreviewHidden),
    },
    {
      id: 'canvas.toggleHandles',
      label: 'Toggle On-Canvas Handles',
      menuPath: ['Canvas', 'Toggle On-Canvas Handles'],
      enabled: editable,
      handler: () => useSettingsStore.getState().setShowPositionHandles(!useSettingsStore.getState().showPositionHandles),
    },
    { id: 'audio.controls', label: 'Audio Controls', menuPath: ['Audio', 'Audio Controls'], enabled: editable, handler: () => d().toggleInspector('audioPanelOpen') },
    { id: 'audio.addFiles', label: 'Add Audio Files…', menuPath: ['Audio', 'Add Audio Files…'], enabled: () => editable() && audioInputRoom(), handler: () => void audio().then((m) => m.pickAudioFiles()) },
    { id: 'audio.addBaseVideo', label: 'Add Base Video Audio', menuPath: ['Audio', 'Add Base Video Audio'], enabled: () => editable() && audioInputRoom() && baseVideoHasAudio(), handler: () => void audio().then((m) => m.attachDocumentVideoAudio()) },
    {
      id: 'audio.addSelectedVideo',
      label: 'Add Selected Layer Audio',
      menuPath: ['Audio', 'Add Selected Layer Audio'],
      enabled: () => editable() && audioInputRoom() && selectedLayerWithAudio() !== null,
      handler: () => void audio().then((m) => m.attachSelectedLayerAudio()),
    },
    { id: 'audio.remove', label: 'Remove Audio', menuPath: ['Audio', 'Remove Audio'], enabled: () => editable() && useTimelineStore.getState().audioSource !== null, handler: () => void audio().then((m) => m.detachAudio()) },
    // A held Ctrl+T steps one mode on, not round the cycle at the key-repeat rate.
    { id: 'animation.toggleMode', label: 'Cycle preview mode', shortcut: 'CmdOrCtrl+T', repeatable: false, enabled: hasImage, handler: () => setPreview(CYCLE[useTimelineStore.getState().previewMode]) },
    { id: 'preview.still', label: 'Still Mode', menuPath: ['View', 'Still Mode'], enabled: hasImage, handler: () => setPreview('still') },
    { id: 'preview.video', label: 'Video Mode', menuPath: ['View', 'Video Mode'], enabled: hasImage, handler: () => setPreview('animation') },
    { id: 'preview.live', label: 'Live Mode', menuPath: ['View', 'Live Mode'], enabled: hasImage, handler: () => setPreview('realtime') },
    { id: 'layers.selectAbove', label: 'Select Layer Above', shortcut: 'Alt+[', handler: () => selectNeighbour(-1) },
    { id: 'layers.selectBelow', label: 'Select Layer Below', shortcut: 'Alt+]', handler: () => selectNeighbour(1) },
    ...(
      [
        ['dev.window.recording.1280x720', 'Recording Size: 1280 × 720', '1'],
        ['dev.window.recording.1600x900', 'Recording Size: 1600 × 900', '2'],
        ['dev.window.recording.1920x1080', 'Recording Size: 1920 × 1080', '3'],
        ['dev.window.recording.default', 'Recording Size: Default (1200 × 1000)', '4'],
      ] as const
    ).map(([id, label, key]) => ({
      id,
      label,
      shortcut: `CmdOrCtrl+Alt+${key}`,
      menuPath: ['Window', label],
      enabled: () => false,
      visible: () => false,
      handler: () => {},
    })),
  ];
  return rows;
}

export function registerShellCommands(): () => void {
  const removals = shellCommands().map((row) => registerCommand(row));
  return () => {
    for (const remove of removals) remove();
  };
}

/** Mounted once by the editor view: the commands, the dispatchers and the native menu events. */
export function ShellCommands() {
  useShortcutDispatcher();
  useNativeMenuBridge();
  useEffect(() => {
    setEffectEndpointValidator(isValidStoredEndpointId);
    const remove = registerShellCommands();
    window.addEventListener('keydown', handleNudgeKeyDown);
    return () => {
      remove();
      window.removeEventListener('keydown', handleNudgeKeyDown);
    };
  }, []);
  useNativeEvent<string>('menu:command', (event) => void runCommand(String(event.payload)));
  return null;
}
