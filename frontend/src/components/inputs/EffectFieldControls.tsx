import { useEffect, useRef, useState } from 'react';
import { recordedImport } from '../../analytics/analyticsClient';
import { invoke } from '../../bridge';
import { openFileDialog } from '../../documents/fileDialogs';
import { errorText } from '../../shell/commandErrors';
import { notify } from '../../shell/notify';
import { PercentInput, SliderInput } from './SliderInput';
import { PositionPad } from './PositionPad';
import { SelectInput } from './SelectInput';
import { SwitchInput } from './SwitchInput';
import {
  FIELD_SOURCE_OPTIONS,
  MAP_FILTER_EXTENSIONS,
  SHAPE_OPTIONS,
  defaultFieldFor,
  sanitizeField,
  shapeDefaults,
  withSource,
  type EffectFieldRecord,
  type FieldSemantic,
  type FieldSourceKind,
  type ProceduralShape,
} from './effectField';

export interface EffectFieldControlsProps {
  parameterPath: string;
  label?: string;
  semantic: FieldSemantic;
  value: EffectFieldRecord | undefined;
  optional?: boolean;
  defaultInvert?: boolean;
  disabled?: boolean;
  onChange: (value: EffectFieldRecord | undefined) => void;
}

function num(v: unknown, d: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : d;
}

interface AssetMeta {
  assetId: string;
  filename: string;
  width: number;
  height: number;
}

// Through the page's file dialogs: a second click while the chooser is up shows no second one.
async function chooseMapFile(): Promise<string | null> {
  const [picked] = await openFileDialog({ multiple: false, directory: false, filters: [{ name: 'Images', extensions: MAP_FILTER_EXTENSIONS }] });
  return picked ?? null;
}

function MapThumbnail({ assetId }: { assetId: string }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setSrc(null);
    if (!assetId) return;
    // Null when the store holds no decodable image under the id (a map whose asset is gone).
    invoke<string | null>('get_asset_thumbnail', { assetId, maxDim: 192 }).then(
      (b64) => live && setSrc(typeof b64 === 'string' && b64 !== '' ? (b64.startsWith('data:') ? b64 : `data:image/png;base64,${b64}`) : null),
      () => live && setSrc(null),
    );
    return () => {
      live = false;
    };
  }, [assetId]);
  return src ? <img className="qv-map-thumb" alt="" src={src} style={{ maxHeight: 96 }} /> : null;
}

export function EffectFieldControls(props: EffectFieldControlsProps) {
  const field = props.value;
  const path = props.parameterPath;
  const set = (next: EffectFieldRecord | undefined) => props.onChange(next ? sanitizeField(next) : undefined);
  const kind: FieldSourceKind | 'none' = field?.source?.kind ?? 'none';
  const options = FIELD_SOURCE_OPTIONS.filter((o) => o.value !== 'none' || props.optional);
  const patchSource = (patch: Record<string, unknown>) => field && set({ ...field, source: { ...field.source, ...patch } });
  const src = (field?.source ?? {}) as Record<string, unknown>;
  const shapeRec = (src.shape ?? {}) as Record<string, unknown>;
  const shape = (shapeRec.kind as ProceduralShape['kind'] | undefined) ?? 'radial';
  const patchShape = (patch: Record<string, unknown>) => patchSource({ shape: { ...shapeRec, kind: shape, ...patch } });
  const sp = `${path}.source.shape`;

  // The import answers after the dialog and the copy, maybe after other edits of the field:
  // the map goes into the field as it is then, through the handler of the latest render.
  const latest = useRef(props);
  latest.current = props;
  const chooseMap = async () => {
    try {
      const file = await chooseMapFile();
      if (!file) return;
      const meta = await recordedImport('image', () => invoke<AssetMeta>('import_asset_path', { path: file }));
      const now = latest.current;
      const f = now.value;
      // A field whose image map was given up meanwhile takes no late map.
      if (!f || f.source?.kind !== 'asset') return;
      const map = { assetId: meta.assetId, assetFilename: meta.filename, assetWidth: meta.width, assetHeight: meta.height };
      now.onChange(sanitizeField({ ...f, source: { ...f.source, ...map } }));
    } catch (err) {
      notify('error', `Couldn't import texture map: ${errorText(err)}`);
    }
  };

  return (
    <div className="qv-effect-field" data-parameter-path={path}>
      <SelectInput
        label="Source"
        parameterPath={`${path}.source.kind`}
        value={kind}
        options={options}
        disabled={props.disabled}
        onChange={(k) => set(withSource(field, props.semantic, k, Boolean(props.defaultInvert)))}
      />
      {field && kind === 'procedural' && (
        <>
          <SelectInput
            label="Shape"
            parameterPath={`${sp}.kind`}
            value={shape}
            options={[...SHAPE_OPTIONS]}
            disabled={props.disabled}
            onChange={(s) => patchSource({ shape: shapeDefaults(s) })}
          />
          {shape !== 'linear' && (
            <PositionPad
              label="Center"
              disabled={props.disabled}
              x={{ label: 'X', value: num(shapeRec.center_x, 0.5), min: 0, max: 1, step: 0.01, parameterPath: `${sp}.center_x`, onChange: (v) => patchShape({ center_x: v }) }}
              y={{ label: 'Y', value: num(shapeRec.center_y, 0.5), min: 0, max: 1, step: 0.01, parameterPath: `${sp}.center_y`, onChange: (v) => patchShape({ center_y: v }) }}
              onChangeBoth={(x, y) => patchShape({ center_x: x, center_y: y })}
            />
          )}
          {shape === 'radial' && (
            <PercentInput label="Radius" parameterPath={`${sp}.radius`} value={num(shapeRec.radius, 0.5)} disabled={props.disabled} onChange={(v) => patchShape({ radius: v })} />
          )}
          {shape === 'ellipse' && (
            <PositionPad
              label="Radii"
              disabled={props.disabled}
              x={{ label: 'X', value: num(shapeRec.radius_x, 0.5), min: 0.01, max: 1, parameterPath: `${sp}.radius_x`, onChange: (v) => patchShape({ radius_x: v }) }}
              y={{ label: 'Y', value: num(shapeRec.radius_y, 0.5), min: 0.01, max: 1, parameterPath: `${sp}.radius_y`, onChange: (v) => patchShape({ radius_y: v }) }}
              onChangeBoth={(x, y) => patchShape({ radius_x: x, radius_y: y })}
            />
          )}
          {shape === 'rectangle' && (
            <>
              <PositionPad
                label="Size"
                disabled={props.disabled}
                x={{ label: 'W', value: num(shapeRec.width, 0.75), min: 0.01, max: 1, parameterPath: `${sp}.width`, onChange: (v) => patchShape({ width: v }) }}
                y={{ label: 'H', value: num(shapeRec.height, 0.75), min: 0.01, max: 1, parameterPath: `${sp}.height`, onChange: (v) => patchShape({ height: v }) }}
                onChangeBoth={(x, y) => patchShape({ width: x, height: y })}
              />
              <PercentInput label="Roundness" parameterPath={`${sp}.roundness`} value={num(shapeRec.roundness, 0)} disabled={props.disabled} onChange={(v) => patchShape({ roundness: v })} />
            </>
          )}
          {shape === 'linear' && (
            <>
              <SliderInput label="Angle" parameterPath={`${sp}.angle`} min={-180} max={180} step={1} suffix="°" value={num(shapeRec.angle, 0)} disabled={props.disabled} onChange={(v) => patchShape({ angle: v })} />
              <PercentInput label="Offset" parameterPath={`${sp}.offset`} value={num(shapeRec.offset, 0.5)} disabled={props.disabled} onChange={(v) => patchShape({ offset: v })} />
            </>
          )}
          <PercentInput label="Feather" parameterPath={`${path}.source.feather`} value={num(src.feather, 0.05)} disabled={props.disabled} onChange={(v) => patchSource({ feather: v })} />
        </>
      )}
      {field && kind === 'asset' && (
        <>
          <div className="qv-map-row">
            <button type="button" title="Choose a grayscale or alpha field map" disabled={props.disabled} onClick={chooseMap}>
              Choose map...
            </button>
            {typeof src.assetId === 'string' && src.assetId !== '' ? (
              <>
                <button
                  type="button"
                  aria-label="Clear texture map"
                  disabled={props.disabled}
                  onClick={() => set(defaultFieldFor(props.semantic, Boolean(props.defaultInvert)))}
                >
                  ×
                </button>
                <MapThumbnail assetId={src.assetId} />
                <span className="qv-map-name">{String(src.assetFilename ?? '')}</span>
                <span className="qv-map-size">{`${num(src.assetWidth, 0)} x ${num(src.assetHeight, 0)}`}</span>
              </>
            ) : (
              <span className="qv-map-empty">No map selected</span>
            )}
          </div>
          <SelectInput label="Channel" parameterPath={`${path}.source.channel`} value={String(src.channel ?? 'luminance')} options={[{ value: 'luminance', label: 'Luminance' }, { value: 'alpha', label: 'Alpha' }]} disabled={props.disabled} onChange={(c) => patchSource({ channel: c })} />
          <SelectInput label="Fit" parameterPath={`${path}.source.fit`} value={String(src.fit ?? 'stretch')} options={[{ value: 'stretch', label: 'Stretch' }, { value: 'cover', label: 'Cover' }, { value: 'contain', label: 'Contain' }]} disabled={props.disabled} onChange={(f) => patchSource({ fit: f })} />
        </>
      )}
      {field && (
        <>
          <SwitchInput title="Invert" parameterPath={`${path}.invert`} value={Boolean(field.invert)} disabled={props.disabled} onChange={(v) => set({ ...field, invert: v })} />
          <PercentInput label="Black Point" parameterPath={`${path}.blackPoint`} value={num(field.blackPoint, 0)} disabled={props.disabled} onChange={(v) => set({ ...field, blackPoint: v })} />
          <PercentInput label="White Point" parameterPath={`${path}.whitePoint`} value={num(field.whitePoint, 1)} disabled={props.disabled} onChange={(v) => set({ ...field, whitePoint: v })} />
          <SliderInput label="Blur" parameterPath={`${path}.blurPx`} min={0} max={64} step={0.5} suffix=" px" value={num(field.blurPx, 0)} disabled={props.disabled} onChange={(v) => set({ ...field, blurPx: v })} />
        </>
      )}
    </div>
  );
}
