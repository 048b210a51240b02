// One editor for every gradient or palette parameter: the picker, the stop bar and the
// extract, invert and save actions.
import { useRef, useState } from 'react';
import { extractPaletteFromInput, type ExtractionMethod } from './extractPalette';
import { anyStopMemberAnimated, GradientStops } from './GradientStops';
import { type PreviewSettings } from './evaluator';
import { builtinGradientStops, discreteStops } from './builtinPalettes';
import { FunctionsButton, useParameterScope, useScopeSample } from '../../inputs';
import { paletteGroups, pickerText, pickLabel, shownStops, stopsKeyframeable, type PaletteOption } from './paletteOptions';
import { usePalettePresetsStore } from './palettePresetsStore';
import { defaultNamespace, invertStops, readStops, type ColorStop } from './stops';
import { PalettePicker } from './PalettePicker';
import { keepKeysInDialog } from '../../../shell/dialogKeys';
import { giveFocusBack } from '../../../shell/popupKeys';
import './gradient.css';

export interface PaletteChange {
  value: string;
  stops: ColorStop[];
  paletteCount?: number;
  label: string;
  key: string | null;
}

export interface GradientPaletteEditorProps {
  label?: string;
  tooltip?: string;
  itemId: string;
  value: unknown;
  stops: unknown;
  onChange: (change: PaletteChange) => void;
  builtinStopsMode?: 'clear' | 'stamp';
  allowCustom?: boolean;
  allowSaved?: boolean;
  allowDiscrete?: boolean;
  showStops?: boolean;
  allowSave?: boolean;
  allowExtract?: boolean;
  maxStops?: number;
  palettePath?: string;
  stopsPath?: string;
  preview?: PreviewSettings;
  allowAlpha?: boolean;
  allowCurves?: boolean;
  onInvert?: () => void;
  invertPressed?: boolean;
  invertLabel?: string;
  saveTooltip?: string;
  extractCount?: number;
  namespace?: string;
  disabled?: boolean;
}

const METHODS: { value: ExtractionMethod; label: string }[] = [
  { value: 'median_cut', label: 'Median Cut' },
  { value: 'kmeans', label: 'K-Means' },
];

export function GradientPaletteEditor(props: GradientPaletteEditorProps) {
  const saved = usePalettePresetsStore((s) => s.palettes);
  const extracted = usePalettePresetsStore((s) => s.extractedPalettes);
  const store = usePalettePresetsStore.getState();
  const [method, setMethod] = useState<ExtractionMethod>('median_cut');
  const [busy, setBusy] = useState(false);
  const [saving, setSaving] = useState<string | null>(null);
  const saveButton = useRef<HTMLButtonElement>(null);
  // The extraction answers after a render and a native call; it applies through the newest
  // change handler, whose parameters hold the edits made in the meantime.
  const latest = useRef(props);
  latest.current = props;
  const value = typeof props.value === 'string' ? props.value : 'custom';
  const stored = readStops(props.stops);
  const stops = shownStops(value, stored);
  const allowSaved = props.allowSaved ?? true;
  const groups = paletteGroups({
    allowDiscrete: props.allowDiscrete ?? false,
    allowSaved,
    allowCustom: props.allowCustom ?? true,
    saved,
    extracted,
    current: { value, stops },
  });
  const stopsPath = props.stopsPath ?? 'stops';
  const namespace = props.namespace ?? defaultNamespace(props.itemId);
  const editable = !props.disabled;
  // A keyframed stop list, or a keyframed member of any stop, holds the stops in place: mirroring
  // them would leave each track driving another stop.
  const scope = useParameterScope();
  const wholeStops = useScopeSample(scope, stopsPath);
  const stopsAnimated = wholeStops.animated || anyStopMemberAnimated(scope, stopsPath, stops.length);
  const canInvert = editable && (props.onInvert !== undefined || !stopsAnimated);

  const pick = (o: PaletteOption) => {
    let next: ColorStop[];
    if (o.kind === 'gradient' || o.kind === 'discrete') {
      const own = builtinGradientStops(o.value) ?? discreteStops(o.value) ?? [];
      next = props.builtinStopsMode === 'clear' ? [] : own;
    } else if (o.kind === 'custom') next = stops.map((s) => ({ ...s }));
    else next = o.stops.map((s) => ({ ...s }));
    props.onChange({ value: o.value, stops: next, label: pickLabel(o), key: null });
  };

  // Edits of a built-in's stops fork it into the user's own palette.
  const editStops = (next: ColorStop[], label: string, key: string | null) =>
    props.onChange({ value: value.startsWith('user:') ? value : 'custom', stops: next, label, key });

  const extract = async () => {
    setBusy(true);
    try {
      const got = await extractPaletteFromInput(props.itemId, props.extractCount ?? 6, method);
      if (got) latest.current.onChange({ value: got.value, stops: got.stops, paletteCount: got.paletteCount, label: 'Extracted palette from input', key: null });
    } finally {
      setBusy(false);
    }
  };

  const invert = () => {
    if (props.onInvert) props.onInvert();
    else if (!stopsAnimated) props.onChange({ value: 'custom', stops: invertStops(stops), label: props.invertLabel ?? 'Inverted gradient', key: null });
  };

  const save = () => {
    if (saving === null || stops.length < 2) return;
    store.savePalette(saving, stops);
    setSaving(null);
  };

  return (
    <div className="qv-gradient-palette-editor">
      <PalettePicker
        label={props.label ?? 'Palette'}
        tooltip={props.tooltip}
        parameterPath={props.palettePath}
        groups={groups}
        value={value}
        text={pickerText(value, store.getPalette)}
        disabled={props.disabled}
        onPick={pick}
        onDelete={(o) => (o.kind === 'saved' ? store.deletePalette(o.paletteId!) : store.deleteExtractedPalette(o.paletteId!))}
      />
      {(props.showStops ?? true) && stopsKeyframeable(value) && (
        <div className="qv-gradient-stops-label" data-parameter-path={stopsPath}>
          <FunctionsButton path={stopsPath} value={stops} />
        </div>
      )}
      {(props.showStops ?? true) && (
        <GradientStops
          stops={stops}
          maxStops={props.maxStops ?? 8}
          allowAlpha={props.allowAlpha}
          allowCurves={props.allowCurves}
          namespace={namespace}
          stopsPath={stopsPath}
          preview={props.preview}
          disabled={props.disabled}
          onChange={editStops}
        />
      )}
      <div className="qv-gradient-actions">
        {(props.allowExtract ?? true) && (
          <>
            <button type="button" title="Extract a palette from this layer's input" disabled={!editable || busy} onClick={() => void extract()}>
              Extract
            </button>
            <select
              aria-label="Palette extraction algorithm"
              title="Median Cut splits the image into representative colour ranges. K-Means groups similar colours around cluster averages. Try both to compare palettes from the same image."
              value={method}
              disabled={!editable}
              onChange={(e) => setMethod(e.target.value as ExtractionMethod)}
            >
              {METHODS.map((m) => (
                <option key={m.value} value={m.value}>
                  {m.label}
                </option>
              ))}
            </select>
          </>
        )}
        <button type="button" title="Invert gradient (dark ↔ light)" aria-pressed={props.onInvert ? Boolean(props.invertPressed) : undefined} disabled={!canInvert} onClick={invert}>
          Invert gradient
        </button>
        {(props.allowSave ?? true) && allowSaved && (
          <button ref={saveButton} type="button" title={props.saveTooltip ?? 'Save current stops as a palette'} disabled={!editable} onClick={() => setSaving('')}>
            Save palette
          </button>
        )}
      </div>
      {saving !== null && (
        <div className="qv-modal" role="dialog" aria-label="Save palette" onKeyDown={(e) => keepKeysInDialog(e)}>
          <h3>Save palette</h3>
          <p>Name this palette so you can reapply it later.</p>
          <input
            autoFocus
            placeholder="My palette"
            aria-label="Palette name"
            value={saving}
            onChange={(e) => setSaving(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') save();
              if (e.key === 'Escape') {
                giveFocusBack(saveButton.current, e.currentTarget.closest('.qv-modal'));
                setSaving(null);
              }
            }}
          />
          <div className="qv-modal-buttons">
            <button type="button" onClick={() => setSaving(null)}>
              Cancel
            </button>
            <button type="button" disabled={stops.length < 2} onClick={save}>
              OK
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
