// The native menu's side of the registry on macOS hosts: the enabled state of every command
// sent with `sync_menu_availability`, and the document's copy, cut and paste events routed to
// the Edit commands. Other hosts have no native menu bar to keep in step.
import { useEffect } from 'react';
import { invoke } from '../bridge';
import { useHistoryStore } from '../history/historyStore';
import { canvasOutput } from '../output/canvasOutput';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useTimelineStore } from '../stores/timelineStore';
import { errorText } from './commandErrors';
import { isEditableTarget, runCommand, sortedCommands, useCommandRegistry } from './commands';
import { createLogger, errorFields } from './logger';
import { hostPlatform } from './platform';
import { canCopyOrCut, canPaste } from './editTargets';

const log = createLogger('quorvane::ui::commands');

export interface MenuAvailability {
  id: string;
  enabled: boolean;
}

function ruleAnswer(rule: (() => boolean) | undefined, id: string): boolean {
  if (!rule) return true;
  try {
    return rule() !== false;
  } catch (err) {
    log.warn('native menu command predicate failed', { id, ...errorFields(err) });
    return false;
  }
}

/** Every command's availability: visible and enabled (a throwing rule counts as disabled). */
export function commandAvailability(): MenuAvailability[] {
  return sortedCommands().map((c) => ({ id: c.id, enabled: ruleAnswer(c.visible, c.id) && ruleAnswer(c.enabled, c.id) }));
}

function sameList(a: MenuAvailability[] | null, b: MenuAvailability[]): boolean {
  return a !== null && a.length === b.length && a.every((e, i) => e.id === b[i].id && e.enabled === b[i].enabled);
}

/** Sends at most once per microtask turn, and only a list that differs from the last one sent. */
export function createMenuAvailabilitySync(send: (commands: MenuAvailability[]) => Promise<unknown>) {
  let queued = false;
  let lastSent: MenuAvailability[] | null = null;
  return {
    schedule(): void {
      if (queued) return;
      queued = true;
      queueMicrotask(() => {
        queued = false;
        const list = commandAvailability();
        if (sameList(lastSent, list)) return;
        lastSent = list;
        send(list).catch((err: unknown) => {
          // The next change sends again.
          lastSent = null;
          log.warn('sync_menu_availability failed', { error: errorText(err) });
        });
      });
    },
  };
}

/** Copy, cut and paste outside editable fields run the Edit commands when they can act. */
export function handleClipboardEvent(kind: 'copy' | 'cut' | 'paste', event: ClipboardEvent): void {
  if (isEditableTarget(event.target) || isEditableTarget(document.activeElement)) return;
  if (!(kind === 'paste' ? canPaste() : canCopyOrCut())) return;
  event.preventDefault();
  void runCommand(`edit.${kind}`);
}

export function isMacHost(): boolean {
  return hostPlatform() === 'macos';
}

/** Mounted with the shell's commands; does nothing on other hosts than macOS. */
export function useNativeMenuBridge(): void {
  useEffect(() => {
    if (!isMacHost()) return;
    const sync = createMenuAvailabilitySync((commands) => invoke('sync_menu_availability', { commands }));
    const offs = [
      useCommandRegistry.subscribe(sync.schedule),
      // The Canvas menu's Open and Close Output Window follow the window's status.
      canvasOutput.subscribe(sync.schedule),
      useImageStore.subscribe((s, p) => s.originalImageData !== p.originalImageData && sync.schedule()),
      useLayerStackStore.subscribe(sync.schedule),
      useHistoryStore.subscribe((s, p) => (s.canUndo !== p.canUndo || s.canRedo !== p.canRedo) && sync.schedule()),
      useTimelineStore.subscribe(
        (s, p) =>
          (s.previewMode !== p.previewMode ||
            s.audioSource !== p.audioSource ||
            s.selectedTimelineAudioInputId !== p.selectedTimelineAudioInputId ||
            s.selectedTimelineKeyframes !== p.selectedTimelineKeyframes ||
            s.selectedTimelinePresetInstances !== p.selectedTimelinePresetInstances ||
            s.keyframeClipboard !== p.keyframeClipboard) &&
          sync.schedule(),
      ),
    ];
    sync.schedule();
    const copy = (e: ClipboardEvent) => handleClipboardEvent('copy', e);
    const cut = (e: ClipboardEvent) => handleClipboardEvent('cut', e);
    const paste = (e: ClipboardEvent) => handleClipboardEvent('paste', e);
    document.addEventListener('copy', copy);
    document.addEventListener('cut', cut);
    document.addEventListener('paste', paste);
    return () => {
      for (const off of offs) off();
      document.removeEventListener('copy', copy);
      document.removeEventListener('cut', cut);
      document.removeEventListener('paste', paste);
    };
  }, []);
}
