// The image correction panel: a live histogram over twelve collapsible adjustment sections,
// each with its active dot and its own reset.
import { memo, useEffect, type ReactNode } from 'react';
import { create } from 'zustand';
import { maskOf } from '../../../layers/model';
import { createLogger } from '../../../shell/logger';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { CurveEditor, histogramScale, SectionDivider, SelectInput, SliderInput, SwitchInput, type CurvePoint } from '../../inputs';
import type { EffectPanelProps } from '../definitionTypes';
import { changedLeafPaths, type Params } from '../paths';
import { useCanvasHistogram, type CanvasHistogram } from './useCanvasHistogram';
import {
  CURVE_COLORS,
  curveChannelSwitch,
  curveEdit,
  curvePoints,
  isSectionActive,
  levelsEdit,
  neutralSections,
  SECTION_TITLES,
  sectionRecord,
  SELECTIVE_BANDS,
  type CurveChannel,
} from './sections';

const log = createLogger('quorvane::ui::image_correction');

// Expanded sections per layer (front-end only); entries of removed layers are pruned.
interface ExpansionState {
  expanded: Record<string, string[]>;
  toggle: (layerId: string, section: string) => void;
  prune: (liveIds: Set<string>) => void;
}

export const useCorrectionSectionsStore = create<ExpansionState>((set, get) => ({
  expanded: {},
  toggle: (layerId, section) => {
    const list = get().expanded[layerId] ?? [];
    set({ expanded: { ...get().expanded, [layerId]: list.includes(section) ? list.filter((s) => s !== section) : [...list, section] } });
  },
  prune: (liveIds) => {
    const cur = get().expanded;
    const kept = Object.fromEntries(Object.entries(cur).filter(([id]) => liveIds.has(id)));
    if (Object.keys(kept).length !== Object.keys(cur).length) set({ expanded: kept });
  },
}));

// Every id of the stack: groups' children and the layers of layer masks too.
function allIds(items: readonly StackItem[], out = new Set<string>()): Set<string> {
  for (const it of items) {
    out.add(it.id);
    allIds(it.children ?? [], out);
    allIds(it.maskChildren ?? [], out);
    allIds(maskOf(it)?.children ?? [], out);
  }
  return out;
}

const NONE: string[] = [];
const STRIP_H = 56;

function area(binsList: readonly number[], scale: number): string {
  const w = 256;
  const pts = binsList.map((b, i) => `${i},${STRIP_H - Math.min(1, b / scale) * STRIP_H}`);
  return `0,${STRIP_H} ${pts.join(' ')} ${w - 1},${STRIP_H}`;
}

// Drawn again only when the histogram changes, not with every edit of the panel.
export const HistogramStrip = memo(function HistogramStrip(props: { histogram: CanvasHistogram | null }) {
  const h = props.histogram;
  const scale = h ? histogramScale([...h.red, ...h.green, ...h.blue, ...h.luminance]) : null;
  return (
    <svg className="qv-histogram-strip" data-testid="histogram-strip" data-empty={scale === null} viewBox={`0 0 256 ${STRIP_H}`} preserveAspectRatio="none" width="100%" height={STRIP_H}>
      {h && scale !== null && (
        <>
          <polygon points={area(h.red, scale)} fill="#ef4444" opacity={0.35} />
          <polygon points={area(h.green, scale)} fill="#22c55e" opacity={0.35} />
          <polygon points={area(h.blue, scale)} fill="#3b82f6" opacity={0.35} />
          <polygon points={area(h.luminance, scale)} fill="#e5e7eb" opacity={0.6} />
        </>
      )}
      <line x1={0} x2={256} y1={STRIP_H / 2} y2={STRIP_H / 2} stroke="rgba(255,255,255,0.3)" strokeDasharray="4 4" />
    </svg>
  );
});

interface Slider {
  member: string;
  label: string;
  min: number;
  max: number;
  step?: number;
  suffix?: string;
  discrete?: boolean;
}

const S = (member: string, label: string, min: number, max: number, extra: Partial<Slider> = {}): Slider => ({ member, label, min, max, ...extra });
const PM100 = (member: string, label: string) => S(member, label, -100, 100);

const SIMPLE: Record<string, Slider[]> = {
  exposure: [S('exposure', 'Exposure', -5, 5, { step: 0.05, suffix: ' EV' }), S('offset', 'Offset', -50, 50)],
  brightnessContrast: [PM100('brightness', 'Brightness'), PM100('contrast', 'Contrast')],
  shadowsHighlights: [PM100('shadows', 'Shadows'), PM100('highlights', 'Highlights')],
  blackAndWhite: [
    ...['Reds', 'Yellows', 'Greens', 'Cyans', 'Blues', 'Magentas'].map((l) => S(l.toLowerCase(), l, -200, 300)),
    S('tintStrength', 'Tint Strength', 0, 1, { step: 0.01 }),
    S('tintRed', 'Tint Red', 0, 255, { discrete: true }),
    S('tintGreen', 'Tint Green', 0, 255, { discrete: true }),
    S('tintBlue', 'Tint Blue', 0, 255, { discrete: true }),
  ],
  vibrance: [PM100('vibrance', 'Vibrance'), PM100('saturation', 'Saturation')],
};

const LEVELS: Slider[] = [
  S('inBlack', 'Black In', 0, 254, { discrete: true }),
  S('gamma', 'Gamma', 0.1, 9.99, { step: 0.01 }),
  S('inWhite', 'White In', 1, 255, { discrete: true }),
  S('outBlack', 'Black Out', 0, 255, { discrete: true }),
  S('outWhite', 'White Out', 0, 255, { discrete: true }),
];

const RGB_CHANNELS = [
  { value: 'rgb', label: 'RGB' },
  { value: 'r', label: 'Red' },
  { value: 'g', label: 'Green' },
  { value: 'b', label: 'Blue' },
];
const HUE_BANDS = ['Master', 'Reds', 'Yellows', 'Greens', 'Cyans', 'Blues', 'Magentas'].map((l) => ({ value: l.toLowerCase(), label: l, disabled: l !== 'Master' }));
const BALANCE: [string, string][] = [
  ['cyanRed', 'Cyan ↔ Red'],
  ['magentaGreen', 'Magenta ↔ Green'],
  ['yellowBlue', 'Yellow ↔ Blue'],
];
const MIX: [string, string][] = [
  ['red', 'Red'],
  ['green', 'Green'],
  ['blue', 'Blue'],
  ['constant', 'Constant'],
];
const title = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function ImageCorrectionPanel(props: EffectPanelProps) {
  const p = props.parameters;
  const histogram = useCanvasHistogram();
  const items = useLayerStackStore((s) => s.items);
  const expanded = useCorrectionSectionsStore((s) => s.expanded[props.itemId] ?? NONE);
  const store = useCorrectionSectionsStore.getState();
  useEffect(() => store.prune(allIds(items)), [items]);
  const [selectiveBand, setSelectiveBand] = useSelectiveBand(props.itemId);

  // An edit of one member merges with the next edits of that member only ("param::{id}::levels.gamma"):
  // edits of two sliders of one section are two undo steps. The current curve `points` mirror
  // the channel's list and go with it; a section reset (several members) is a step of its own.
  const put = (section: string, record: Params) => {
    const members = changedLeafPaths(sectionRecord(p, section), record).filter((m) => !(section === 'curves' && m === 'points'));
    props.onUpdate({ ...p, [section]: record }, undefined, members.length === 1 ? `param::${props.itemId}::${section}.${members[0]}` : undefined);
  };
  const slider = (section: string, record: Params, s: Slider, onChange?: (v: number) => void, path = `${section}.${s.member}`, value?: number) => (
    <SliderInput
      key={path}
      label={s.label}
      parameterPath={path}
      min={s.min}
      max={s.max}
      step={s.step ?? 1}
      discrete={s.discrete}
      suffix={s.suffix}
      disabled={props.readOnly}
      value={value ?? (typeof record[s.member] === 'number' ? (record[s.member] as number) : 0)}
      onChange={onChange ?? ((v) => put(section, { ...record, [s.member]: v }))}
    />
  );

  const contents = (section: string, r: Params): ReactNode => {
    if (SIMPLE[section]) return SIMPLE[section]!.map((s) => slider(section, r, s));
    switch (section) {
      case 'levels':
        return (
          <>
            <SelectInput
              label="Channel"
              parameterPath="levels.channel"
              options={RGB_CHANNELS}
              disabled={props.readOnly}
              value={r.channel}
              onChange={(v) => put(section, { ...r, channel: v })}
            />
            {LEVELS.map((s) => slider(section, r, s, (v) => put(section, levelsEdit(r, s.member, v))))}
          </>
        );
      case 'curves': {
        const channel = (r.channel as CurveChannel) ?? 'rgb';
        const bins = histogram ? (channel === 'r' ? histogram.red : channel === 'g' ? histogram.green : channel === 'b' ? histogram.blue : histogram.luminance) : undefined;
        const color = CURVE_COLORS[channel];
        return (
          <>
            <SelectInput
              label="Channel"
              parameterPath="curves.channel"
              options={[...RGB_CHANNELS, { value: 'l', label: 'Luminance' }]}
              disabled={props.readOnly}
              value={channel}
              onChange={(v) => put(section, curveChannelSwitch(r, v as CurveChannel))}
            />
            <div style={color ? ({ '--qv-accent': color } as React.CSSProperties) : undefined} data-curve-channel={channel}>
              <CurveEditor points={curvePoints(r, channel)} histogram={bins} disabled={props.readOnly} onChange={(pts: CurvePoint[]) => put(section, curveEdit(r, pts))} />
            </div>
          </>
        );
      }
      case 'channelMixer': {
        const mono = r.monochrome === true;
        const outputs: [string, string][] = mono ? [['outputMono', 'Mono Mix']] : [['outputRed', 'Output Red'], ['outputGreen', 'Output Green'], ['outputBlue', 'Output Blue']];
        return (
          <>
            <SwitchInput label="Monochrome" title="Monochrome" parameterPath="channelMixer.monochrome" disabled={props.readOnly} value={mono} onChange={(v) => put(section, { ...r, monochrome: v })} />
            {outputs.map(([key, label]) => {
              const out = (r[key] ?? {}) as Params;
              return (
                <div key={key} className="qv-correction-group">
                  <div className="qv-correction-group-title">{label}</div>
                  {MIX.map(([m, l]) =>
                    slider(section, out, S(m, l, m === 'constant' ? -100 : -200, m === 'constant' ? 100 : 200), (v) => put(section, { ...r, [key]: { ...out, [m]: v } }), `channelMixer.${key}.${m}`),
                  )}
                </div>
              );
            })}
          </>
        );
      }
      case 'hueSaturation':
        return (
          <>
            <SelectInput label="Band" parameterPath="hueSaturation.band" options={HUE_BANDS} disabled={props.readOnly} value={r.band} onChange={(v) => put(section, { ...r, band: v })} />
            {slider(section, r, S('hue', 'Hue', -180, 180, { suffix: '°' }))}
            {slider(section, r, PM100('saturation', 'Saturation'))}
            {slider(section, r, PM100('lightness', 'Lightness'))}
          </>
        );
      case 'colorBalance':
        return (
          <>
            <SwitchInput label="Preserve Luminosity" title="Preserve Luminosity" parameterPath="colorBalance.preserveLuminosity" disabled={props.readOnly} value={r.preserveLuminosity !== false} onChange={(v) => put(section, { ...r, preserveLuminosity: v })} />
            {['shadows', 'midtones', 'highlights'].map((tone) => {
              const rec = (r[tone] ?? {}) as Params;
              return (
                <div key={tone} className="qv-correction-group">
                  <div className="qv-correction-group-title">{title(tone)}</div>
                  {BALANCE.map(([m, l]) => slider(section, rec, PM100(m, l), (v) => put(section, { ...r, [tone]: { ...rec, [m]: v } }), `colorBalance.${tone}.${m}`))}
                </div>
              );
            })}
          </>
        );
      case 'selectiveColor': {
        const rec = (r[selectiveBand] ?? {}) as Params;
        return (
          <>
            <SelectInput label="Band" options={SELECTIVE_BANDS.map((b) => ({ value: b, label: title(b) }))} disabled={props.readOnly} value={selectiveBand} onChange={(v) => setSelectiveBand(v)} />
            {['cyan', 'magenta', 'yellow', 'black'].map((m) =>
              slider(section, rec, PM100(m, title(m)), (v) => put(section, { ...r, [selectiveBand]: { ...rec, [m]: v } }), `selectiveColor.${selectiveBand}.${m}`),
            )}
          </>
        );
      }
      case 'photoFilter':
        return (
          <>
            <SwitchInput label="Preserve Luminosity" title="Preserve Luminosity" parameterPath="photoFilter.preserveLuminosity" disabled={props.readOnly} value={r.preserveLuminosity !== false} onChange={(v) => put(section, { ...r, preserveLuminosity: v })} />
            {slider(section, r, S('density', 'Density', 0, 100))}
            {slider(section, r, S('tintRed', 'Tint Red', 0, 255, { discrete: true }))}
            {slider(section, r, S('tintGreen', 'Tint Green', 0, 255, { discrete: true }))}
            {slider(section, r, S('tintBlue', 'Tint Blue', 0, 255, { discrete: true }))}
          </>
        );
      default:
        return null;
    }
  };

  return (
    <div className="qv-image-correction">
      <HistogramStrip histogram={histogram} />
      <SectionDivider title="Adjustments" />
      {SECTION_TITLES.map(([id, name]) => {
        const record = sectionRecord(p, id);
        const active = isSectionActive(id, record);
        const open = expanded.includes(id);
        return (
          <div key={id} className="qv-correction-section" data-section={id}>
            <div className="qv-correction-header">
              <button type="button" aria-expanded={open} onClick={() => store.toggle(props.itemId, id)}>
                {name}
              </button>
              {active && (
                <span
                  className="qv-active-dot"
                  role="img"
                  aria-label={`${name} active`}
                  title={`${name} active`}
                  style={{ display: 'inline-block', width: 7, height: 7, borderRadius: '50%', background: 'var(--qv-accent, #5b8cff)' }}
                />
              )}
              {active && (
                <button
                  type="button"
                  aria-label={`Reset ${name}`}
                  title={`Reset ${name}`}
                  disabled={props.readOnly}
                  onClick={() => {
                    log.info('reset correction section', { layerId: props.itemId, section: id });
                    // Not merged with an edit of a member, even when only that member differs.
                    props.onUpdate({ ...p, [id]: neutralSections()[id] as Params });
                  }}
                >
                  ↺
                </button>
              )}
            </div>
            {open && <div className="qv-correction-body">{contents(id, record)}</div>}
          </div>
        );
      })}
    </div>
  );
}

// The band Selective Color shows, kept per layer while the page runs.
const bands = create<{ band: Record<string, string>; set: (id: string, b: string) => void }>((set, get) => ({
  band: {},
  set: (id, b) => set({ band: { ...get().band, [id]: b } }),
}));

function useSelectiveBand(layerId: string): [string, (b: string) => void] {
  const band = bands((s) => s.band[layerId] ?? 'reds');
  return [band, (b) => bands.getState().set(layerId, b)];
}
