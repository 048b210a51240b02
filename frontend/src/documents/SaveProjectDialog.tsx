// The "Save Project" / "Save Project As" dialog: name, media storage and the document's facts.
import { Button, Input, Modal, Select } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { detailWithUnavailable } from '../shell/commandAvailability';
import { SAVE_DIALOG_SUBMIT_EVENT } from '../shell/commandsShell';
import { notify, reportError } from '../shell/notify';
import { useDialogStore } from '../stores/dialogStore';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { fileNameOf, stripExtension } from './fileKinds';
import { MEDIA_REFERENCE_OPTIONS, type QuorvaneProject } from './projectRecord';
import { sourceFileName } from './sourceName';
import { dialogKeyScope } from '../shell/dialogKeys';

function initialName(): string {
  const project = useProjectStore.getState().currentProject;
  const path = useImageStore.getState().imagePath;
  return project?.name || (path ? stripExtension(fileNameOf(path)) : '') || 'Untitled Project';
}

function initialMode(): string {
  const record = useProjectStore.getState().currentProject as unknown as QuorvaneProject | null;
  const mode = record?.media?.primary?.referenceType;
  return mode === 'filepath' || mode === 'embedded' || mode === 'relative' ? mode : 'relative';
}

export function SaveProjectDialog() {
  const open = useDialogStore((s) => s.saveDialogOpen);
  const mode = useDialogStore((s) => s.saveDialogMode);
  const close = useDialogStore((s) => s.closeSaveDialog);
  const dims = useImageStore((s) => s.originalDimensions);
  const frame = useImageStore((s) => s.originalImageData);
  const imagePath = useImageStore((s) => s.imagePath);
  const layerCount = useLayerStackStore((s) => s.items.length);
  const [name, setName] = useState('');
  const [storage, setStorage] = useState('relative');
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  useEffect(() => {
    if (!open) return;
    setName(initialName());
    setStorage(initialMode());
  }, [open]);

  const submit = useCallback(async () => {
    const trimmed = name.trim();
    if (!trimmed || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      const store = useProjectStore.getState();
      const saved =
        mode === 'saveAs'
          ? await store.saveProjectAs({ name: trimmed, mediaReferenceType: storage })
          : await store.saveProject({ name: trimmed, mediaReferenceType: storage });
      if (saved) {
        notify('success', `Saved "${trimmed}"`);
        close();
      }
    } catch (err) {
      reportError('Project save failed', detailWithUnavailable(`quorvane couldn't write "${trimmed}" to disk.`, err), err, {
        remediation: 'Check the destination has free space and write permission, then try again. Your unsaved stack is still in memory.',
        dedupKey: `project-save:${trimmed}`,
      });
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, [name, storage, mode, close]);

  useEffect(() => {
    if (!open) return;
    const onSubmit = () => void submit();
    const onKey = (e: KeyboardEvent) => {
      // The repeats of a held Enter press no button: a save that fails at once hands the focus
      // to the dialog's Close button, and the next repeat closed the dialog with the name typed
      // in it.
      if (e.key === 'Enter' && e.repeat) {
        e.preventDefault();
        return;
      }
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
        e.preventDefault();
        e.stopPropagation();
        // The repeats of the key that opened the dialog submit nothing: the name is not chosen yet.
        if (!e.repeat) void submit();
      }
    };
    window.addEventListener(SAVE_DIALOG_SUBMIT_EVENT, onSubmit);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener(SAVE_DIALOG_SUBMIT_EVENT, onSubmit);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open, submit]);

  const colorSpace = (frame as { colorSpace?: string } | null)?.colorSpace;
  const source = sourceFileName(imagePath);
  const rows: [string, string][] = [
    ['Resolution', dims ? `${dims.width} × ${dims.height}` : '—'],
    ['Color space', colorSpace === 'display-p3' ? 'Display P3' : colorSpace === 'srgb' ? 'sRGB' : '—'],
    ['Effects', String(layerCount)],
    ['Source', !source || source === 'blank-canvas' ? 'Blank canvas' : source],
  ];
  return (
    <Modal
      modalRender={dialogKeyScope([], () => !busy && close())}
      open={open}
      width={460}
      title={mode === 'saveAs' ? 'Save Project As' : 'Save Project'}
      onCancel={() => !busy && close()}
      footer={[
        <Button key="cancel" onClick={close} disabled={busy}>
          Cancel
        </Button>,
        <Button key="save" type="primary" loading={busy} disabled={name.trim() === ''} onClick={() => void submit()}>
          Save
        </Button>,
      ]}
      destroyOnHidden
    >
      <div className="qv-save-dialog">
        <label className="qv-field">
          <span>Name</span>
          <Input
            autoFocus
            value={name}
            placeholder="Project name"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            aria-label="Name"
            onChange={(e) => setName(e.target.value)}
            onPressEnter={() => void submit()}
          />
        </label>
        <label className="qv-field">
          <span>Media storage</span>
          <Select aria-label="Media storage" value={storage} onChange={setStorage} options={MEDIA_REFERENCE_OPTIONS} />
        </label>
        <dl className="qv-save-facts">
          {rows.map(([k, v]) => (
            <div key={k}>
              <dt>{k}</dt>
              <dd>{v}</dd>
            </div>
          ))}
        </dl>
      </div>
    </Modal>
  );
}
