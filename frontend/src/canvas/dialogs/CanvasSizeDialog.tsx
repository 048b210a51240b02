// "Canvas Size": extend or crop the canvas around an anchor, fill new areas, set the background.
import { Alert, Radio, Switch } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../shell/commandErrors';
import { useDialogStore } from '../../stores/dialogStore';
import {
  ANCHORS,
  applyCanvasSize,
  canvasSize,
  currentSource,
  deltaText,
  initialCanvasSize,
  type CanvasSizeState,
  type SourceFacts,
} from './canvasSizeModel';
import {
  AspectControl,
  CLIPBOARD,
  ColorField,
  CUSTOM,
  HeavyWarning,
  Readouts,
  Section,
  SideField,
  SizeDialogFrame,
  SizePresetSelect,
} from './SizeControls';
import { CLIPBOARD_FAILURE, clipboardImageSize, presetForSize, sideError, SIZE_PRESETS } from './sizeMath';

function AnchorGrid(props: { value: string; onChange: (anchor: (typeof ANCHORS)[number]) => void }) {
  return (
    <div>
      <div className="qv-muted" style={{ fontSize: 12, marginBottom: 4 }}>
        Anchor
      </div>
      <div role="radiogroup" aria-label="Anchor position" className="qv-anchor-grid">
        {ANCHORS.map((anchor) => (
          <button
            key={anchor}
            type="button"
            role="radio"
            aria-checked={props.value === anchor}
            aria-label={`Anchor ${anchor}`}
            onClick={() => props.onChange(anchor)}
          />
        ))}
      </div>
    </div>
  );
}

export function CanvasSizeDialog() {
  const open = useDialogStore((s) => s.canvasSizeDialogOpen);
  const close = () => useDialogStore.getState().setCanvasSizeDialogOpen(false);
  const [source, setSource] = useState<SourceFacts>(currentSource);
  const [state, setState] = useState<CanvasSizeState>(() => initialCanvasSize(source));
  const [customChosen, setCustomChosen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const sizeSeq = useRef(0);

  useEffect(() => {
    if (!open) return;
    // A clipboard read of an earlier opening no longer applies to the fresh state.
    sizeSeq.current += 1;
    const facts = currentSource();
    setSource(facts);
    setState(initialCanvasSize(facts));
    setCustomChosen(false);
    setError(null);
    setBusy(false);
  }, [open]);

  // A newer size choice drops the message of a clipboard read that failed.
  const dropClipboardFailure = () => setError((e) => (e?.startsWith(CLIPBOARD_FAILURE) ? null : e));
  const edit = (next: (s: CanvasSizeState) => CanvasSizeState) => {
    sizeSeq.current += 1;
    dropClipboardFailure();
    setState(next);
  };
  const invalid = sideError(state);
  const shownPreset = customChosen ? CUSTOM : (presetForSize(state) ?? CUSTOM);

  const onSizePreset = (value: string) => {
    if (value === CUSTOM) return setCustomChosen(true);
    setCustomChosen(false);
    if (value === CLIPBOARD) {
      const seq = ++sizeSeq.current;
      clipboardImageSize().then(
        (size) => {
          if (seq !== sizeSeq.current) return;
          dropClipboardFailure();
          setState((s) => canvasSize.setPresetSize(s, size));
        },
        (err: unknown) => seq === sizeSeq.current && setError(`${CLIPBOARD_FAILURE}${errorText(err)}`),
      );
      return;
    }
    const preset = SIZE_PRESETS.find((p) => p.value === value);
    if (preset) edit((s) => canvasSize.setPresetSize(s, { width: preset.width, height: preset.height }));
  };

  const apply = async () => {
    if (busy) return;
    if (invalid) {
      setError(invalid);
      return;
    }
    setBusy(true);
    try {
      const outcome = await applyCanvasSize(state);
      if (outcome.closed) close();
      else {
        setError(outcome.error);
        setSource(currentSource());
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <SizeDialogFrame
      title="Canvas Size"
      open={open}
      busy={busy}
      actionLabel="Apply"
      actionDisabled={invalid !== null}
      onAction={() => void apply()}
      onClose={close}
    >
      <Section title="Dimensions">
        <SizePresetSelect value={shownPreset} onChange={onSizePreset} />
        <AspectControl
          preset={state.aspect}
          orientation={state.orientation}
          withOriginal
          onPreset={(v) => edit((s) => canvasSize.chooseAspect(s, v, source))}
          onOrientation={(o) => edit((s) => canvasSize.setOrientation(s, o))}
        />
        <div className="qv-size-row">
          <SideField label="Width" value={state.width} onChange={(v) => edit((s) => canvasSize.typeWidth(s, v, source))} />
          <SideField label="Height" value={state.height} onChange={(v) => edit((s) => canvasSize.typeHeight(s, v, source))} />
        </div>
        <label className="qv-color-field">
          <Switch
            size="small"
            aria-label="Lock aspect ratio"
            checked={state.locked}
            onChange={(on) => edit((s) => canvasSize.setLocked(s, on))}
          />
          <span>Lock aspect ratio</span>
        </label>
        <div className="qv-anchor-row">
          <AnchorGrid value={state.anchor} onChange={(anchor) => setState((s) => ({ ...s, anchor }))} />
          <Readouts
            size={state}
            extra={
              source.size && (
                <div>
                  <span className="qv-muted">Delta</span> <span data-testid="delta-readout">{deltaText(state, source.size)}</span>
                </div>
              )
            }
          />
        </div>
        <HeavyWarning size={state} />
      </Section>
      <Section title="Canvas">
        <div className="qv-muted" style={{ fontSize: 12 }}>
          Fill mode
        </div>
        <Radio.Group
          aria-label="Fill mode"
          value={state.fillMode}
          onChange={(e) => setState((s) => ({ ...s, fillMode: e.target.value }))}
          options={[
            { value: 'transparent', label: 'Transparent' },
            { value: 'solid', label: 'Solid' },
            { value: 'clamp', label: 'Clamp' },
            { value: 'mirror', label: 'Mirror' },
          ]}
        />
        {state.fillMode === 'solid' && (
          <ColorField label="Fill colour" value={state.fillColor} onChange={(v) => setState((s) => ({ ...s, fillColor: v }))} />
        )}
        <div className="qv-muted" style={{ fontSize: 12, marginTop: 8 }}>
          Background
        </div>
        <Radio.Group
          aria-label="Background"
          value={state.background}
          onChange={(e) => setState((s) => ({ ...s, background: e.target.value }))}
          options={[
            { value: 'transparent', label: 'Transparent' },
            { value: 'solid', label: 'Solid colour' },
          ]}
        />
        {state.background === 'solid' && (
          <ColorField
            label="Background colour"
            value={state.backgroundColor}
            onChange={(v) => setState((s) => ({ ...s, backgroundColor: v }))}
          />
        )}
      </Section>
      {(error ?? invalid) && <Alert className="qv-dialog-error" type="error" message={error ?? invalid} />}
    </SizeDialogFrame>
  );
}
