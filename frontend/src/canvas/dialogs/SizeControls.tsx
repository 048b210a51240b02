// Pieces shared by the new-project and canvas-size dialogs.
import { Alert, Button, Input, Modal, Segmented, Select } from 'antd';
import { useState, type ReactNode } from 'react';
import {
  ASPECT_PRESETS,
  HEAVY_WARNING,
  isHeavy,
  ORIGINAL_ASPECT,
  outputText,
  ratioText,
  SIZE_PRESETS,
  type Orientation,
  type Size,
} from './sizeMath';
import { dialogKeyScope } from '../../shell/dialogKeys';
import './dialogs.css';

export const CUSTOM = 'custom';
export const CLIPBOARD = 'clipboard';

export function SizePresetSelect(props: { value: string; onChange: (value: string) => void }) {
  return (
    <Select
      aria-label="Size preset"
      value={props.value}
      onChange={props.onChange}
      style={{ width: '100%' }}
      options={[
        { value: CUSTOM, label: 'Custom' },
        ...SIZE_PRESETS.map((p) => ({
          value: p.value,
          label: (
            <span className="qv-size-option">
              <span>{p.label}</span> <span className="qv-muted">{`${p.width} × ${p.height}`}</span>
            </span>
          ),
        })),
        { value: CLIPBOARD, label: 'Clipboard image' },
      ]}
    />
  );
}

export function AspectControl(props: {
  preset: string;
  orientation: Orientation;
  withOriginal?: boolean;
  onPreset: (value: string) => void;
  onOrientation: (value: Orientation) => void;
}) {
  const presets = props.withOriginal ? [ASPECT_PRESETS[0], ORIGINAL_ASPECT, ...ASPECT_PRESETS.slice(1)] : ASPECT_PRESETS;
  return (
    <div className="qv-aspect-control">
      <Select
        aria-label="Aspect ratio"
        value={props.preset}
        onChange={props.onPreset}
        style={{ flex: 1 }}
        options={presets.map((p) => ({ value: p.value, label: p.label }))}
      />
      <Segmented
        aria-label="Orientation"
        value={props.orientation}
        onChange={(v) => props.onOrientation(v as Orientation)}
        options={[
          { value: 'landscape', label: 'Landscape' },
          { value: 'portrait', label: 'Portrait' },
        ]}
      />
    </div>
  );
}

/**
 * A whole-number side field; what is typed is rounded and clamped at once. While the field has
 * the focus it keeps the text as typed when that text stands for the value in force (a "12." on
 * the way to "12.5", or an unreadable text that leaves the side empty), so the next key goes on
 * from what the user typed, not from the rounded value.
 */
export function SideField(props: { label: 'Width' | 'Height'; value: number; onChange: (value: number) => void; onEnter?: () => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const committed = Number.isFinite(props.value) ? String(props.value) : '';
  const draftParsed = draft === null ? NaN : draft.trim() === '' ? NaN : Number(draft.trim());
  const draftShown =
    draft !== null && (Number.isFinite(draftParsed) ? Math.round(draftParsed) === props.value : !Number.isFinite(props.value));
  return (
    <label className="qv-side-field">
      <span>{props.label}</span>
      <Input
        aria-label={props.label}
        inputMode="numeric"
        value={draftShown ? draft : committed}
        onChange={(e) => {
          const text = e.target.value.trim();
          setDraft(e.target.value);
          props.onChange(text === '' ? NaN : Number(text));
        }}
        onBlur={() => setDraft(null)}
        onPressEnter={props.onEnter}
        suffix="px"
      />
    </label>
  );
}

export function Readouts(props: { size: Size; extra?: ReactNode }) {
  return (
    <div className="qv-size-readouts">
      <div>
        <span className="qv-muted">Aspect ratio</span> <span data-testid="aspect-readout">{ratioText(props.size)}</span>
      </div>
      <div>
        <span className="qv-muted">Output</span> <span data-testid="output-readout">{outputText(props.size)}</span>
      </div>
      {props.extra}
    </div>
  );
}

export function HeavyWarning({ size }: { size: Size }) {
  return isHeavy(size) ? <Alert type="warning" showIcon message={HEAVY_WARNING} /> : null;
}

export function ColorField(props: { label: string; value: string; onChange: (value: string) => void }) {
  return (
    <div className="qv-color-field">
      <span>{props.label}</span>
      <input
        type="color"
        aria-hidden="true"
        tabIndex={-1}
        value={/^#[0-9a-fA-F]{6}$/.test(props.value) ? props.value : '#000000'}
        onChange={(e) => props.onChange(e.target.value)}
      />
      <input
        className="ant-input qv-color-text"
        aria-label={props.label}
        value={props.value}
        spellCheck={false}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </div>
  );
}

export function Section(props: { title: string; tooltip?: string; children: ReactNode }) {
  return (
    <section className="qv-dialog-section" aria-label={props.title}>
      <h4 title={props.tooltip}>{props.title}</h4>
      {props.children}
    </section>
  );
}

/** The 420-pixel centred dialog of both size dialogs with "Cancel" and its primary action. */
export function SizeDialogFrame(props: {
  title: string;
  open: boolean;
  busy: boolean;
  actionLabel: string;
  actionDisabled: boolean;
  onAction: () => void;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <Modal
      title={props.title}
      open={props.open}
      width={420}
      centered
      destroyOnHidden
      onCancel={() => !props.busy && props.onClose()}
      modalRender={dialogKeyScope([], () => !props.busy && props.onClose())}
      footer={[
        <Button key="cancel" onClick={props.onClose} disabled={props.busy}>
          Cancel
        </Button>,
        <Button key="action" type="primary" loading={props.busy} disabled={props.actionDisabled || props.busy} onClick={props.onAction}>
          {props.actionLabel}
        </Button>,
      ]}
    >
      {props.children}
    </Modal>
  );
}
