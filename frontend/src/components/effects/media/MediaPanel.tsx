// The media layer panel: attaching an image or video, the video clip's trim and timing, its
// metadata, live capture controls, and the layer transform.
import { useEffect, useRef, useState } from 'react';
import { recordedImport } from '../../../analytics/analyticsClient';
import { invoke } from '../../../bridge';
import { openFileDialog } from '../../../documents/fileDialogs';
import { fileNameOf } from '../../../documents/fileKinds';
import { identityTransform, videoLayer, type AssetMeta, type VideoImport } from '../../../documents/mediaLayers';
import { pictureSource } from '../../../documents/thumbnail';
import { errorText } from '../../../shell/commandErrors';
import { createLogger } from '../../../shell/logger';
import { notify } from '../../../shell/notify';
import { useLayerStackStore } from '../../../stores/layerStackStore';
import { Section, SelectInput, SliderInputWithUnit, SwitchInput, TransformInputs, type ItemTransform } from '../../inputs';
import type { EffectPanelProps } from '../definitionTypes';
import { locate, memberEditKey } from '../layerEdits';
import { setPath, type Params } from '../paths';
import { mediaHooks } from './mediaHooks';
import { clipFacts, frameUnits, metadataLines, secondsRate, setTrimEnd, setTrimStart } from './clip';
import { captureSettingsOf, listCaptureSources, startCapture, stopCapture, useLiveCaptureStore } from './liveCapture';

const log = createLogger('quorvane::effects::image');


const MEDIA_TRANSFORM_TIPS = {
  position: 'Horizontal position in normalized image-space. 0.5 keeps the anchor at image centre; <0.5 nudges left, >0.5 right.',
  positionY: 'Vertical position in normalized image-space. 0.5 keeps the anchor at image centre.',
  angle: 'Rotation in degrees, clockwise positive on screen. Pivot is the anchor point.',
  scaleX: 'Horizontal scale multiplier. 1.0 is identity.',
  scaleY: 'Vertical scale multiplier. 1.0 is identity. Locked to X when Lock aspect is on.',
  pivot: 'Pivot point for rotate and scale, in normalized content-bounds coords. (0.5, 0.5) is the centre of the asset; (0, 0) is its top-left.',
  pivotY: 'Vertical pivot for rotate and scale. (0.5, 0.5) is centre.',
};

const VIDEO_EXT = ['mp4', 'mov', 'm4v', 'webm', 'mkv', 'avi'];
const IMAGE_EXT = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'tif', 'tiff', 'svg'];
const extOf = (path: string) => path.split('.').pop()?.toLowerCase() ?? '';

// The image defaults of the video fields.
export const VIDEO_RESET: Params = {
  sourceKind: 'image',
  videoId: null,
  trimInFrame: 0,
  trimInFrameUnit: 'frames',
  trimOutFrame: null,
  trimOutFrameUnit: 'frames',
  videoLoop: false,
  clipVisibilityLinked: false,
  timelineStartSec: 0,
  timelineStartSecUnit: 'seconds',
  videoTimeMode: 'timeline',
  videoPositionSec: 0,
  videoPositionSecUnit: 'seconds',
  mediaFps: 0,
  frameCount: 0,
  videoPath: '',
  videoFilename: '',
};

export function imageAttached(p: Params, asset: AssetMeta, filename: string): Params {
  const { sourceCredit: _credit, videoMetadata: _meta, videoHasAudio: _audio, ...rest } = p;
  return {
    ...rest,
    ...VIDEO_RESET,
    assetId: asset.assetId ?? asset.id ?? null,
    assetFilename: asset.filename ?? filename,
    assetWidth: asset.width ?? 0,
    assetHeight: asset.height ?? 0,
    assetMime: asset.mimeType ?? asset.mime ?? '',
  };
}

export function videoAttached(p: Params, video: VideoImport, path: string): Params {
  const v = videoLayer(video, path, fileNameOf(path)).parameters as Params;
  const { sourceCredit: _credit, ...rest } = p;
  return {
    ...rest,
    ...v,
    transform: p.transform ?? v.transform,
    lockAspect: p.lockAspect ?? v.lockAspect,
    trimInFrame: 0,
    trimOutFrame: v.frameCount,
    videoLoop: false,
    clipVisibilityLinked: true,
    timelineStartSec: 0,
    videoTimeMode: 'timeline',
    videoPositionSec: 0,
    assetId: null,
  };
}

const finite = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const pair = (v: unknown, d: number) => {
  const o = v && typeof v === 'object' ? (v as { x?: unknown; y?: unknown }) : {};
  return { x: finite(o.x, d), y: finite(o.y, d) };
};

/**
 * The layer's transform with every member: a layer stored without one (or with some members
 * missing) is placed as the identity, and an edit of one member must not leave the others out.
 */
export function wholeTransform(t: unknown): ItemTransform {
  const o = t && typeof t === 'object' ? (t as Params) : {};
  const id = identityTransform();
  return { ...o, translate: pair(o.translate, id.translate.x), rotate: finite(o.rotate, id.rotate), scale: pair(o.scale, 1), anchor: pair(o.anchor, id.anchor.x) };
}

/** The first image of a clipboard's items or a paste's files. */
async function firstImage(items: readonly { types: readonly string[]; getType: (t: string) => Promise<Blob> }[]): Promise<Blob | null> {
  for (const it of items) {
    const t = it.types.find((x) => x.startsWith('image/'));
    if (t) return it.getType(t);
  }
  return null;
}

export function MediaPanel(props: EffectPanelProps) {
  const p = props.parameters;
  const kind = p.sourceKind === 'video' ? 'video' : p.sourceKind === 'live' ? 'live' : 'image';
  const ro = props.readOnly;
  const locked = useLayerStackStore((s) => locate(s.items, props.itemId)?.item.locked === true);
  const write = (next: Params, label?: string) => props.onUpdate(next, label);
  // The layer's parameters as an import finds them when it answers; null when the layer was
  // removed meanwhile (nothing is attached then: the clip region would outlive its layer).
  const latest = () => (locate(useLayerStackStore.getState().items, props.itemId)?.item.parameters ?? null) as Params | null;
  const layerGone = (what: string) => log.info('import finished after its layer was removed', { layerId: props.itemId, what });

  const importBytes = async (blob: Blob, name?: string) => {
    const filename = name || `pasted.${blob.type.split('/')[1] ?? 'png'}`;
    try {
      const bytes = Array.from(new Uint8Array(await blob.arrayBuffer()));
      const asset = await recordedImport('image', () => invoke<AssetMeta>('import_asset_bytes', { bytes, filename }));
      const now = latest();
      if (!now) return layerGone(filename);
      const next = imageAttached(now, asset, filename);
      mediaHooks.setClipVisibility(props.itemId, false, next);
      write(next, 'Attached image');
      log.info('asset attached to effect', { layerId: props.itemId, filename });
    } catch (err) {
      notify('error', `Couldn't import "${filename}": ${errorText(err)}`);
    }
  };

  // One paste of the Paste button at a time: the second click of a double click read the
  // clipboard again and attached the same image in a second history step.
  const pasting = useRef(false);
  const paste = async () => {
    if (pasting.current) return;
    pasting.current = true;
    try {
      const items = await navigator.clipboard.read();
      const blob = await firstImage(items);
      if (!blob) return notify('warn', 'Clipboard has no image to paste.');
      await importBytes(blob);
    } catch (err) {
      notify('error', `Clipboard read failed: ${errorText(err)}`);
    } finally {
      pasting.current = false;
    }
  };

  const pasteFromClipboard = async () => {
    try {
      const blob = await firstImage((await navigator.clipboard?.read?.()) ?? []);
      if (blob) await importBytes(blob);
    } catch (err) {
      log.info('clipboard read for a paste failed', { error: errorText(err) });
    }
  };

  // A paste anywhere while the panel is open, except in a text field or on a live layer.
  useEffect(() => {
    if (kind === 'live' || ro) return;
    const onPaste = (e: ClipboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      const file = [...(e.clipboardData?.files ?? [])].find((f) => f.type.startsWith('image/'));
      if (!file) {
        // WebKitGTK hands a paste outside an editable field an empty clipboard, whatever
        // another program copied: the image is then read from the clipboard itself, and
        // nothing happens when it holds none.
        if ((e.clipboardData?.types?.length ?? 0) === 0) void pasteFromClipboard();
        return;
      }
      e.preventDefault();
      void importBytes(file, file.name);
    };
    window.addEventListener('paste', onPaste);
    return () => window.removeEventListener('paste', onPaste);
  }, [kind, ro, props.itemId]);

  const choose = async () => {
    const filters = kind === 'video' ? [{ name: 'Video', extensions: VIDEO_EXT }] : [{ name: 'Images', extensions: IMAGE_EXT }, { name: 'Video', extensions: VIDEO_EXT }];
    try {
      // A dialog that cannot open is reported like a failed import.
      const [path] = await openFileDialog({ filters, multiple: false });
      if (!path) return;
      if (VIDEO_EXT.includes(extOf(path))) {
        const video = await recordedImport('video', () => invoke<VideoImport>('import_video_layer', { path }));
        const now = latest();
        if (!now) return layerGone(path);
        // The clip's region first, so that the step of the attach holds it.
        const next = videoAttached(now, video, path);
        mediaHooks.setClipVisibility(props.itemId, true, next);
        write(next, 'Attached video');
        log.info('video attached to effect', { layerId: props.itemId, path });
      } else if (kind === 'video') {
        notify('warn', 'Choose a video file for this layer.');
      } else {
        const asset = await recordedImport('image', () => invoke<AssetMeta>('import_asset_path', { path }));
        const now = latest();
        if (!now) return layerGone(path);
        const next = imageAttached(now, asset, fileNameOf(path));
        mediaHooks.setClipVisibility(props.itemId, false, next);
        write(next, 'Attached image');
        log.info('asset attached to effect', { layerId: props.itemId, path });
      }
    } catch (err) {
      notify('error', `Couldn't import file: ${errorText(err)}`);
    }
  };

  return (
    <>
      <Section title="Source">
        {kind === 'live' ? (
          <LiveCaptureControls {...props} />
        ) : (
          <>
            <div className="qv-media-buttons">
              <button type="button" title="Paste an image from the clipboard (Cmd/Ctrl-V also works)" disabled={ro} onClick={() => void paste()}>
                Paste
              </button>
              <button
                type="button"
                title={kind === 'video' ? 'Pick a video file (MP4, MOV, WebM, MKV, AVI)' : 'Pick an image (PNG, JPEG, WebP, BMP, GIF, TIFF, SVG) or video (MP4, MOV, WebM, MKV, AVI) file'}
                disabled={ro}
                onClick={() => void choose()}
              >
                Choose file…
              </button>
            </div>
            {kind === 'image' &&
              (p.assetId ? (
                <AssetInfo assetId={String(p.assetId)} filename={String(p.assetFilename ?? '')} width={Number(p.assetWidth ?? 0)} height={Number(p.assetHeight ?? 0)} />
              ) : (
                <div className="qv-panel-note">Drop an image on the canvas, paste, or choose a file.</div>
              ))}
          </>
        )}
      </Section>
      {kind === 'video' && !locked && <VideoSection {...props} />}
      <TransformInputs
        transform={wholeTransform(p.transform)}
        lockAspect={p.lockAspect === true}
        disabled={ro}
        tooltips={MEDIA_TRANSFORM_TIPS}
        onChange={(values) =>
          props.onUpdate(
            Object.entries(values).reduce((acc, [k, v]) => setPath(acc, k, v), { ...p, transform: wholeTransform(p.transform) }),
            undefined,
            memberEditKey(props.itemId, Object.keys(values)),
          )
        }
      />
      {kind === 'video' && <VideoMetadata parameters={p} />}
    </>
  );
}

/** The facts of a video layer's clip, collapsed. */
export function VideoMetadata(props: { parameters: Params }) {
  return (
    <Section title="Metadata" defaultCollapsed>
      <ul className="qv-media-metadata" data-testid="video-metadata">
        {metadataLines(props.parameters).map((l) => (
          <li key={l}>{l}</li>
        ))}
      </ul>
    </Section>
  );
}

function AssetInfo(props: { assetId: string; filename: string; width: number; height: number }) {
  const [thumb, setThumb] = useState<string | null>(null);
  useEffect(() => {
    // The thumbnail of the asset before is not this one's.
    setThumb(null);
    let alive = true;
    invoke<unknown>('get_asset_thumbnail', { assetId: props.assetId, maxDim: 192 })
      .then((a) => {
        // The answer is the bare base64 text of a PNG.
        const url = pictureSource(typeof a === 'string' ? a : a && typeof a === 'object' ? (a as Params).dataUrl : null);
        if (alive) setThumb(url);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [props.assetId]);
  return (
    <div className="qv-media-asset">
      {thumb && <img src={thumb} alt="" style={{ maxHeight: 96 }} />}
      <div>{props.filename}</div>
      <div>{`${props.width}×${props.height}`}</div>
    </div>
  );
}

export function VideoSection(props: EffectPanelProps) {
  const p = props.parameters;
  const f = clipFacts(p);
  const ro = props.readOnly;
  const rate = secondsRate(f.fps);
  const toFrames = (v: number, unit: unknown) => (unit === 'seconds' ? Math.round(v * rate) : v);
  const shown = (frames: number, unit: unknown) => (unit === 'seconds' ? frames / rate : frames);
  const linked = mediaHooks.isClipVisibilityLinked(props.itemId, p);
  const offsetUnits = [
    { value: 'seconds', label: 's', min: 0, max: 60, step: 0.1, precision: 2 },
    { value: 'frames', label: 'f', min: 0, max: Math.round(60 * (f.fps || 0)), step: 1, precision: 0, discrete: true },
  ];
  const positionFrames = Math.max(0, f.trimOut - f.trimIn - 1);
  return (
    <Section title="Video">
      <SliderInputWithUnit
        label="Trim Start"
        parameterPath="trimInFrame"
        unitParameterPath="trimInFrameUnit"
        units={frameUnits(f.trimOut - 1, f.fps)}
        unit={p.trimInFrameUnit === 'seconds' ? 'seconds' : 'frames'}
        disabled={ro}
        value={shown(f.trimIn, p.trimInFrameUnit)}
        onChange={(v) => props.onUpdate(setTrimStart(p, toFrames(v, p.trimInFrameUnit)))}
        onUnitChange={(u) => props.onUpdate({ ...p, trimInFrameUnit: u })}
      />
      <SliderInputWithUnit
        label="Trim End"
        parameterPath="trimOutFrame"
        unitParameterPath="trimOutFrameUnit"
        units={frameUnits(f.count, f.fps).map((u) => ({ ...u, min: u.value === 'frames' ? f.trimIn + 1 : (f.trimIn + 1) / rate }))}
        unit={p.trimOutFrameUnit === 'seconds' ? 'seconds' : 'frames'}
        disabled={ro}
        value={shown(f.trimOut, p.trimOutFrameUnit)}
        onChange={(v) => props.onUpdate(setTrimEnd(p, toFrames(v, p.trimOutFrameUnit)))}
        onUnitChange={(u) => props.onUpdate({ ...p, trimOutFrameUnit: u })}
      />
      <SelectInput
        label="Playback"
        parameterPath="videoTimeMode"
        options={[
          { value: 'timeline', label: 'Timeline' },
          { value: 'position', label: 'Position' },
        ]}
        disabled={ro}
        value={p.videoTimeMode === 'position' ? 'position' : 'timeline'}
        onChange={(v) => props.onUpdate({ ...p, videoTimeMode: v })}
      />
      {p.videoTimeMode === 'position' && (
        <SliderInputWithUnit
          label="Source Position"
          parameterPath="videoPositionSec"
          unitParameterPath="videoPositionSecUnit"
          units={frameUnits(positionFrames, f.fps)}
          unit={p.videoPositionSecUnit === 'frames' ? 'frames' : 'seconds'}
          disabled={ro}
          value={p.videoPositionSecUnit === 'frames' ? Math.round(Number(p.videoPositionSec ?? 0) * rate) : Number(p.videoPositionSec ?? 0)}
          onChange={(v) => props.onUpdate({ ...p, videoPositionSec: p.videoPositionSecUnit === 'frames' ? v / rate : v })}
          onUnitChange={(u) => props.onUpdate({ ...p, videoPositionSecUnit: u })}
        />
      )}
      <SwitchInput label="Loop" title="Loop" tooltip="Repeat the trimmed clip." parameterPath="videoLoop" disabled={ro} value={p.videoLoop === true} onChange={(v) => props.onUpdate({ ...p, videoLoop: v })} />
      <SwitchInput
        label="Link visibility to clip"
        title="Link visibility to clip"
        tooltip="Match layer visibility to the timeline clip."
        disabled={ro}
        value={linked}
        onChange={(v) => {
          const next = { ...p, clipVisibilityLinked: v };
          mediaHooks.setClipVisibility(props.itemId, v, next);
          props.onUpdate(next);
        }}
      />
      <SliderInputWithUnit
        label="Timeline Offset"
        parameterPath="timelineStartSec"
        unitParameterPath="timelineStartSecUnit"
        units={offsetUnits}
        unit={p.timelineStartSecUnit === 'frames' ? 'frames' : 'seconds'}
        disabled={ro}
        value={p.timelineStartSecUnit === 'frames' ? Math.round(Number(p.timelineStartSec ?? 0) * (f.fps || 1)) : Number(p.timelineStartSec ?? 0)}
        onChange={(v) => props.onUpdate({ ...p, timelineStartSec: p.timelineStartSecUnit === 'frames' ? v / (f.fps || 1) : v })}
        onUnitChange={(u) => props.onUpdate({ ...p, timelineStartSecUnit: u })}
      />
    </Section>
  );
}

const CAPTURE_KINDS = [
  { value: 'camera', label: 'Camera / capture card' },
  { value: 'screen', label: 'Screen' },
  { value: 'window', label: 'Window' },
];

export { captureSettingsOf };

function LiveCaptureControls(props: EffectPanelProps) {
  const p = props.parameters;
  const s = captureSettingsOf(p);
  const session = useLiveCaptureStore((st) => st.sessions[props.itemId]);
  // The listed sources with the capture kind they were listed for.
  const [sources, setSources] = useState<{ kind: string; list: { id: string; label: string }[] } | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const capturing = session !== undefined && session.phase !== 'error';
  const ro = props.readOnly;
  // An answer that arrives after the capture kind changed (or after a newer refresh) is
  // dropped: its sources are not of the kind this layer now captures.
  const listing = useRef(0);
  const refresh = async () => {
    const ticket = ++listing.current;
    const kind = s.captureKind;
    setListError(null);
    try {
      const list = await listCaptureSources(kind);
      if (ticket === listing.current) setSources({ kind, list });
    } catch (err) {
      if (ticket === listing.current) setListError(errorText(err));
    }
  };
  const listed = sources?.kind === s.captureKind ? sources.list : [];
  const sourceOptions = [
    s.captureKind === 'camera' ? { value: '', label: 'Default camera' } : { value: '', label: 'Choose a source…' },
    ...listed.map((x) => ({ value: x.id, label: x.label })),
    ...(s.captureDeviceId && !listed.some((x) => x.id === s.captureDeviceId) ? [{ value: s.captureDeviceId, label: 'Saved source — refresh to verify' }] : []),
  ];
  const canStart = s.captureKind === 'camera' || listed.some((x) => x.id === s.captureDeviceId);
  const status = session?.phase === 'starting' ? 'Starting…' : session?.phase === 'live' ? `${session.width} × ${session.height} · Live` : 'Stopped';
  return (
    <div className="qv-live-capture">
      <SelectInput
        label="Capture"
        options={CAPTURE_KINDS}
        disabled={ro || capturing}
        value={s.captureKind}
        onChange={(v) => {
          listing.current += 1;
          setSources(null);
          setListError(null);
          props.onUpdate({ ...p, captureKind: v, captureDeviceId: '' });
        }}
      />
      <SelectInput label="Source" options={sourceOptions} disabled={ro || capturing} value={s.captureDeviceId} onChange={(v) => props.onUpdate({ ...p, captureDeviceId: v })} />
      <button type="button" disabled={ro || capturing} onClick={() => void refresh()}>
        Refresh sources
      </button>
      {listError && <div className="qv-panel-warning" role="alert">{listError}</div>}
      <SelectInput
        label="Resolution"
        options={[
          { value: '640x480', label: '640 × 480' },
          { value: '1280x720', label: '1280 × 720' },
          { value: '1920x1080', label: '1920 × 1080' },
        ]}
        disabled={ro || capturing}
        value={s.captureResolution}
        onChange={(v) => props.onUpdate({ ...p, captureResolution: v })}
      />
      <SelectInput
        label="Frame rate"
        options={[15, 30, 60].map((n) => ({ value: n, label: `${n} fps` }))}
        disabled={ro || capturing}
        value={s.captureFps}
        onChange={(v) => props.onUpdate({ ...p, captureFps: v })}
      />
      {capturing ? (
        <button type="button" onClick={() => stopCapture(props.itemId)}>
          Stop capture
        </button>
      ) : (
        <button type="button" className="qv-primary" disabled={ro || !canStart} onClick={() => void startCapture(props.itemId, s)}>
          Start capture
        </button>
      )}
      <div className="qv-capture-status" data-testid="capture-status">
        {status}
      </div>
      {session?.error && (
        <div className="qv-panel-warning" role="alert">
          {session.error}
        </div>
      )}
    </div>
  );
}
