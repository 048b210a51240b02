// The LUT look panel: a film look or a .cube file of the user's, and the strength.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../../bridge';
import { noteFilesReread } from '../../../canvas/stackSerialize';
import { openFileDialog } from '../../../documents/fileDialogs';
import { fileNameOf } from '../../../documents/fileKinds';
import { errorText } from '../../../shell/commandErrors';
import { createLogger } from '../../../shell/logger';
import { notify } from '../../../shell/notify';
import { PercentInput, Section, SelectInput } from '../../inputs';
import type { EffectPanelProps } from '../definitionTypes';

const log = createLogger('quorvane::ui::lut');

export const LUT_LOOKS: { value: string; label: string }[] = [
  { value: 'kodakPortra400', label: 'Kodak Portra 400' },
  { value: 'kodakTriX400', label: 'Kodak Tri-X 400' },
  { value: 'fujiVelvia50', label: 'Fuji Velvia 50' },
  { value: 'fujiPro400H', label: 'Fuji Pro 400H' },
  { value: 'cinestill800T', label: 'Cinestill 800T' },
  { value: 'polaroid600', label: 'Polaroid 600' },
  { value: 'lomoColor100', label: 'Lomography Color 100' },
  { value: 'vintageCyanotype', label: 'Vintage Cyanotype' },
  { value: 'dayForNight', label: 'Day for Night' },
  { value: 'bleachBypass', label: 'Bleach Bypass' },
  { value: 'custom', label: 'Custom…' },
];

export interface CubeInfo {
  title: string | null;
  size: number;
  kind: '3D' | '1D';
}

export function cubeSizeText(info: CubeInfo): string {
  return info.kind === '1D' ? `1D · ${info.size} entries` : `${info.size}×${info.size}×${info.size} cube`;
}

// A path of more than `max` characters keeps its first and last parts around "…". Characters
// are counted whole: a cut never splits one made of two UTF-16 units (an emoji in a folder name).
export function shortenPath(path: string, max = 60): string {
  const chars = Array.from(path);
  if (chars.length <= max) return path;
  const keep = max - 1;
  const head = Math.ceil(keep / 2);
  return `${chars.slice(0, head).join('')}…${chars.slice(chars.length - (keep - head)).join('')}`;
}

function readInfo(v: unknown): CubeInfo | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (typeof r.size !== 'number') return null;
  return { title: typeof r.title === 'string' ? r.title : null, size: r.size, kind: r.kind === '1D' ? '1D' : '3D' };
}

export function LutPanel(props: EffectPanelProps) {
  const p = props.parameters;
  const preset = typeof p.preset === 'string' ? p.preset : 'kodakPortra400';
  const customPath = typeof p.customPath === 'string' ? p.customPath : null;
  const info = readInfo(p.customInfo);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The file is chosen and read asynchronously; its answer applies to the newest parameters,
  // which hold the edits made in the meantime.
  const latest = useRef(props);
  latest.current = props;
  // A new look or file (a reset among them) clears the last load error.
  useEffect(() => setError(null), [preset, customPath]);

  const choosePreset = (v: string) => {
    if (v === 'custom') props.onUpdate({ ...p, preset: 'custom' });
    else props.onUpdate({ ...p, preset: v, customPath: null, customInfo: null });
  };

  const chooseFile = async () => {
    setBusy(true);
    let path: string | undefined;
    try {
      // A dialog that cannot open fails the choice like a file that cannot be read.
      try {
        const picked = await openFileDialog({ title: 'Choose a LUT file', multiple: false, filters: [{ name: 'LUT files', extensions: ['cube', 'CUBE'] }] });
        path = picked[0];
        if (!path) return;
        const probe = await invoke<{ path: string; title: string | null; size: number; kind: string }>('probe_cube_file', { path });
        const next: CubeInfo = { title: probe.title ?? null, size: probe.size, kind: probe.kind === '1D' ? '1D' : '3D' };
        // The file chosen again may have changed on disk with its description the same: the
        // stack is rendered afresh (the renderer reads the file anew when it changed).
        if (probe.path === latest.current.parameters.customPath) noteFilesReread();
        latest.current.onUpdate({ ...latest.current.parameters, preset: 'custom', customPath: probe.path, customInfo: next });
        setError(null);
        const shown = next.title ?? (fileNameOf(probe.path) || 'Custom');
        log.info('custom LUT loaded', { path: probe.path, size: next.size, kind: next.kind });
        notify('success', `Loaded LUT: ${shown}`);
      } catch (err) {
        const text = errorText(err);
        setError(text);
        log.error('custom LUT load failed', { stage: 'load-custom', path, error: text });
        notify('error', `Couldn't load LUT: ${text}`, { target: 'quorvane::ui::lut', fields: { stage: 'load-custom' } });
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <Section title="Look">
        <div className="qv-catalogue-row">
        <SelectInput
          label="Preset"
          parameterPath="preset"
          tooltip="film-emulation preset — Custom… loads your own .cube file"
          options={LUT_LOOKS}
          value={preset}
          disabled={props.readOnly}
          onChange={choosePreset}
        />
        </div>
        {preset === 'custom' && (
          <div className="qv-lut-custom">
            <button
              type="button"
              className={customPath ? undefined : 'qv-primary'}
              title="choose a .cube LUT file — 1D and 3D supported"
              disabled={props.readOnly || busy}
              onClick={() => void chooseFile()}
            >
              {customPath ? 'Choose a different LUT…' : 'Choose a .cube file…'}
            </button>
            {customPath && (
              <div className="qv-lut-info" data-testid="lut-info">
                <div className="qv-lut-title">{info?.title ?? 'Untitled LUT'}</div>
                {info && <div className="qv-lut-size">{cubeSizeText(info)}</div>}
                <div className="qv-lut-path" title={customPath}>
                  {shortenPath(customPath)}
                </div>
              </div>
            )}
            {error && (
              <div className="qv-panel-warning" role="alert">
                {`Couldn't load LUT: ${error}`}
                <button type="button" onClick={() => setError(null)}>
                  Dismiss error
                </button>
              </div>
            )}
          </div>
        )}
      </Section>
      <Section title="Adjustments">
        <div className="qv-catalogue-row">
        <PercentInput
          label="Strength"
          parameterPath="strength"
          tooltip="how strongly the LUT replaces the original colour"
          min={0}
          max={100}
          step={1}
          value={typeof p.strength === 'number' ? p.strength : 1}
          disabled={props.readOnly}
          onChange={(v) => props.onUpdate({ ...props.parameters, strength: v })}
        />
        </div>
      </Section>
    </>
  );
}
