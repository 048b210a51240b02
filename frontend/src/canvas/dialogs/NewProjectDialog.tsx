// "New project": name, canvas size, colour space and background of a new empty composition.
import { Alert, Button, Input, Radio, Select, Tooltip } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { askDocumentMayGo, LOCATING_BEFORE_CREATE } from '../../documents/projectActions';
import { errorText } from '../../shell/commandErrors';
import { useDialogStore } from '../../stores/dialogStore';
import {
  blankCanvasAreaError,
  createBlankProject,
  initialNewProject,
  logCreateFailure,
  newProject,
  presetSize,
  shownSizePreset,
  validateNewProject,
  type NewProjectState,
} from './newProjectModel';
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
import { CLIPBOARD_FAILURE, clipboardImageSize } from './sizeMath';

export function NewProjectDialog({ onCreated }: { onCreated?: () => void }) {
  const open = useDialogStore((s) => s.emptyProjectDialogOpen);
  const close = () => useDialogStore.getState().setEmptyProjectDialogOpen(false);
  const [state, setState] = useState<NewProjectState>(initialNewProject);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const sizeSeq = useRef(0);
  const nameRef = useRef<{ focus: () => void } | null>(null);

  useEffect(() => {
    if (!open) return;
    // A clipboard read of an earlier opening no longer applies to the fresh state.
    sizeSeq.current += 1;
    setState(initialNewProject());
    setError(null);
    setBusy(false);
    setTimeout(() => nameRef.current?.focus(), 0);
  }, [open]);

  // An edit clears the error shown; what is still invalid shows again at once.
  const edit = (next: (s: NewProjectState) => NewProjectState, changesSize = true) => {
    if (changesSize) sizeSeq.current += 1;
    setError(null);
    setState(next);
  };

  const invalid = validateNewProject(state);

  const create = async () => {
    if (busy) return;
    if (invalid) {
      setError(invalid);
      return;
    }
    const tooLarge = blankCanvasAreaError(state);
    if (tooLarge) {
      setError(tooLarge);
      return;
    }
    // Busy from here on: a Create pressed again while the open project is saved after the
    // unsaved-changes question asked the question again and made a second project.
    setBusy(true);
    try {
      // While a missing source is being located the open project stays, and the dialog says why
      // (the unsaved-changes question would answer "keep it" without a word).
      if ((await askDocumentMayGo(LOCATING_BEFORE_CREATE, undefined, setError)) !== 'go') return;
      setError(null);
      await createBlankProject(state);
      onCreated?.();
      close();
    } catch (err) {
      logCreateFailure(err);
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const onSizePreset = (value: string) => {
    if (value === CUSTOM) return edit(newProject.chooseCustom, false);
    if (value === CLIPBOARD) {
      const seq = ++sizeSeq.current;
      clipboardImageSize().then(
        (size) => {
          if (seq !== sizeSeq.current) return;
          // The size is taken: the message of an earlier read that found no image goes.
          setError(null);
          setState((s) => newProject.setPresetSize(s, size));
        },
        (err: unknown) => {
          if (seq === sizeSeq.current) setError(`${CLIPBOARD_FAILURE}${errorText(err)}`);
        },
      );
      return;
    }
    const size = presetSize(value);
    if (size) edit((s) => newProject.setPresetSize(s, size));
  };

  const shownError = error ?? invalid;
  return (
    <SizeDialogFrame
      title="New project"
      open={open}
      busy={busy}
      actionLabel="Create"
      actionDisabled={invalid !== null}
      onAction={() => void create()}
      onClose={close}
    >
      <Section title="Naming" tooltip="Name this project. You can choose where to save it later.">
        <Input
          ref={(el) => {
            nameRef.current = el;
          }}
          aria-label="Project name"
          placeholder="Untitled"
          maxLength={120}
          value={state.name}
          onChange={(e) => edit((s) => newProject.setName(s, e.target.value), false)}
          // The Enter is used up here: the unsaved-changes question opens at once and takes the
          // focus, and the key went on to press its first button (the question closed, answered
          // "Cancel", and nothing was created).
          onPressEnter={(e) => {
            e.preventDefault();
            void create();
          }}
        />
      </Section>
      <Section title="Dimensions" tooltip="Choose the canvas size in pixels. An aspect-ratio preset keeps width and height linked.">
        <SizePresetSelect value={shownSizePreset(state)} onChange={onSizePreset} />
        <AspectControl
          preset={state.aspect}
          orientation={state.orientation}
          onPreset={(v) => edit((s) => newProject.chooseAspect(s, v))}
          onOrientation={(o) => edit((s) => newProject.setOrientation(s, o))}
        />
        <div className="qv-size-row">
          <SideField label="Width" value={state.width} onChange={(v) => edit((s) => newProject.typeWidth(s, v))} />
          <Tooltip title="Swap width and height">
            <Button aria-label="Swap width and height" onClick={() => edit(newProject.swap)}>
              ⇄
            </Button>
          </Tooltip>
          <SideField label="Height" value={state.height} onChange={(v) => edit((s) => newProject.typeHeight(s, v))} />
        </div>
        <Readouts size={state} />
        <HeavyWarning size={state} />
      </Section>
      <Section title="Color" tooltip="Choose the output colour space and a transparent or solid canvas background.">
        <label className="qv-side-field">
          <span>Color space</span>
          <Select
            aria-label="Color space"
            value={state.colorSpace}
            onChange={(v) => edit((s) => ({ ...s, colorSpace: v }), false)}
            options={[
              { value: 'display-p3', label: 'Display P3' },
              { value: 'srgb', label: 'sRGB' },
            ]}
          />
        </label>
        <Radio.Group
          aria-label="Background"
          value={state.background}
          onChange={(e) => edit((s) => ({ ...s, background: e.target.value }), false)}
          options={[
            { value: 'transparent', label: 'Transparent' },
            { value: 'solid', label: 'Solid colour' },
          ]}
          style={{ marginTop: 8 }}
        />
        {state.background === 'solid' && (
          <ColorField label="Fill colour" value={state.fill} onChange={(v) => edit((s) => ({ ...s, fill: v }), false)} />
        )}
      </Section>
      {shownError && <Alert className="qv-dialog-error" type="error" message={shownError} />}
    </SizeDialogFrame>
  );
}
