// The parameter animation menu of a functions button: keyframes at the playhead, preset
// groups, reveal, copy and paste, enabling and deleting.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useAnimationStore } from './animationStore';
import { closeParameterMenu, useParameterMenuStore } from './menuStore';
import { pasteCopiedKeyframe } from './layerAnimation';
import { addKeyframeAtPlayhead, applyPresetTo, guarded, itemOf, parameterValue, pasteFailed, trackOf } from './parameterActions';
import { PRESETS, regionLabel, type PresetCategory } from './presets';
import { addAudioDriver } from '../audio/drivers/AudioDriverDialog';
import { externalInputMenu } from '../control-input/regionMenu';
import { frameAt } from './sampling';
import { keepKeysInPopup, usePopupEscape } from '../shell/popupKeys';

interface Entry {
  label: string;
  onSelect?: () => void;
  disabled?: boolean;
  danger?: boolean;
  title?: string;
  children?: Entry[];
}

const GROUPS: { label: string; category: PresetCategory }[] = [
  { label: 'Animation presets', category: 'shape' },
  { label: 'Modulators', category: 'modulator' },
  { label: 'Audio', category: 'audio' },
];

function span(start: number, end: number): string {
  return `${start.toFixed(2)}s – ${end.toFixed(2)}s`;
}

function entriesFor(itemId: string, path: string, valueOptions?: unknown[]): Entry[] {
  const s = useAnimationStore.getState();
  const item = itemOf(itemId);
  const value = item ? parameterValue(item, path) : undefined;
  const track = s.getTrack(itemId, path);
  const reveal: Entry = { label: 'Show animation track', disabled: !track, onSelect: () => track && s.revealTrack(track.id) };
  // Outside animation modes only the external inputs and the reveal are offered.
  if (!s.isAnimationMode || !s.project) return [...externalInputMenu(itemId, path, valueOptions), reveal];
  const p = s.project;
  const numeric = typeof value === 'number';
  const visibility = path === 'enabled' && typeof value === 'boolean';
  const entries: Entry[] = [{ label: 'Add keyframe at playhead', onSelect: () => addKeyframeAtPlayhead(itemId, path) }];
  for (const g of GROUPS) {
    const presets = PRESETS.filter((d) => d.category === g.category && (d.valueKind === 'boolean' ? visibility : numeric));
    if (!presets.length) continue;
    entries.push({
      label: g.label,
      children: presets.map((d) => ({
        label: d.label,
        title: d.tooltip,
        // Audio drivers need the project audio to bake from.
        disabled: g.category === 'audio' && !s.audioSource,
        onSelect: () => (g.category === 'audio' ? addAudioDriver(itemId, path, d.id) : applyPresetTo(itemId, path, d.id)),
      })),
    });
  }
  entries.push(...externalInputMenu(itemId, path, valueOptions));
  entries.push(reveal);
  const regions = track ? p.presetInstances.filter((r) => r.trackId === track.id) : [];
  const name = regionLabel;
  if (regions.length <= 1) {
    entries.push({ label: regions[0] ? `Copy preset region (${name(regions[0])})` : 'Copy preset region', disabled: !regions.length, onSelect: () => s.copyRegions([regions[0].id]) });
  } else {
    entries.push({ label: 'Copy preset region', children: regions.map((r) => ({ label: `${name(r)} (${span(r.startTime, r.endTime)})`, onSelect: () => s.copyRegions([r.id]) })) });
  }
  const clip = s.regionClipboard?.regions[0];
  if (clip) {
    entries.push({
      label: `Paste preset region (${name(clip.region)})`,
      onSelect: () =>
        guarded('Could not paste preset region', () => {
          // A refused paste leaves no track made for it.
          const had = !!useAnimationStore.getState().getTrack(itemId, path);
          const made = trackOf(itemId, path, value);
          try {
            useAnimationStore.getState().pasteRegion(made.id);
          } catch (e) {
            if (!had) useAnimationStore.getState().removeTrack(made.id);
            throw e;
          }
        }),
    });
  }
  const fits = value !== undefined && s.canPasteKeyframeValue(value, path);
  entries.push({
    label: 'Paste keyframe',
    disabled: !fits,
    onSelect: () => void pasteCopiedKeyframe(() => trackOf(itemId, path, value).id, value).catch(pasteFailed),
  });
  if (track) {
    const manual = track.keyframes.filter((k) => !k.presetInstanceId);
    const allOff = manual.length > 0 && manual.every((k) => k.disabled);
    entries.push({
      label: allOff ? 'Enable manual keyframes' : 'Disable manual keyframes',
      disabled: !manual.length,
      onSelect: () => s.setManualKeyframesDisabled(track.id, !allOff),
    });
    const del = (k: (typeof manual)[number]) => ({
      label: `Delete keyframe (f${frameAt(k.timestamp, p.frameRate)} · ${k.timestamp.toFixed(2)}s)`,
      onSelect: () => s.removeKeyframe(track.id, k.id),
    });
    if (manual.length === 1) entries.push(del(manual[0]));
    else if (manual.length > 1) entries.push({ label: 'Delete keyframe', children: manual.map(del) });
    entries.push({ label: 'Delete all keyframes for input', danger: true, onSelect: () => s.deleteTrackAnimation(track.id) });
  }
  return entries;
}

export function MenuList(props: { entries: Entry[]; label: string; onDone: () => void }): ReactNode {
  const [openGroup, setOpenGroup] = useState<string | null>(null);
  return (
    <ul className="qv-anim-menu" role="menu" aria-label={props.label} onKeyDown={(e) => keepKeysInPopup(e)}>
      {props.entries.map((e) => (
        <li key={e.label} role="none" className="qv-anim-menu-row" onMouseEnter={() => e.children && setOpenGroup(e.label)}>
          <button
            type="button"
            role="menuitem"
            className={e.danger ? 'qv-danger' : undefined}
            disabled={e.disabled}
            title={e.title}
            aria-haspopup={e.children ? 'menu' : undefined}
            aria-expanded={e.children ? openGroup === e.label : undefined}
            onClick={() => {
              // A click opens the group: the pointer's way onto the row may already have opened
              // it, and a toggle would close it again.
              if (e.children) return setOpenGroup(e.label);
              e.onSelect?.();
              props.onDone();
            }}
          >
            {e.label}
            {e.children ? ' ▸' : ''}
          </button>
          {e.children && openGroup === e.label && <MenuList entries={e.children} label={e.label} onDone={props.onDone} />}
        </li>
      ))}
    </ul>
  );
}

/** The open menu, placed at its functions button. */
export function ParameterMenuHost() {
  const request = useParameterMenuStore((s) => s.request);
  useAnimationStore((s) => s.project);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!request) return;
    const away = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) closeParameterMenu();
    };
    window.addEventListener('pointerdown', away, true);
    return () => window.removeEventListener('pointerdown', away, true);
  }, [request]);
  usePopupEscape(request !== null, closeParameterMenu);
  if (!request) return null;
  return (
    <div ref={ref} className="qv-anim-menu-host" style={{ left: Math.max(0, Math.min(request.x, window.innerWidth - 480)), top: Math.max(0, Math.min(request.y, window.innerHeight - 420)) }}>
      <MenuList entries={entriesFor(request.itemId, request.path, request.valueOptions)} label={`Animation of ${request.path}`} onDone={closeParameterMenu} />
    </div>
  );
}
